// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A failing read looked at again on POSIX systems: the test file read again past the page
// cache through a descriptor of its own, where on its device a byte of it lies (the file
// system's map, FIEMAP, and the device's place in sysfs), whether standard error is apart from
// the screen, and the wall clock.

#include "platform/platform.h"
#include "evidence_rules.h"
#include "test_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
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
// with the boundaries its direct reads need; -1 where that cannot be. A descriptor of its own,
// closed after each look, so that the reads of the passes and the file's deletion stay as
// they were.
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
    int Fd = open(File->Path, O_RDONLY | O_DIRECT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
// the file system's own map of it; -1 where the map does not say (no map, data kept inline, in
// a form of its own, or not yet placed).
static long long mapped_offset(int Fd, long long Offset)
{
    alignas(struct fiemap) unsigned char
        Space[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto *Map = reinterpret_cast<struct fiemap *>(Space);
    Map->fm_start = static_cast<unsigned long long>(Offset);
    Map->fm_length = 1;
    Map->fm_flags = FIEMAP_FLAG_SYNC;
    Map->fm_extent_count = 1;
    const struct fiemap_extent &Extent = Map->fm_extents[0];
    const unsigned NoPlace = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                             FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE |
                             FIEMAP_EXTENT_DATA_TAIL;
    if (ioctl(Fd, FS_IOC_FIEMAP, Map) != 0 || Map->fm_mapped_extents != 1 ||
        (Extent.fe_flags & NoPlace) != 0 || Extent.fe_logical > Map->fm_start ||
        Map->fm_start >= Extent.fe_logical + Extent.fe_length)
        return -1;
    return static_cast<long long>(Extent.fe_physical + (Map->fm_start - Extent.fe_logical));
}
#endif

DeviceSpot device_spot(TestFile *File, long long Offset)
{
    DeviceSpot Spot;
#if defined(__linux__)
    struct stat Status;
    if (fstat(File->Fd, &Status) != 0)
        return Spot;
    // A file system without a block device of its own (btrfs, FUSE, NFS, overlay) keeps its
    // own numbers, which name no place on a device.
    char Folder[256], Line[64];
    std::snprintf(Folder, sizeof Folder, "/sys/dev/block/%u:%u",
                  static_cast<unsigned>(major(Status.st_dev)),
                  static_cast<unsigned>(minor(Status.st_dev)));
    device_name(Folder, Status.st_dev, Spot.Device, sizeof Spot.Device);
    struct stat Block;
    if (stat(Folder, &Block) != 0)
        return Spot;
    Spot.Offset = mapped_offset(File->Fd, Offset);
    Spot.Mapped = Spot.Offset >= 0;
    // A partition: its start, in 512-byte sectors, and the whole disk, the folder above it.
    char Name[320], Disk[320];
    std::snprintf(Name, sizeof Name, "%s/start", Folder);
    long long Start = -1;
    if (Spot.Mapped && sysfs_line(Name, Line, sizeof Line))
        Start = std::strtoll(Line, nullptr, 10);
    std::snprintf(Name, sizeof Name, "%s/..", Folder);
    std::snprintf(Disk, sizeof Disk, "%s/../dev", Folder);
    unsigned Major, Minor;
    if (Start >= 0 && sysfs_line(Disk, Line, sizeof Line) &&
        std::sscanf(Line, "%u:%u", &Major, &Minor) == 2) {
        device_name(Name, makedev(Major, Minor), Spot.Disk, sizeof Spot.Disk);
        Spot.DiskOffset = on_whole_disk(Start, Spot.Offset);
    }
#else
    (void)File, (void)Offset;
#endif
    return Spot;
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
