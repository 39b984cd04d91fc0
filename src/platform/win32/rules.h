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

// What the system says of the volume that holds the open test file, asked through the open
// handle itself rather than the letter typed: a letter subst'ed onto a folder that is a link
// or junction to a share, or where another volume is mounted, leads elsewhere than its drive.
struct VolumeSeen {
    bool UnderMup = false;      // the handle's final NT path lies under \Device\Mup\ (a share)
    bool RemoteDevice = false;  // its volume's device says FILE_REMOTE_DEVICE
    unsigned VolumeType = DriveNoRootDir;  // GetDriveType of the volume that holds the file
    unsigned LetterType = DriveNoRootDir;  // GetDriveType of the letter typed, subst followed
};

// The drive type the passes are judged by: a network drive wherever either sign of one is
// seen; else the volume's own type, unless the letter's says the passes cannot count either
// (the stricter of the two); the letter's alone where the volume cannot be typed.
constexpr unsigned drive_of_file(const VolumeSeen &Seen)
{
    if (Seen.UnderMup || Seen.RemoteDevice)
        return DriveRemote;
    bool VolumeKnown = Seen.VolumeType != DriveUnknown && Seen.VolumeType != DriveNoRootDir;
    if (!VolumeKnown)
        return Seen.LetterType;
    bool LetterKnown = Seen.LetterType != DriveUnknown && Seen.LetterType != DriveNoRootDir;
    if (LetterKnown && place_of_drive(Seen.LetterType) != Place::Disk)
        return Seen.LetterType;
    return Seen.VolumeType;
}

// True where an NT path names the multiple UNC provider's device: a share, whatever letter,
// link or junction led there.
constexpr bool under_mup(const wchar_t *Path)
{
    const wchar_t *Start = L"\\Device\\Mup";
    for (; *Start != L'\0'; ++Path, ++Start) {
        wchar_t Char = *Path >= L'a' && *Path <= L'z' ? static_cast<wchar_t>(*Path - 32) : *Path;
        wchar_t Want =
            *Start >= L'a' && *Start <= L'z' ? static_cast<wchar_t>(*Start - 32) : *Start;
        if (Char != Want)
            return false;
    }
    return *Path == L'\\' || *Path == L'\0';
}

// ---------------------------------------------------------------- console keys

// The values of the console's key record fields the decoding looks at (KEY_EVENT_RECORD's
// virtual key codes and control key state), so that it builds and is tested without windows.h.
// clang-format off
enum KeyValue : unsigned {
    KeyClear = 0x0C, KeyShift = 0x10, KeyControl = 0x11, KeyMenu = 0x12, KeyCapital = 0x14,
    KeyEscape = 0x1B, KeyPrior = 0x21, KeyNext = 0x22, KeyEnd = 0x23, KeyHome = 0x24,
    KeyLeft = 0x25, KeyUp = 0x26, KeyRight = 0x27, KeyDown = 0x28, KeyInsert = 0x2D,
    KeyLeftWin = 0x5B, KeyRightWin = 0x5C, KeyNumpad0 = 0x60, KeyNumpad9 = 0x69,
    KeyNumLock = 0x90, KeyScroll = 0x91,
    StateRightAlt = 0x1, StateLeftAlt = 0x2, StateRightCtrl = 0x4, StateLeftCtrl = 0x8,
    StateEnhanced = 0x100,
};
// clang-format on

// One key record of the console.
struct KeyRecord {
    bool Down = true;
    unsigned VirtualKey = 0;
    unsigned Char = 0;  // a UTF-16 unit, 0 for none
    unsigned State = 0;
    unsigned Repeat = 1;
};

// What the decoding keeps from one record to the next: whether keypad digits were typed with
// Alt held since Alt was last released, which makes Alt's release carry the character typed.
struct KeypadEntry {
    bool Digits = false;
};

// Modifier and lock keys make no key of their own, as with the DOS keyboard.
constexpr bool is_modifier_key(unsigned Key)
{
    return Key == KeyShift || Key == KeyControl || Key == KeyMenu || Key == KeyCapital ||
           Key == KeyNumLock || Key == KeyScroll || Key == KeyLeftWin || Key == KeyRightWin;
}

// A digit of the numeric keypad, with NumLock on or off: under Alt, part of Alt+numpad entry.
constexpr bool is_keypad_digit(const KeyRecord &Key)
{
    unsigned Code = Key.VirtualKey;
    if (Code >= KeyNumpad0 && Code <= KeyNumpad9)
        return true;
    bool Enhanced = (Key.State & StateEnhanced) != 0;
    return !Enhanced && (Code == KeyInsert || Code == KeyEnd || Code == KeyDown ||
                         Code == KeyNext || Code == KeyLeft || Code == KeyClear ||
                         Code == KeyRight || Code == KeyHome || Code == KeyUp || Code == KeyPrior);
}

// Turns one console key record into the key it makes and how many times it was pressed:
// a character below 256 is its own code, and ESC is 27 with or without one (Wine's terminal
// console gives none); any other key press, with or without a character, and any key with Alt
// but not Ctrl, is one code 0, which no prompt accepts. Alt's release gives the character it
// carries only after keypad digits typed with Alt held. Returns -1 when the record makes no key.
constexpr int decode_key(const KeyRecord &Key, KeypadEntry *Entry, int *Presses)
{
    *Presses = Key.Repeat > 1 ? static_cast<int>(Key.Repeat) : 1;
    unsigned Char = Key.Char;
    bool Alt = (Key.State & (StateLeftAlt | StateRightAlt)) != 0;
    bool Ctrl = (Key.State & (StateLeftCtrl | StateRightCtrl)) != 0;
    if (!Key.Down) {
        if (Key.VirtualKey != KeyMenu)
            return -1;
        bool Typed = Entry->Digits;
        Entry->Digits = false;
        if (!Typed || Char == 0)
            return -1;
        *Presses = 1;
    } else if (is_modifier_key(Key.VirtualKey)) {
        return -1;
    } else if (Alt && Char == 0 && is_keypad_digit(Key)) {
        Entry->Digits = true;
        return -1;
    } else if (Alt && !Ctrl) {
        return 0;  // Alt with a key, as on a terminal; AltGr is Ctrl+Alt and types characters
    } else if (Key.VirtualKey == KeyEscape && Char == 0) {
        return KeyEsc;
    }
    if (Char >= 0xD800 && Char <= 0xDBFF)
        return -1;  // the first half of a character beyond 16 bits: the second makes the key
    return Char != 0 && Char < 256 ? static_cast<int>(Char) : 0;
}
