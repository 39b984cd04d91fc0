// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Where the test file lives on POSIX systems: the file system's type and every layer and
// device beneath it, down to what serves its reads; the device under a FUSE disk. What each
// layer makes of its reads is judged by the rules in pass_rules.cpp; the mount table is read
// in mount_table.cpp.

#include "platform/platform.h"
#include "pass_rules.h"
#include "mount_table.h"
#include "place.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

// There are no drive letters here: the test file lives in the current directory, under
// the name that follows the last backslash of "C:\CROSSRUN.TMP".
const char *native_name(const char *Name)
{
    if (Name[0] == '\0')
        return nullptr;
    const char *Slash = std::strrchr(Name, '\\');
    return Slash != nullptr ? Slash + 1 : Name;
}


#if defined(__linux__)
// Layers are followed this deep at most: a chain deeper than this is not seen through.
static const int DeepestLayer = 8;

// Reads the first line of the file at Path into Text, its newline cut; false if unreadable.
static bool read_line(const char *Path, char *Text, std::size_t Bytes)
{
    int Fd = open(Path, O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    ssize_t Got = read(Fd, Text, Bytes - 1);
    close(Fd);
    if (Got < 0)
        return false;
    Text[Got] = '\0';
    Text[std::strcspn(Text, "\n")] = '\0';
    return true;
}

static bool path_place(const char *Path, int Depth, PlaceSeen &Where, FsKind &Kind);
static PlaceSeen image_place(int Image, int Depth, FsKind &Kind, ImageSeen &Seen);

// Where reads of block device Device come from: a loop device through its image, one made of
// others through its members, as /sys tells them.
static PlaceSeen device_seen(dev_t Device, int Depth)
{
    if (Depth > DeepestLayer)
        return {Place::Cache, Beneath::LoopUnseen};
    char Name[128], Folder[4096];
    std::snprintf(Name, sizeof Name, "/sys/dev/block/%u:%u", major(Device), minor(Device));
    if (realpath(Name, Folder) == nullptr)
        Folder[0] = '\0';
    char Look[4200];
    std::snprintf(Look, sizeof Look, "%s/partition", Folder);
    // A partition reads through the device it is a part of.
    if (Folder[0] != '\0' && access(Look, F_OK) == 0)
        *std::strrchr(Folder, '/') = '\0';
    const char *Leaf = Folder[0] != '\0' ? std::strrchr(Folder, '/') + 1 : "";
    std::snprintf(Look, sizeof Look, "%s/loop", Folder);
    bool IsLoop = Folder[0] != '\0' && access(Look, F_OK) == 0;
    std::snprintf(Look, sizeof Look, "%s/slaves", Folder);
    PlaceSeen Members[16];
    unsigned Count = 0;
    DIR *Slaves = Folder[0] != '\0' ? opendir(Look) : nullptr;
    while (struct dirent *Entry = Slaves != nullptr ? readdir(Slaves) : nullptr) {
        char Dev[64], Number[4608];
        unsigned Major, Minor;
        std::snprintf(Number, sizeof Number, "%s/%s/dev", Look, Entry->d_name);
        if (Entry->d_name[0] == '.' || !read_line(Number, Dev, sizeof Dev) ||
            std::sscanf(Dev, "%u:%u", &Major, &Minor) != 2)
            continue;
        PlaceSeen Member = device_seen(makedev(Major, Minor), Depth + 1);
        // Past sixteen members, each further one takes the place of the last that was a disk.
        if (Count < 16)
            Members[Count++] = Member;
        else if (Member.Where != Place::Disk)
            Members[15] = Member;
    }
    if (Slaves != nullptr)
        closedir(Slaves);
    DeviceSeen Seen;
    Seen.Kind = device_kind(Leaf, IsLoop, Count, major(Device));
    Seen.Members = Members;
    Seen.Count = Count;
    if (Seen.Kind == DeviceKind::Loop && IsLoop) {
        char Text[4096];
        unsigned Major, Minor;
        std::snprintf(Look, sizeof Look, "%s/loop/dio", Folder);
        Seen.DirectIo = read_line(Look, Text, sizeof Text) && std::strcmp(Text, "1") == 0;
        // A partition's loop device is the one it is a part of.
        std::snprintf(Look, sizeof Look, "%s/dev", Folder);
        int Image;
        dev_t Under;
        Seen.BackingKnown = read_line(Look, Text, sizeof Text) &&
                            std::sscanf(Text, "%u:%u", &Major, &Minor) == 2 &&
                            loop_image(makedev(Major, Minor), &Image, &Under);
        Seen.ImageIsDevice = Seen.BackingKnown && Image < 0;
        if (Seen.ImageIsDevice)
            Seen.Backing = device_seen(Under, Depth + 1);
        else if (Seen.BackingKnown) {
            Seen.Backing = image_place(Image, Depth + 1, Seen.BackingKind, Seen.Image);
            close(Image);
        }
    }
    return device_place(Seen);
}

// An overlay's upper layer as the open file Fd shows it: a mapping of an overlay's file is
// a mapping of the file in its layer, whose device the process's map names (before Linux
// 6.8). Maps nothing in.
static bool layer_device(int Fd, dev_t *Layer)
{
    std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *Map = mmap(nullptr, Page, PROT_READ, MAP_SHARED, Fd, 0);
    if (Map == MAP_FAILED)
        return false;
    bool Found = false;
    std::FILE *Maps = std::fopen("/proc/self/maps", "re");
    char *Line = nullptr;
    std::size_t Bytes = 0;
    while (Maps != nullptr && !Found && getline(&Line, &Bytes, Maps) >= 0) {
        unsigned long From;
        unsigned Major, Minor;
        Found = std::sscanf(Line, "%lx-%*x %*s %*x %x:%x", &From, &Major, &Minor) == 3 &&
                From == reinterpret_cast<unsigned long>(Map);
        if (Found)
            *Layer = makedev(Major, Minor);
    }
    std::free(Line);
    if (Maps != nullptr)
        std::fclose(Maps);
    munmap(Map, Page);
    return Found;
}

// True where the folder Upper, found by its name to be the upper layer of the overlay mounted
// as Found, holds the open file Fd of that overlay, under the same name and inode number.
static bool holds_file(const char *Upper, const Mount &Found, int Fd)
{
    char Link[64], Name[4096], Below[8200];
    std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Fd);
    ssize_t Got = readlink(Link, Name, sizeof Name - 1);
    // A mount on / (a container's root) names its files from / itself.
    std::size_t Point = std::strcmp(Found.Point, "/") == 0 ? 0 : std::strlen(Found.Point);
    if (Got <= 0)
        return false;
    Name[Got] = '\0';
    if (std::strncmp(Name, Found.Point, Point) != 0 || Name[Point] != '/')
        return false;
    std::snprintf(Below, sizeof Below, "%s%s", Upper, Name + Point);
    struct stat There, Open;
    return stat(Below, &There) == 0 && fstat(Fd, &Open) == 0 && There.st_ino == Open.st_ino;
}

