// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// plant_aside: preloaded into crossrun, puts a file at the name a rename was to take, the
// moment the file system refuses the rename for its flags (EINVAL, as FUSE file systems
// without a rename that refuses to replace answer RENAME_NOREPLACE): another process writing
// in the folder just then. The file holds "planted\n"; nothing existing is ever overwritten.
//
// Only the moment is made up; the file system and its answers are real.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

using Renameat2Fn = int (*)(int, const char *, int, const char *, unsigned int);

void plant(int Dir, const char *Name)
{
    int Fd = openat(Dir, Name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd < 0)
        return;
    [[maybe_unused]] ssize_t Written = write(Fd, "planted\n", 8);
    close(Fd);
}

}  // namespace

extern "C" int renameat2(int FromDir, const char *From, int ToDir, const char *To,
                         unsigned int Flags)
{
    static Renameat2Fn Real = reinterpret_cast<Renameat2Fn>(dlsym(RTLD_NEXT, "renameat2"));
    int Result = Real(FromDir, From, ToDir, To, Flags);
    if (Result != 0 && errno == EINVAL) {
        int Error = errno;
        plant(ToDir, To);
        errno = Error;
    }
    return Result;
}
