// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Who holds the lock on a test file, as the kernel's table of locks tells it: a run of crossrun,
// or another program (flock, a backup tool that locks what it reads).

#include "held_file.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#if defined(__linux__)
// The name the kernel gives process Pid ("self" for this one), without its newline.
static bool process_name(const char *Pid, char (&Name)[64])
{
    char Path[64];
    std::snprintf(Path, sizeof Path, "/proc/%s/comm", Pid);
    std::FILE *File = std::fopen(Path, "re");
    if (File == nullptr)
        return false;
    bool Read = std::fgets(Name, sizeof Name, File) != nullptr;
    std::fclose(File);
    Name[std::strcspn(Name, "\n")] = '\0';
    return Read;
}

// True when process Pid runs this program: the same executable, or one of the same name.
static bool runs_this_program(long Pid)
{
    char Number[32], Path[64];
    std::snprintf(Number, sizeof Number, "%ld", Pid);
    std::snprintf(Path, sizeof Path, "/proc/%s/exe", Number);
    struct stat Theirs, Ours;
    if (stat(Path, &Theirs) == 0 && stat("/proc/self/exe", &Ours) == 0 &&
        Theirs.st_dev == Ours.st_dev && Theirs.st_ino == Ours.st_ino)
        return true;
    char TheirName[64], OurName[64];
    return process_name(Number, TheirName) && process_name("self", OurName) &&
           std::strcmp(TheirName, OurName) == 0;
}
#endif

bool held_by_a_run(const struct stat &File)
{
#if defined(__linux__)
    std::FILE *Locks = std::fopen("/proc/locks", "re");
    if (Locks == nullptr)
        return true;
    int Holders = 0;
    bool Run = false;
    char Line[512];
    while (std::fgets(Line, sizeof Line, Locks) != nullptr) {
        if (std::strstr(Line, "->") != nullptr)
            continue;  // one that waits for the lock, not one that has it
        char Kind[16];
        long Pid;
        unsigned Major, Minor;
        unsigned long long Inode;
        if (std::sscanf(Line, "%*d: %15s %*s %*s %ld %x:%x:%llu", Kind, &Pid, &Major, &Minor,
                        &Inode) != 5 ||
            std::strcmp(Kind, "FLOCK") != 0 || Major != major(File.st_dev) ||
            Minor != minor(File.st_dev) || Inode != static_cast<unsigned long long>(File.st_ino))
            continue;
        ++Holders;
        // A holder outside this PID namespace shows no process: it may be a run.
        Run = Run || Pid <= 0 || runs_this_program(Pid);
    }
    std::fclose(Locks);
    return Holders == 0 || Run;
#else
    (void)File;
    return true;
#endif
}
