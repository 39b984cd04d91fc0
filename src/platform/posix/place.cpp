// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Where the test file lives on POSIX systems: the mount table, the file system's type, and
// every layer and device beneath it, down to what serves its reads; the device under a FUSE
// disk. What each layer makes of its reads is judged by the rules in pass_rules.cpp.

#include "platform/platform.h"
#include "pass_rules.h"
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

// The mount that holds files of device Device, as the mount table tells it: its file system
// type, its source and where it is mounted, unescaped, an overlay's upper layer as its options
// name it ("" for none), and whether its options journal files' data or compress them.
struct Mount {
    char Type[256];
    char Source[4096];
    char Point[4096];
    char Upper[4096];
    bool JournalsData;
    bool Compresses;
};

#if defined(__linux__)
// Copies the field at From, up to a space or one of Ends, into To (Bytes long); the table
// writes a space, tab, newline, backslash or comma in a name as \ and three octal digits.
static void unescape(const char *From, const char *Ends, char *To, std::size_t Bytes)
{
    std::size_t Used = 0;
    for (const char *At = From; *At != '\0' && *At != ' ' && *At != '\n' &&
                                std::strchr(Ends, *At) == nullptr && Used + 1 < Bytes;
         ++At) {
        char Next = *At;
        if (At[0] == '\\' && At[1] >= '0' && At[1] <= '3' && At[2] >= '0' && At[2] <= '7' &&
            At[3] >= '0' && At[3] <= '7') {
            Next = static_cast<char>((At[1] - '0') * 64 + (At[2] - '0') * 8 + (At[3] - '0'));
            At += 3;
        }
        To[Used++] = Next;
    }
    To[Used] = '\0';
}

// The start of field Field (from 0) of Line, its fields parted by single spaces.
static const char *field(const char *Line, int Field)
{
    for (; Field > 0 && Line != nullptr; --Field) {
        Line = std::strchr(Line, ' ');
        if (Line != nullptr)
            ++Line;
    }
    return Line;
}

// Reads one line of the mount table into Found if it is the mount of Device (or the mount of
// that id, where MountId is not 0); false for any other line.
static bool mount_line(const char *Line, dev_t Device, Mount &Found, unsigned long long MountId = 0)
{
    unsigned Major, Minor;
    const char *Rest = std::strstr(Line, " - ");
    const char *Point = field(Line, 4);
    unsigned long long Id;
    if (std::sscanf(Line, "%llu %*s %u:%u", &Id, &Major, &Minor) != 3 || Rest == nullptr ||
        Point == nullptr || (MountId == 0 ? makedev(Major, Minor) != Device : Id != MountId))
        return false;
    const char *Type = Rest + 3;
    const char *Source = field(Type, 1);
    const char *Options = field(Type, 2);
    if (Source == nullptr)
        return false;
    unescape(Type, "", Found.Type, sizeof Found.Type);
    unescape(Source, "", Found.Source, sizeof Found.Source);
    unescape(Point, "", Found.Point, sizeof Found.Point);
    Found.Upper[0] = '\0';
    Found.JournalsData = Found.Compresses = false;
    for (const char *At = Options; At != nullptr && *At != '\0' && *At != '\n';) {
        if (std::strncmp(At, "upperdir=", 9) == 0)
            unescape(At + 9, ",", Found.Upper, sizeof Found.Upper);
        std::size_t Length = std::strcspn(At, ", \n");
        Found.JournalsData =
            Found.JournalsData || (Length == 12 && std::strncmp(At, "data=journal", 12) == 0);
        Found.Compresses = Found.Compresses || std::strncmp(At, "compress", 8) == 0;
        At = std::strchr(At, ',');
        if (At != nullptr)
            ++At;
    }
    return true;
}

// Finds the mount of Device in Table, line by whole line: a line may be longer than any
// buffer (an overlay of many layers, as container engines make, names them all). Mounts of it
// before the Nth are passed over.
static bool mount_in(std::FILE *Table, dev_t Device, Mount &Found, unsigned Nth = 0,
                     unsigned long long MountId = 0)
{
    char *Line = nullptr;
    std::size_t Bytes = 0;
    bool Known = false;
    while (!Known && getline(&Line, &Bytes, Table) >= 0)
        Known = mount_line(Line, Device, Found, MountId) && Nth-- == 0;
    std::free(Line);
    return Known;
}
#endif

bool mount_of_device(dev_t Device, unsigned Nth, char *Point, std::size_t PointBytes)
{
#if defined(__linux__)
    std::FILE *Table = std::fopen("/proc/self/mountinfo", "re");
    if (Table == nullptr)
        return false;
    Mount Found;
    bool Known = mount_in(Table, Device, Found, Nth);
    std::fclose(Table);
    if (Known)
        std::snprintf(Point, PointBytes, "%s", Found.Point);
    return Known;
#else
    (void)Device, (void)Nth, (void)Point, (void)PointBytes;
    return false;
#endif
}

// Finds the mount of Device, or where the table names none (btrfs gives a subvolume's files a
// device number of their own), the mount that holds the open file Fd or the file at Path, by
// its id; false if the table cannot be read or has no such mount.
static bool mount_of(dev_t Device, Mount &Found, int Fd = -1, const char *Path = nullptr)
{
#if defined(__linux__)
    std::FILE *Table = std::fopen("/proc/self/mountinfo", "re");
    if (Table == nullptr)
        return false;
    bool Known = mount_in(Table, Device, Found);
#if defined(STATX_MNT_ID)
    struct statx Info;
    if (!Known && (Fd >= 0 || Path != nullptr) &&
        statx(Fd >= 0 ? Fd : AT_FDCWD, Fd >= 0 ? "" : Path, Fd >= 0 ? AT_EMPTY_PATH : 0,
              STATX_MNT_ID, &Info) == 0 &&
        (Info.stx_mask & STATX_MNT_ID) != 0 && Info.stx_mnt_id != 0) {
        std::rewind(Table);
        Known = mount_in(Table, Device, Found, 0, Info.stx_mnt_id);
    }
#endif
    std::fclose(Table);
    return Known;
#else
    (void)Device, (void)Found, (void)Fd, (void)Path;
    return false;
#endif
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
