// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The daemon that serves a FUSE disk, found among the processes' open files by the names
// /proc gives them: no file system is asked about any of them, so that none that hangs (a
// stopped FUSE daemon, a network's mount gone away) can stop the run.

#include "pass_rules.h"
#include "place.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#if defined(__linux__)
// The device an open file of a process is, where its link's text names one in /dev: only
// then is the open file looked at, for its type and number alone, which the device's node
// keeps in memory. Any other link (a file of a FUSE or network file system among them) is
// read as text and left alone.
static bool device_at(const char *Link, unsigned &Type, dev_t &Device)
{
    char Target[256];
    ssize_t Got = readlink(Link, Target, sizeof Target - 1);
    if (Got <= 5)
        return false;
    Target[Got] = '\0';
    if (std::strncmp(Target, "/dev/", 5) != 0)
        return false;
    struct statx Status;
    // Cached attributes only: not even a file system under /dev is asked to refresh them.
    if (statx(AT_FDCWD, Link, AT_STATX_DONT_SYNC, STATX_TYPE, &Status) != 0 ||
        (Status.stx_mask & STATX_TYPE) == 0)
        return false;
    Type = Status.stx_mode & S_IFMT;
    Device = makedev(Status.stx_rdev_major, Status.stx_rdev_minor);
    return Type == S_IFCHR || Type == S_IFBLK;
}

// What process Pid holds open: the FUSE device, and block device Device.
static ProcessSeen holdings_of(long Pid, dev_t Device)
{
    ProcessSeen Seen;
    Seen.Pid = Pid;
    char Name[64];
    std::snprintf(Name, sizeof Name, "/proc/%ld/fd", Pid);
    DIR *Fds = opendir(Name);
    if (Fds == nullptr)
        return Seen;
    while (struct dirent *Fd = readdir(Fds)) {
        char Link[320];
        unsigned Type;
        dev_t Is;
        std::snprintf(Link, sizeof Link, "%s/%s", Name, Fd->d_name);
        if (Fd->d_name[0] == '.' || !device_at(Link, Type, Is))
            continue;
        Seen.HoldsFuse = Seen.HoldsFuse || (Type == S_IFCHR && Is == makedev(10, 229));
        Seen.HoldsDevice = Seen.HoldsDevice || (Type == S_IFBLK && Is == Device);
    }
    closedir(Fds);
    return Seen;
}
#endif

pid_t fuse_daemon(dev_t Device)
{
#if defined(__linux__)
    DIR *Processes = opendir("/proc");
    if (Processes == nullptr)
        return -1;
    ProcessSeen *Seen = nullptr;
    unsigned Count = 0, Room = 0;
    bool Lost = false;
    while (struct dirent *Entry = readdir(Processes)) {
        char *End;
        long Pid = std::strtol(Entry->d_name, &End, 10);
        if (*End != '\0' || Pid <= 0)
            continue;
        ProcessSeen Holds = holdings_of(Pid, Device);
        if (!Holds.HoldsFuse && !Holds.HoldsDevice)
            continue;
        if (Count == Room) {
            Room = Room == 0 ? 16 : Room * 2;
            auto *More = static_cast<ProcessSeen *>(std::realloc(Seen, Room * sizeof *Seen));
            if (More == nullptr) {
                Lost = true;
                break;
            }
            Seen = More;
        }
        Seen[Count++] = Holds;
    }
    closedir(Processes);
    long Found = Lost ? -1 : fuse_daemon_of(Seen, Count, static_cast<long>(getpid()));
    std::free(Seen);
    return static_cast<pid_t>(Found);
#else
    (void)Device;
    return -1;
#endif
}
