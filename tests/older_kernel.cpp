// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Runs a program as on Linux 5.10, the oldest kernel the program's users are likely to run:
// every system call added after it (cachestat among them, which Linux 6.1 lacks) answers
// ENOSYS, as those kernels answer a call they do not have. A seccomp filter is set, then the
// program is run in this process's place, so its id is this one's.
//
//     older_kernel PROGRAM [ARG...]

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#elif defined(__s390x__)
#define NATIVE_ARCH AUDIT_ARCH_S390X
#elif defined(__riscv) && __riscv_xlen == 64
#define NATIVE_ARCH AUDIT_ARCH_RISCV64
#endif

// epoll_pwait2, the first call of Linux 5.11: since Linux 5.1 every architecture numbers its
// new calls alike, so every call of this number or above is newer than 5.10.
constexpr unsigned FirstAfter510 = 441;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: older_kernel PROGRAM [ARG...]\n");
        return 2;
    }
#if defined(NATIVE_ARCH)
    // Calls of another architecture's numbering (32-bit programs) are let through.
    struct sock_filter Filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, FirstAfter510, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog Program = {static_cast<unsigned short>(sizeof Filter / sizeof Filter[0]),
                                 Filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0) {
        std::perror("older_kernel: the seccomp filter");
        return 126;
    }
#else
    std::fprintf(stderr, "older_kernel: no filter is written for this architecture\n");
    return 126;
#endif
    execvp(argv[1], argv + 1);
    std::perror("older_kernel: exec");
    return 127;
}
