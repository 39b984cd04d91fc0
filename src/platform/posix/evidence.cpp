// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A failing read looked at again on POSIX systems: the test file read again past the page
// cache through a descriptor of its own, on a thread of its own with a deadline, where a byte of
// it lies on every layer beneath it (the file system's map, FIEMAP; the device's place in sysfs;
// a loop device's file, its offset there and that file's own map, down to a disk), whether
// standard error is apart from the screen, and the wall clock.

#include "platform/platform.h"
#include "evidence_rules.h"
#include "place.h"
#include "test_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

bool errors_apart_from_screen()
{
    struct stat Errors, Output;
    if (isatty(STDERR_FILENO) || fstat(STDERR_FILENO, &Errors) != 0)
        return false;
    return fstat(STDOUT_FILENO, &Output) != 0 || Errors.st_dev != Output.st_dev ||
           Errors.st_ino != Output.st_ino;
}

// The test file opened again past the page cache, checked to be the very file the run holds,
// with the boundaries its direct reads need; -1 where that cannot be. Opened through the run's
// own descriptor, never the name, which another program may have moved or taken: a descriptor of
// its own, closed after each look, so that the reads of the passes and the file's deletion stay
// as they were.
static int open_again(const TestFile *File, unsigned &Align, unsigned &MemoryAlign)
{
#if defined(O_DIRECT)
    struct stat Held, Again;
    Alignment Needed;
    if (fstat(File->Fd, &Held) != 0 || !direct_alignment(File->Fd, Needed) ||
        (Needed.Offset & (Needed.Offset - 1)) != 0 || (Needed.Memory & (Needed.Memory - 1)) != 0)
        return -1;
    Align = Needed.Offset;
    MemoryAlign = Needed.Memory;
    char Link[64];
    std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", File->Fd);
    int Fd = open(Link, O_RDONLY | O_DIRECT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd >= 0 && (fstat(Fd, &Again) != 0 || Again.st_dev != Held.st_dev ||
                    Again.st_ino != Held.st_ino || fcntl(Fd, F_SETFL, O_DIRECT) != 0)) {
        close(Fd);
        Fd = -1;
    }
    return Fd;
#else
    (void)File, (void)Align, (void)MemoryAlign;
    return -1;
#endif
}

