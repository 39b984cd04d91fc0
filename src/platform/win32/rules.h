// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The Windows build's decisions apart from its system calls: how a pass is cut into requests
// of whole sectors, and which drives Windows keeps its promise of unbuffered reads on. Plain
// arithmetic and tables, so that a unit test on any machine can feed them cases.
#pragma once

#include "pattern.h"
#include "platform/platform.h"

// A pass reads in windows of 32 chunks: 1,015,808 bytes, 248 pages of 4 KiB, whole sectors of
// every size up to 4,096 bytes; the eighth window, the file's last half megabyte, is 16 chunks.
inline constexpr unsigned WindowChunks = 32;
inline constexpr unsigned long WindowBytes = WindowChunks * ChunkBytes;
inline constexpr unsigned WindowCount = (ChunkCount + WindowChunks - 1) / WindowChunks;

// One read request past the file cache: whole sectors from a sector boundary, and where in
// them the bytes asked for lie.
struct SectorSpan {
    unsigned long long Offset = 0;  // a sector boundary at or before the first byte asked for
    unsigned long Length = 0;       // whole sectors, to one at or past the last byte asked for
    unsigned long Skip = 0;         // from Offset to the first byte asked for
    unsigned long Bytes = 0;        // the bytes asked for
};

// The whole sectors of Sector bytes (a power of two) that hold Bytes bytes from From.
constexpr SectorSpan sectors_holding(unsigned long long From, unsigned long Bytes,
                                     unsigned long Sector)
{
    unsigned long long Start = From / Sector * Sector;
    unsigned long long End = (From + Bytes + Sector - 1) / Sector * Sector;
    return {Start, static_cast<unsigned long>(End - Start),
            static_cast<unsigned long>(From - Start), Bytes};
}

// The request for window Window (from 0) of the test file: its 32 chunks, the last window's
// to the file's end.
constexpr SectorSpan window_request(unsigned Window, unsigned long Sector)
{
    unsigned long long First = static_cast<unsigned long long>(Window) * WindowBytes;
    unsigned long long End = First + WindowBytes;
    if (End > TestFileBytes)
        End = TestFileBytes;
    return sectors_holding(First, static_cast<unsigned long>(End - First), Sector);
}

// The memory that holds any window's request, and any chunk's, for sectors up to Sector bytes.
constexpr unsigned long request_room(unsigned long Sector)
{
    return WindowBytes + 2 * Sector;
}
constexpr unsigned long chunk_room(unsigned long Sector)
{
    return ChunkBytes + 2 * Sector;
}

// What GetDriveType answers (the values of its DRIVE_ constants), and what a pass on such a
// drive can show: FILE_FLAG_NO_BUFFERING keeps the reads of a local fixed or removable drive
// out of every cache of the system's; a network drive's server answers from a cache of its
// own, a RAM disk from memory, and a drive the system cannot type promises nothing.
enum DriveType : unsigned {
    DriveUnknown = 0,
    DriveNoRootDir = 1,
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRemote = 4,
    DriveCdRom = 5,
    DriveRamDisk = 6,
};

constexpr Place place_of_drive(unsigned Type)
{
    switch (Type) {
    case DriveFixed:
    case DriveRemovable: return Place::Disk;
    case DriveRamDisk: return Place::Memory;
    default: return Place::Cache;
    }
}

// How the notice and the lines name such a drive, where its passes cannot count.
constexpr const char *drive_words(unsigned Type)
{
    switch (Type) {
    case DriveRemote: return "a network drive";
    case DriveRamDisk: return "a RAM disk";
    case DriveCdRom: return "an optical drive";
    default: return "a drive whose type Windows cannot tell";
    }
}

// Where a letter's DOS device (QueryDosDevice's answer) leads, for a letter subst'ed onto a
// path: onto a network path (\??\UNC\server\share), onto another letter's path (\??\D:\...,
// the letter returned), or neither (a volume of its own, a device, a mapped network drive's
// redirector, which GetDriveType types by itself).
struct SubstTarget {
    bool Network = false;
    char Letter = '\0';
};

constexpr SubstTarget subst_target(const char *Device)
{
    auto Same = [](const char *Text, const char *Start) {
        for (; *Start != '\0'; ++Text, ++Start)
            if (*Text != *Start && !(*Start >= 'A' && *Start <= 'Z' && *Text == *Start - 'A' + 'a'))
                return false;
        return true;
    };
    if (!Same(Device, "\\??\\"))
        return {};
    const char *Path = Device + 4;
    if (Same(Path, "UNC\\"))
        return {true, '\0'};
    bool Letter = (Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z');
    if (Letter && Path[1] == ':' && (Path[2] == '\\' || Path[2] == '\0'))
        return {false, static_cast<char>(Path[0] >= 'a' ? Path[0] - 'a' + 'A' : Path[0])};
    return {};
}

// Where byte Offset of a file lies on its volume, from the file system's retrieval pointers:
// the extent that holds it runs from the file's cluster Vcn up to NextVcn and is stored from
// cluster Lcn of the volume's file area, which begins FileArea bytes into the volume (past a
// FAT's tables; 0 on NTFS). -1 where the extent is not stored (Lcn -1: sparse, or compressed)
// or does not hold the byte.
constexpr long long volume_offset(long long Offset, long long ClusterBytes, long long Vcn,
                                  long long NextVcn, long long Lcn, long long FileArea)
{
    if (ClusterBytes <= 0 || Offset < 0 || Lcn < 0)
        return -1;
    long long Cluster = Offset / ClusterBytes;
    if (Cluster < Vcn || Cluster >= NextVcn)
        return -1;
    return FileArea + (Lcn + Cluster - Vcn) * ClusterBytes + Offset % ClusterBytes;
}

// Where a byte at VolumeOffset of a volume that lies on one extent of one disk, from
// ExtentStart for ExtentBytes, lies on that disk; -1 where the extent does not hold it.
constexpr long long disk_offset(long long VolumeOffset, long long ExtentStart,
                                long long ExtentBytes)
{
    return VolumeOffset >= 0 && VolumeOffset < ExtentBytes ? ExtentStart + VolumeOffset : -1;
}