// Where reads of a file of device Device come from, on a file system of type Magic (0 where
// not asked) mounted as Found (if Known), Depth layers down. The open file Fd, where given,
// shows an overlay's layer. A FUSE disk's device is opened at the top only: left open in
// *DeviceFd where that is given, else closed again.
static PlaceSeen file_system_seen(dev_t Device, unsigned long Magic, bool Known, const Mount &Found,
                                  int Depth, int Fd, int *DeviceFd, FsKind *Kind)
{
    FileSystemSeen Seen;
    Seen.Kind = file_system_kind(Magic, Known ? Found.Type : "");
    if (Kind != nullptr)
        *Kind = Seen.Kind;
    if (Depth > DeepestLayer)
        return {Place::Cache, Beneath::LoopUnseen};
    struct stat Status;
    switch (Seen.Kind) {
    case FsKind::OnDevice:
        // A file system of several devices (btrfs) names its first one as its source.
        if (major(Device) != 0) {
            Seen.BelowKnown = true;
            Seen.Below = device_seen(Device, Depth + 1);
        } else if (Known && std::strncmp(Found.Source, "/dev/", 5) == 0 &&
                   stat(Found.Source, &Status) == 0 && S_ISBLK(Status.st_mode)) {
            Seen.BelowKnown = true;
            Seen.Below = device_seen(Status.st_rdev, Depth + 1);
        }
        break;
    case FsKind::FuseDisk: {
        // The kernel ties a fuseblk mount to its device: its files' device is that device.
        // The source is looked at before it is opened, so that no FIFO's writer wakes and no
        // tape rewinds.
        Seen.BelowKnown = true;
        Seen.Below = device_seen(Device, Depth + 1);
        int Disk = -1;
        struct stat Opened;
        if (Depth == 0 && Known && Found.Source[0] == '/' && stat(Found.Source, &Status) == 0 &&
            S_ISBLK(Status.st_mode) && Status.st_rdev == Device)
            Disk = open(Found.Source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (Disk >= 0 &&
            (fstat(Disk, &Opened) != 0 || !S_ISBLK(Opened.st_mode) || Opened.st_rdev != Device)) {
            close(Disk);
            Disk = -1;
        }
        Seen.DeviceOpened = Disk >= 0;
        if (Disk >= 0 && DeviceFd != nullptr)
            *DeviceFd = Disk;
        else if (Disk >= 0)
            close(Disk);
        break;
    }
    case FsKind::Overlay: {
        // The run's file is made in the upper layer; an open file shows its layer itself.
        dev_t Layer;
        Mount Upper;
        char Path[8200];
        // Kernels from 6.8 on name the overlay's own device there.
        if (Fd >= 0 && layer_device(Fd, &Layer) && Layer != Device) {
            bool UpperKnown = mount_of(Layer, Upper);
            Seen.Below =
                file_system_seen(Layer, 0, UpperKnown, Upper, Depth + 1, -1, nullptr, nullptr);
            Seen.BelowKnown = true;
        } else if (Known && Found.Upper[0] != '\0') {
            // A layer named relative to where the mount was made is looked for beside it.
            std::snprintf(Path, sizeof Path, "%s", Found.Upper);
            if (Found.Upper[0] != '/') {
                char Beside[4096];
                std::snprintf(Beside, sizeof Beside, "%s", Found.Point);
                char *Slash = std::strrchr(Beside, '/');
                if (Slash != nullptr)
                    *Slash = '\0';
                std::snprintf(Path, sizeof Path, "%s/%s", Beside, Found.Upper);
            }
            FsKind UpperKind;
            Seen.BelowKnown = path_place(Path, Depth + 1, Seen.Below, UpperKind);
            Seen.ForOpenFile = Fd >= 0;
            Seen.UpperHoldsFile = Fd >= 0 && holds_file(Path, Found, Fd);
        }
        break;
    }
    case FsKind::Memory:
    case FsKind::Network:
    case FsKind::OtherFuse: break;
    }
    return file_system_place(Seen);
}

// Where reads of a loop device's image, the open file Image, come from, Depth layers down; its
// file system's kind, and what decides whether direct reads of it reach storage.
static PlaceSeen image_place(int Image, int Depth, FsKind &Kind, ImageSeen &Seen)
{
    struct stat Status;
    struct statfs Fs;
    if (fstat(Image, &Status) != 0 || fstatfs(Image, &Fs) != 0) {
        Kind = FsKind::OtherFuse;
        return {Place::Cache, Beneath::LoopUnseen};
    }
#if defined(STATX_DIOALIGN)
    struct statx Info;
    Seen.DirectTold = statx(Image, "", AT_EMPTY_PATH, STATX_DIOALIGN, &Info) == 0 &&
                      (Info.stx_mask & STATX_DIOALIGN) != 0;
    if (Seen.DirectTold)
        Seen.DirectAlign = Info.stx_dio_offset_align == 0 ? 0 : Info.stx_dio_mem_align;
#endif
    int Flags = 0;
    // A file system with no attributes at all has none that keep direct reads from storage.
    Seen.FlagsKnown =
        ioctl(Image, FS_IOC_GETFLAGS, &Flags) == 0 || errno == ENOTTY || errno == EOPNOTSUPP;
    if (!Seen.FlagsKnown)
        Flags = 0;
    Seen.NoCow = (Flags & FS_NOCOW_FL) != 0;
    Seen.Compressed = (Flags & FS_COMPR_FL) != 0;
    Seen.JournalsData = (Flags & FS_JOURNAL_DATA_FL) != 0;
    Seen.Inline = (Flags & FS_INLINE_DATA_FL) != 0;
    Seen.Encrypted = (Flags & FS_ENCRYPT_FL) != 0;
    Seen.Verity = (Flags & FS_VERITY_FL) != 0;
    Seen.CompressesByMount = static_cast<unsigned long>(Fs.f_type) == BTRFS_SUPER_MAGIC;
    Mount Found;
    bool Known = mount_of(Status.st_dev, Found, Image);
    Seen.OptionsKnown = Known;
    Seen.MountJournalsData = Known && Found.JournalsData;
    Seen.MountCompresses = Known && Found.Compresses;
    return file_system_seen(Status.st_dev, static_cast<unsigned long>(Fs.f_type), Known, Found,
                            Depth, Image, nullptr, &Kind);
}

// Where reads of the file at Path come from, Depth layers down, and its file system's kind;
// false where it cannot be looked at.
static bool path_place(const char *Path, int Depth, PlaceSeen &Where, FsKind &Kind)
{
    struct stat Status;
    struct statfs Fs;
    if (stat(Path, &Status) != 0 || statfs(Path, &Fs) != 0)
        return false;
    Mount Found;
    bool Known = mount_of(Status.st_dev, Found, -1, Path);
    Where = file_system_seen(Status.st_dev, static_cast<unsigned long>(Fs.f_type), Known, Found,
                             Depth, -1, nullptr, &Kind);
    return true;
}
#endif

Place open_file_place(int Fd, int *Device, Beneath *Under)
{
    *Device = -1;
    *Under = Beneath::Nothing;
#if defined(__linux__)
    struct stat Status;
    struct statfs Fs;
    if (fstat(Fd, &Status) != 0 || fstatfs(Fd, &Fs) != 0)
        return Place::Disk;
    Mount Found;
    bool Known = mount_of(Status.st_dev, Found, Fd);
    PlaceSeen Seen = file_system_seen(Status.st_dev, static_cast<unsigned long>(Fs.f_type), Known,
                                      Found, 0, Fd, Device, nullptr);
    // A FUSE disk's device is kept only where its reads can be counted.
    if (Seen.Where != Place::Disk && *Device >= 0) {
        close(*Device);
        *Device = -1;
    }
    *Under = Seen.Under;
    return Seen.Where;
#else
    (void)Fd;
    return Place::Disk;
#endif
}

Place file_place(const char *Name, char *Path, std::size_t PathBytes, char *Type,
                 std::size_t TypeBytes)
{
    const char *Leaf = native_name(Name);
    char Here[4096];
    struct stat Status;
    if (Leaf == nullptr || getcwd(Here, sizeof Here) == nullptr || stat(".", &Status) != 0)
        return Place::Disk;
    std::snprintf(Path, PathBytes, "%s%s%s", Here, Here[1] == '\0' ? "" : "/", Leaf);
#if defined(__linux__)
    struct statfs Fs;
    if (statfs(".", &Fs) != 0)
        return Place::Disk;
    Mount Found;
    bool Known = mount_of(Status.st_dev, Found, -1, ".");
    std::snprintf(Type, TypeBytes, "%s", Known ? Found.Type : "an unknown file system");
    return file_system_seen(Status.st_dev, static_cast<unsigned long>(Fs.f_type), Known, Found, 0,
                            -1, nullptr, nullptr)
        .Where;
#else
    (void)Type, (void)TypeBytes;
    return Place::Disk;
#endif
}

bool stacked(int Fd)
{
#if defined(__linux__)
    struct statfs Fs;
    return fstatfs(Fd, &Fs) == 0 && static_cast<unsigned long>(Fs.f_type) == OVERLAYFS_SUPER_MAGIC;
#else
    (void)Fd;
    return false;
#endif
}