ReadAgain read_again(TestFile *File, long long Offset, void *Data, std::size_t Bytes, int *Error)
{
    *Error = 0;
    unsigned Align = 0, MemoryAlign = 0;
    int Fd = open_again(File, Align, MemoryAlign);
    if (Fd < 0)
        return ReadAgain::NoPastCache;
    // The aligned blocks that hold the bytes asked for, in memory of their own.
    off_t Start = Offset / Align * Align;
    std::size_t Length = static_cast<std::size_t>(
        (Offset + static_cast<long long>(Bytes) + Align - 1) / Align * Align - Start);
    void *Block = nullptr;
    if (posix_memalign(&Block, MemoryAlign < 4096 ? 4096 : MemoryAlign, Length) != 0) {
        close(Fd);
        return ReadAgain::NoPastCache;
    }
    auto *Into = static_cast<char *>(Block);
    std::memset(Into, NoDataByte, Length);
    std::size_t Done = 0;
    ReadAgain How = ReadAgain::Read;
    while (Done < Length) {
        ssize_t Got = pread(Fd, Into + Done, Length - Done, Start + static_cast<off_t>(Done));
        if (Got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (Got < 0) {
            *Error = errno;
            How = Done == 0 && errno == EINVAL ? ReadAgain::NoPastCache : ReadAgain::Failed;
            break;
        }
        if (Got == 0)
            break;
        Done += static_cast<std::size_t>(Got);
    }
    std::size_t Skip = static_cast<std::size_t>(Offset - Start);
    if (How == ReadAgain::Read && Done < Skip + Bytes)
        How = ReadAgain::Failed;  // the file ends inside what was asked for
    std::memcpy(Data, Into + Skip, Bytes);
    std::free(Block);
    close(Fd);
    return How;
}

unsigned sector_bytes(TestFile *File)
{
    unsigned Align = 0, MemoryAlign = 0;
    int Fd = open_again(File, Align, MemoryAlign);
    if (Fd < 0)
        return 0;
    close(Fd);
    return Align;
}

#if defined(__linux__)
// A line of a file in sysfs, without its newline; false where there is none.
static bool sysfs_line(const char *Name, char *Line, std::size_t Bytes)
{
    std::FILE *In = std::fopen(Name, "re");
    if (In == nullptr)
        return false;
    bool Read = std::fgets(Line, static_cast<int>(Bytes), In) != nullptr;
    std::fclose(In);
    if (Read)
        Line[std::strcspn(Line, "\n")] = '\0';
    return Read;
}

// The block device's name under /dev from its sysfs folder, "/dev/sda1", or its numbers.
static void device_name(const char *Folder, dev_t Device, char *Name, std::size_t Bytes)
{
    char File[512], Line[256];
    std::snprintf(Name, Bytes, "%u:%u", static_cast<unsigned>(major(Device)),
                  static_cast<unsigned>(minor(Device)));
    std::snprintf(File, sizeof File, "%s/uevent", Folder);
    std::FILE *In = std::fopen(File, "re");
    if (In == nullptr)
        return;
    while (std::fgets(Line, sizeof Line, In) != nullptr)
        if (std::strncmp(Line, "DEVNAME=", 8) == 0) {
            Line[std::strcspn(Line, "\n")] = '\0';
            std::snprintf(Name, Bytes, "/dev/%.100s", Line + 8);
        }
    std::fclose(In);
}

// Where byte Offset of the open file Fd lies on the device the file system keeps it on, by
// the file system's own map of it, written out first where Sync; -1 where the map does not say
// (no map, data kept inline, in a form of its own, or not yet placed).
static long long mapped_offset(int Fd, long long Offset, bool Sync)
{
    alignas(struct fiemap) unsigned char
        Space[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto *Map = reinterpret_cast<struct fiemap *>(Space);
    Map->fm_start = static_cast<unsigned long long>(Offset);
    Map->fm_length = 1;
    Map->fm_flags = Sync ? FIEMAP_FLAG_SYNC : 0;
    Map->fm_extent_count = 1;
    const struct fiemap_extent &Extent = Map->fm_extents[0];
    const unsigned NoPlace = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                             FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE |
                             FIEMAP_EXTENT_DATA_TAIL;
    if (Offset < 0 || ioctl(Fd, FS_IOC_FIEMAP, Map) != 0 || Map->fm_mapped_extents != 1 ||
        (Extent.fe_flags & NoPlace) != 0 || Extent.fe_logical > Map->fm_start ||
        Map->fm_start >= Extent.fe_logical + Extent.fe_length)
        return -1;
    return static_cast<long long>(Extent.fe_physical + (Map->fm_start - Extent.fe_logical));
}

// The sysfs folder of block device Device; false where it is none (a file system of its own
// numbers, as btrfs, FUSE, NFS, overlay and tmpfs give).
static bool block_folder(dev_t Device, char *Folder, std::size_t Bytes)
{
    std::snprintf(Folder, Bytes, "/sys/dev/block/%u:%u", static_cast<unsigned>(major(Device)),
                  static_cast<unsigned>(minor(Device)));
    struct stat Block;
    return stat(Folder, &Block) == 0;
}

// Device and Offset on it (-1 where unknown) into Spot, with the whole disk for a partition;
// the whole disk's device into *Whole, and its offset into *WholeOffset.
static void device_layer(DeviceSpot &Spot, dev_t Device, const char *Folder, long long Offset,
                         dev_t *Whole, long long *WholeOffset)
{
    char Name[320], Disk[320], Line[64];
    device_name(Folder, Device, Spot.Device, sizeof Spot.Device);
    Spot.Offset = Offset;
    Spot.Mapped = Offset >= 0;
    *Whole = Device;
    *WholeOffset = Offset;
    // A partition: its start, in 512-byte sectors, and the whole disk, the folder above it.
    std::snprintf(Name, sizeof Name, "%s/start", Folder);
    long long Start = -1;
    if (sysfs_line(Name, Line, sizeof Line))
        Start = std::strtoll(Line, nullptr, 10);
    std::snprintf(Name, sizeof Name, "%s/..", Folder);
    std::snprintf(Disk, sizeof Disk, "%s/../dev", Folder);
    unsigned Major, Minor;
    if (Start >= 0 && sysfs_line(Disk, Line, sizeof Line) &&
        std::sscanf(Line, "%u:%u", &Major, &Minor) == 2) {
        *Whole = makedev(Major, Minor);
        device_name(Name, *Whole, Spot.Disk, sizeof Spot.Disk);
        *WholeOffset = Spot.Mapped ? on_whole_disk(Start, Offset) : -1;
        Spot.DiskOffset = *WholeOffset;
    }
}

// Where Whole (its sysfs folder Folder) is a loop device: what it reads, found by its
// identity (the file opened into *Image, or the block device beneath it into *Below), the name
// it was set up with into Spot, and the byte that WholeOffset is there. False where Whole is
// no loop device.
static bool loop_layer(DeviceSpot &Spot, dev_t Whole, const char *Folder, long long WholeOffset,
                       int *Image, dev_t *Below)
{
    *Image = -1;
    *Below = 0;
    char File[320];
    std::snprintf(File, sizeof File, "%s/loop", Folder);
    struct stat Loop;
    if (stat(File, &Loop) != 0 || !S_ISDIR(Loop.st_mode))
        return false;
    Spot.ImageUnseen = true;
    std::snprintf(File, sizeof File, "%s/loop/backing_file", Folder);
    long long Start = 0;
    if (!sysfs_line(File, Spot.Image, sizeof Spot.Image) ||
        !loop_image(Whole, Image, Below, &Start))
        return true;
    Spot.ImageUnseen = false;
    Spot.ImageOffset = WholeOffset >= 0 ? in_backing_file(Start, WholeOffset) : -1;
    return true;
}
#endif

DevicePath device_path(TestFile *File, long long Offset)
{
    DevicePath Path;
#if defined(__linux__)
    struct stat Status;
    if (fstat(File->Fd, &Status) != 0)
        return Path;
    // Each layer: the device a file is on and where, then the file a loop device reads.
    int Fd = File->Fd;
    dev_t Device = Status.st_dev;
    long long At = -1;
    for (unsigned Layer = 0; Layer < MostLayers; ++Layer) {
        char Folder[256];
        if (!block_folder(Device, Folder, sizeof Folder))
            break;
        if (Layer == 0)
            At = mapped_offset(Fd, Offset, true);
        DeviceSpot &Spot = Path.Layers[Path.Count++];
        dev_t Whole;
        long long WholeOffset;
        device_layer(Spot, Device, Folder, At, &Whole, &WholeOffset);
        char WholeFolder[256];
        int Image = -1;
        dev_t Below = 0;
        if (!block_folder(Whole, WholeFolder, sizeof WholeFolder) ||
            !loop_layer(Spot, Whole, WholeFolder, WholeOffset, &Image, &Below) ||
            (Image < 0 && Below == 0))
            break;
        if (Fd != File->Fd)
            close(Fd);
        Fd = File->Fd;
        // A loop device over a block device reads it byte for byte; over a file, as its file
        // system maps it.
        struct stat Backing;
        if (Image < 0) {
            Device = Below;
            At = Spot.ImageOffset;
        } else if (fstat(Image, &Backing) == 0) {
            Fd = Image;
            Device = Backing.st_dev;
            At = mapped_offset(Fd, Spot.ImageOffset, false);
        } else {
            close(Image);
            break;
        }
    }
    if (Fd != File->Fd)
        close(Fd);
#else
    (void)File, (void)Offset;
#endif
    return Path;
}

Place read_again_place(TestFile *File, Beneath *Under)
{
    *Under = File->Pass.Under;
    return File->Pass.Where;
}

// A piece of work on a thread of its own, and who frees it: the caller where it ended in time,
// else the thread, once it ends.
struct Timed {
    pthread_mutex_t Lock;
    pthread_cond_t Ended;
    bool Done, Abandoned;
    void (*Work)(void *);
    void *Data;
};

static void free_timed(Timed *Job)
{
    pthread_cond_destroy(&Job->Ended);
    pthread_mutex_destroy(&Job->Lock);
    std::free(Job);
}

static void *timed_work(void *Started)
{
    auto *Job = static_cast<Timed *>(Started);
    Job->Work(Job->Data);
    pthread_mutex_lock(&Job->Lock);
    Job->Done = true;
    bool Alone = Job->Abandoned;
    pthread_cond_signal(&Job->Ended);
    pthread_mutex_unlock(&Job->Lock);
    if (Alone)
        free_timed(Job);
    return nullptr;
}

bool within_deadline(void (*Work)(void *), void *Data, double Seconds)
{
    auto *Job = static_cast<Timed *>(std::calloc(1, sizeof(Timed)));
    pthread_condattr_t Clock;
    if (Job == nullptr || pthread_condattr_init(&Clock) != 0) {
        std::free(Job);
        Work(Data);
        return true;
    }
    pthread_condattr_setclock(&Clock, CLOCK_MONOTONIC);
    pthread_mutex_init(&Job->Lock, nullptr);
    pthread_cond_init(&Job->Ended, &Clock);
    pthread_condattr_destroy(&Clock);
    Job->Work = Work;
    Job->Data = Data;
    // Every signal stays the main thread's, whose handlers keep the terminal.
    sigset_t All, Before;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    pthread_attr_t Detached;
    pthread_t Thread;
    pthread_attr_init(&Detached);
    pthread_attr_setdetachstate(&Detached, PTHREAD_CREATE_DETACHED);
    int Made = pthread_create(&Thread, &Detached, timed_work, Job);
    pthread_attr_destroy(&Detached);
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    if (Made != 0) {
        free_timed(Job);
        Work(Data);
        return true;
    }
    struct timespec Until;
    clock_gettime(CLOCK_MONOTONIC, &Until);
    long long Nanos = static_cast<long long>(Seconds * 1e9) + Until.tv_nsec;
    Until.tv_sec += static_cast<time_t>(Nanos / 1000000000);
    Until.tv_nsec = static_cast<long>(Nanos % 1000000000);
    pthread_mutex_lock(&Job->Lock);
    while (!Job->Done && pthread_cond_timedwait(&Job->Ended, &Job->Lock, &Until) != ETIMEDOUT) {
    }
    bool InTime = Job->Done;
    Job->Abandoned = !InTime;
    pthread_mutex_unlock(&Job->Lock);
    if (InTime)
        free_timed(Job);
    return InTime;
}

void wall_clock(char *Text, std::size_t Bytes)
{
    std::time_t Now = std::time(nullptr);
    struct tm Local = {};
    char Zone[8] = "";
    if (localtime_r(&Now, &Local) == nullptr ||
        std::strftime(Zone, sizeof Zone, "%z", &Local) != 5) {
        gmtime_r(&Now, &Local);  // no local time to be had: UTC, said as such
        std::snprintf(Zone, sizeof Zone, "+0000");
    }
    std::snprintf(Text, Bytes, "%04d-%02d-%02dT%02d:%02d:%02d%.3s:%.2s", Local.tm_year + 1900,
                  Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec, Zone,
                  Zone + 3);
}
