// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// lost_reads: preloaded into crossrun, makes reads of CROSSRUN.TMP report success while their
// transfer never lands, as a DMA transfer that was lost or sent elsewhere would.
//
//   LOST_READS_FROM=N   from the Nth read of the test file on (1 is the first), every read
//   LOST_READS_KEEP=K   delivers K of its bytes: "none" (the default) or "half"; it reports all
//   LOST_READS_ONCE=1   only the Nth read is lost: the transfer goes wrong once, the disk holds
//                       the right words
//
//   LOST_READS_FAIL_AT=B  every pread of the test file that takes in byte B fails with EIO, as
//   a sector the disk cannot read would
//   LOST_READS_FAIL_ONCE=1  only the first of them fails: an error that does not come back
//
//   LOST_READS_INTERRUPT=N  the Nth read of the test file is cut short by a signal before
//   it moves a byte (EINTR), and the read after it moves only half of what it asks for, as
//   FUSE and network file systems may do; it reports what it moved
//
// A lost transfer cannot be made for real; this is the one fake of the suite's data path.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFn = ssize_t (*)(int, void *, size_t);
using PreadFn = ssize_t (*)(int, void *, size_t, off_t);

long Reads = 0;

bool is_test_file(int Fd)
{
    char Link[64], Target[4096];
    std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
    ssize_t Length = readlink(Link, Target, sizeof Target - 1);
    if (Length < 0)
        return false;
    Target[Length] = '\0';
    const char *Leaf = std::strrchr(Target, '/');
    return Leaf != nullptr && std::strcmp(Leaf, "/CROSSRUN.TMP") == 0;
}

// How many of Bytes bytes this read delivers, or Bytes when it is left alone.
size_t delivered(int Fd, size_t Bytes)
{
    const char *From = std::getenv("LOST_READS_FROM");
    if (From == nullptr || !is_test_file(Fd) || ++Reads < std::atol(From))
        return Bytes;
    if (std::getenv("LOST_READS_ONCE") != nullptr && Reads > std::atol(From))
        return Bytes;
    const char *Keep = std::getenv("LOST_READS_KEEP");
    return Keep != nullptr && std::strcmp(Keep, "half") == 0 ? Bytes / 2 : 0;
}

// For LOST_READS_INTERRUPT: 1 when this read is to fail with EINTR, 2 when it is to move
// half, 0 when it is left alone.
int interrupted(int Fd)
{
    static long Seen = 0;
    const char *At = std::getenv("LOST_READS_INTERRUPT");
    if (At == nullptr || !is_test_file(Fd))
        return 0;
    ++Seen;
    return Seen == std::atol(At) ? 1 : Seen == std::atol(At) + 1 ? 2 : 0;
}

// For LOST_READS_FAIL_AT: true when a read of Bytes at At takes in the byte that cannot be read.
bool unreadable(int Fd, size_t Bytes, off_t At)
{
    const char *Byte = std::getenv("LOST_READS_FAIL_AT");
    if (Byte == nullptr || !is_test_file(Fd))
        return false;
    static bool FailedOnce = false;
    long long Bad = std::atoll(Byte);
    if (FailedOnce && std::getenv("LOST_READS_FAIL_ONCE") != nullptr)
        return false;
    FailedOnce = At <= Bad && Bad < At + static_cast<long long>(Bytes);
    return FailedOnce;
}

}  // namespace

extern "C" ssize_t read(int Fd, void *Data, size_t Bytes)
{
    static ReadFn Real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    switch (interrupted(Fd)) {
    case 1: errno = EINTR; return -1;
    case 2: return Real(Fd, Data, Bytes / 2);
    default: break;
    }
    size_t Keep = delivered(Fd, Bytes);
    if (Keep == Bytes)
        return Real(Fd, Data, Bytes);
    ssize_t Got = Keep > 0 ? Real(Fd, Data, Keep) : 0;
    if (Got < 0)
        return Got;
    lseek(Fd, static_cast<off_t>(Bytes - static_cast<size_t>(Got)), SEEK_CUR);
    return static_cast<ssize_t>(Bytes);
}

static ssize_t lost_pread(const char *Name, int Fd, void *Data, size_t Bytes, off_t At)
{
    PreadFn Real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, Name));
    if (unreadable(Fd, Bytes, At)) {
        errno = EIO;
        return -1;
    }
    switch (interrupted(Fd)) {
    case 1: errno = EINTR; return -1;
    case 2: return Real(Fd, Data, Bytes / 2 / 4096 * 4096, At);  // aligned for any block size
    default: break;
    }
    size_t Keep = delivered(Fd, Bytes);
    if (Keep == Bytes)
        return Real(Fd, Data, Bytes, At);
    Keep = Keep / 4096 * 4096;  // a direct read's part stays aligned for any block size
    ssize_t Got = Keep > 0 ? Real(Fd, Data, Keep, At) : 0;
    return Got < 0 ? Got : static_cast<ssize_t>(Bytes);
}

extern "C" ssize_t pread(int Fd, void *Data, size_t Bytes, off_t At)
{
    return lost_pread("pread", Fd, Data, Bytes, At);
}

extern "C" ssize_t pread64(int Fd, void *Data, size_t Bytes, off_t At)
{
    return lost_pread("pread64", Fd, Data, Bytes, At);
}
