// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The mount table: each line read whole, its names unescaped, the mount of a device or of an
// open file found, and the options that decide what a file system does with direct reads.

#include "mount_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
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

bool mount_of(dev_t Device, Mount &Found, int Fd, const char *Path)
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
