// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Tells how the kernel answers two calls made with a descriptor that is no file's: cachestat
// (Linux 6.5) and process_madvise (Linux 5.10), each as "NAME: ERRNO" on a line of its own.
// A kernel that has the call answers EBADF; one that lacks it, ENOSYS.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

int main()
{
    const struct {
        const char *Name;
        long Number;
    } Calls[] = {{"cachestat", 451}, {"process_madvise", 440}};
    for (const auto &Call : Calls) {
        errno = 0;
        long Got = syscall(Call.Number, -1, 0, 0, 0, 0);
        std::printf("%s: %s\n", Call.Name, Got == 0 ? "0" : strerrorname_np(errno));
    }
    return 0;
}
