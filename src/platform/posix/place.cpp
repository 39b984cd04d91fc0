// Where the test file lives on POSIX systems: the mount table, the file system's type, the
// place the notice names, and the device under a FUSE disk.

#include "platform/platform.h"
#include "place.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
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
// type and its source, unescaped.
struct Mount {
    char Type[256];
    char Source[4096];
};

#if defined(__linux__)
// Reads one line of the mount table into Found if it is the mount of Device; false for any
// other line.
static bool mount_line(const char *Line, dev_t Device, Mount &Found)
{
    unsigned Major, Minor;
    const char *Rest = std::strstr(Line, " - ");
    char Source[4096];
    if (std::sscanf(Line, "%*s %*s %u:%u", &Major, &Minor) != 2 || Rest == nullptr ||
        makedev(Major, Minor) != Device ||
        std::sscanf(Rest, " - %255s %4095s", Found.Type, Source) != 2)
        return false;
    // The table writes a space, tab, newline or backslash in a name as \ and three octal
    // digits.
    char *To = Found.Source;
    for (const char *At = Source; *At != '\0'; ++At, ++To) {
        *To = *At;
        if (At[0] == '\\' && At[1] >= '0' && At[1] <= '3' && At[2] >= '0' && At[2] <= '7' &&
            At[3] >= '0' && At[3] <= '7') {
            *To = static_cast<char>((At[1] - '0') * 64 + (At[2] - '0') * 8 + (At[3] - '0'));
            At += 3;
        }
    }
    *To = '\0';
    return true;
}

// Finds the mount of Device in Table, line by whole line: a line may be longer than any
// buffer (an overlay of many layers, as container engines make, names them all).
static bool mount_in(std::FILE *Table, dev_t Device, Mount &Found)
{
    char *Line = nullptr;
    std::size_t Bytes = 0;
    bool Known = false;
    while (!Known && getline(&Line, &Bytes, Table) >= 0)
        Known = mount_line(Line, Device, Found);
    std::free(Line);
    return Known;
}
#endif

// Finds the mount of Device; false if the table cannot be read or has no such mount.
static bool mount_of(dev_t Device, Mount &Found)
{
#if defined(__linux__)
    std::FILE *Table = std::fopen("/proc/self/mountinfo", "re");
    if (Table == nullptr)
        return false;
    bool Known = mount_in(Table, Device, Found);
    std::fclose(Table);
    return Known;
#else
    (void)Device, (void)Found;
    return false;
#endif
}

static bool is_fuse(const Mount &Found)
{
    return std::strncmp(Found.Type, "fuse", 4) == 0;
}

// A FUSE file system that keeps a disk (ntfs-3g, exfat-fuse) reads it through the kernel's
// cache of the block device: the device, opened for reading, or -1. The source is looked at
// before it is opened, so that no FIFO's writer wakes and no tape rewinds.
static int fuse_disk(const Mount &Found)
{
    struct stat Status;
    if (!is_fuse(Found) || Found.Source[0] != '/' || stat(Found.Source, &Status) != 0 ||
        !S_ISBLK(Status.st_mode))
        return -1;
    int Fd = open(Found.Source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat Opened;
    if (Fd >= 0 && (fstat(Fd, &Opened) != 0 || !S_ISBLK(Opened.st_mode))) {
        close(Fd);
        Fd = -1;
    }
    return Fd;
}

#if defined(__linux__)
// Where reads of a file on a file system of type Type, mounted as Found (if Known), come
// from. A FUSE disk is a disk only where the run can open its device: it is left open in
// *Device where that is given, else closed again.
static Place place_of(unsigned long Type, bool Known, const Mount &Found, int *Device)
{
    switch (Type) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC: return Place::Memory;
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case 0x786F4256UL:  // vboxsf, a virtual machine's shared folder
        return Place::Cache;
    case FUSE_SUPER_MAGIC: {
        // Any other FUSE file system (a network's, an overlay's, a mirror's) may answer from
        // a cache the run cannot reach.
        int Disk = Known ? fuse_disk(Found) : -1;
        if (Disk < 0)
            return Place::Cache;
        if (Device != nullptr)
            *Device = Disk;
        else
            close(Disk);
        return Place::Disk;
    }
    default: return Place::Disk;
    }
}
#endif

Place open_file_place(int Fd, int *Device)
{
    *Device = -1;
#if defined(__linux__)
    struct stat Status;
    struct statfs Fs;
    if (fstat(Fd, &Status) != 0 || fstatfs(Fd, &Fs) != 0)
        return Place::Disk;
    Mount Found;
    bool Known = mount_of(Status.st_dev, Found);
    return place_of(static_cast<unsigned long>(Fs.f_type), Known, Found, Device);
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
    bool Known = mount_of(Status.st_dev, Found);
    std::snprintf(Type, TypeBytes, "%s", Known ? Found.Type : "an unknown file system");
    return place_of(static_cast<unsigned long>(Fs.f_type), Known, Found, nullptr);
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
