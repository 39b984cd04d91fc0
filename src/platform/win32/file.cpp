// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The test file on Windows: made only as a plain file of its own in its own place, held
// against other runs, written through the cache and read past it, and deleted.

#include "platform/platform.h"
#include "platform/win32/rules.h"
#include "platform/win32/test_file.h"
#include "pattern.h"

#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static TestFile TheFile;  // the program has one test file

// What the last service that failed saw, for the run to tell.
static Failure LastFailure;
static bool Failed = false;

// Notes a failure and returns false, the failing service's answer.
static bool failed(const Failure &Seen)
{
    LastFailure = Seen;
    Failed = true;
    return false;
}

// A call of the system that failed, with the error it left.
static bool call_failed(const char *Call, LONGLONG Offset = -1)
{
    return failed({Call, static_cast<int>(GetLastError()), Refusal::None, Offset, -1, -1});
}

static bool refused(Refusal Why)
{
    return failed({nullptr, 0, Why, -1, -1, -1});
}

const Failure *last_failure()
{
    return Failed ? &LastFailure : nullptr;
}

// The file this run opened, so that the clean-up deletes that file and no other.
static bool Opened = false;
static BY_HANDLE_FILE_INFORMATION OpenedInfo;

static bool same_file(const BY_HANDLE_FILE_INFORMATION &A, const BY_HANDLE_FILE_INFORMATION &B)
{
    return A.dwVolumeSerialNumber == B.dwVolumeSerialNumber &&
           A.nFileIndexHigh == B.nFileIndexHigh && A.nFileIndexLow == B.nFileIndexLow;
}

static const DWORD PathChars = 1024;

// The whole final path of an open handle, normalized, with its volume named as Volume asks
// (VOLUME_NAME_NT or VOLUME_NAME_DOS), or false.
static bool final_path(HANDLE Handle, DWORD Volume, wchar_t *Path)
{
    DWORD Length =
        GetFinalPathNameByHandleW(Handle, Path, PathChars, FILE_NAME_NORMALIZED | Volume);
    return Length > 0 && Length < PathChars;
}

// True when Handle is the file that Name names in its own directory: the final path of the
// handle is the final path of the name's directory and the name's last part. A link
// followed anywhere, to a file of the same name elsewhere too, fails it.
static bool in_its_own_place(HANDLE Handle, const char *Name)
{
    wchar_t Wide[PathChars], Full[PathChars], Place[PathChars], Expected[PathChars];
    wchar_t *Last = nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, Name, -1, Wide, PathChars) == 0)
        return false;
    DWORD Length = GetFullPathNameW(Wide, PathChars, Full, &Last);
    if (Length == 0 || Length >= PathChars || Last == nullptr || Last == Full)
        return false;
    std::wstring Leaf = Last;
    *Last = L'\0';
    HANDLE Directory = CreateFileW(Full, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Directory == INVALID_HANDLE_VALUE)
        return false;
    // Both paths name their volume the same way: as the system's device where it can (a RAM
    // disk or an image mounter may give its volume no drive letter), else by its letter (a
    // drive the mount manager has not registered yet has no device name).
    bool Known = (final_path(Directory, VOLUME_NAME_NT, Expected) &&
                  final_path(Handle, VOLUME_NAME_NT, Place)) ||
                 (final_path(Directory, VOLUME_NAME_DOS, Expected) &&
                  final_path(Handle, VOLUME_NAME_DOS, Place));
    CloseHandle(Directory);
    if (!Known)
        return false;
    std::wstring Want = Expected;
    if (Want.empty() || Want.back() != L'\\')
        Want += L'\\';
    Want += Leaf;
    return CompareStringOrdinal(Want.c_str(), -1, Place, -1, TRUE) == CSTR_EQUAL;
}

// True when Handle, opened by Name, is a regular file with this one name: no directory,
// no reparse point or link (under the name or behind the handle), no other hard link.
// The handle itself is checked, as an open's flags are not honoured everywhere.
static bool plain_file_of_its_own(HANDLE Handle, const char *Name, BY_HANDLE_FILE_INFORMATION *Info)
{
    if (GetFileType(Handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(Handle, Info))
        return false;
    const DWORD NotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((Info->dwFileAttributes & NotPlain) != 0 || Info->nNumberOfLinks != 1)
        return false;
    DWORD ByName = GetFileAttributesA(Name);
    if (ByName == INVALID_FILE_ATTRIBUTES || (ByName & NotPlain) != 0)
        return false;
    return in_its_own_place(Handle, Name);
}

// The volume's sector size; 4,096, which every common sector size divides, if unknown.
static DWORD sector_size(const char *Name)
{
    char Root[4] = {Name[0], ':', '\\', '\0'};
    DWORD SectorsPerCluster, BytesPerSector, FreeClusters, Clusters;
    if (Name[1] != ':' ||
        !GetDiskFreeSpaceA(Root, &SectorsPerCluster, &BytesPerSector, &FreeClusters, &Clusters) ||
        BytesPerSector == 0 || (BytesPerSector & (BytesPerSector - 1)) != 0)
        return 4096;
    return BytesPerSector;
}

// Marks the file open as Handle for deleting when its last handle closes.
static bool delete_through(HANDLE Handle)
{
    FILE_DISPOSITION_INFO Disposition = {TRUE};
    return SetFileInformationByHandle(Handle, FileDispositionInfo, &Disposition,
                                      sizeof Disposition) != 0;
}

// GetDriveType's answer for the drive of Name, a subst'ed letter followed to its target's
// drive: GetDriveType types a letter subst'ed onto a share as the local drive it is not.
static unsigned drive_type(const char *Name)
{
    char Letter = Name[0];
    if (Letter == '\0' || Name[1] != ':')
        return DriveNoRootDir;
    for (int Links = 0; Links < 26; ++Links) {
        char Device[3] = {Letter, ':', '\0'};
        char Target[1024];
        if (QueryDosDeviceA(Device, Target, sizeof Target) == 0)
            break;
        SubstTarget Leads = subst_target(Target);
        if (Leads.Network)
            return DriveRemote;
        if (Leads.Letter == '\0' || Leads.Letter == Letter)
            break;
        Letter = Leads.Letter;
    }
    char Root[4] = {Letter, ':', '\\', '\0'};
    return GetDriveTypeA(Root);
}

// True under Wine, which reads an unbuffered handle through the host's page cache.
static bool under_wine()
{
    HMODULE Ntdll = GetModuleHandleA("ntdll.dll");
    return Ntdll != nullptr && GetProcAddress(Ntdll, "wine_get_version") != nullptr;
}

// Copies Text into To, of Room bytes, cut short where it does not fit.
static void copy_text(char *To, std::size_t Room, const char *Text)
{
    if (Room == 0)
        return;
    std::size_t Length = std::strlen(Text);
    if (Length >= Room)
        Length = Room - 1;
    std::memcpy(To, Text, Length);
    To[Length] = '\0';
}

Place file_place(const char *Name, char *Path, std::size_t PathBytes, char *Type,
                 std::size_t TypeBytes)
{
    // On a local drive the notice names the file already; elsewhere it says what the drive is.
    // Where no drive is (an odd or empty argument) the open tells why, and no pass is read.
    unsigned Drive = drive_type(Name);
    Place Where = Drive == DriveNoRootDir ? Place::Disk : place_of_drive(Drive);
    if (Where != Place::Disk) {
        copy_text(Path, PathBytes, Name);
        copy_text(Type, TypeBytes, drive_words(Drive));
    }
    return Where;
}

// Why a handle that is no plain file of its own was refused.
static Refusal refusal_of(HANDLE Handle, const char *Name)
{
    BY_HANDLE_FILE_INFORMATION Info;
    DWORD ByName = GetFileAttributesA(Name);
    if (!GetFileInformationByHandle(Handle, &Info))
        return Refusal::NotPlain;
    if (((Info.dwFileAttributes | ByName) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Refusal::Link;
    if (GetFileType(Handle) != FILE_TYPE_DISK ||
        (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return Refusal::NotPlain;
    if (Info.nNumberOfLinks != 1)
        return Refusal::OtherNames;
    return Refusal::Link;  // the final path leads elsewhere
}

TestFile *open_file(const char *Name)
{
    if (Name[0] == '\0') {
        refused(Refusal::NoName);
        return nullptr;
    }
    // A new file is made only where nothing stands, so no link is ever followed to make one.
    DWORD ByName = GetFileAttributesA(Name);
    DWORD Disposition = ByName == INVALID_FILE_ATTRIBUTES ? CREATE_NEW : OPEN_EXISTING;
    if (ByName != INVALID_FILE_ATTRIBUTES &&
        (ByName & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        refused((ByName & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Refusal::Link : Refusal::NotPlain);
        return nullptr;
    }
    // A read-only file is its owner's word that it stays as it is, even where the system would
    // let the run write it (as root under Wine).
    if (ByName != INVALID_FILE_ATTRIBUTES && (ByName & FILE_ATTRIBUTE_READONLY) != 0) {
        refused(Refusal::ReadOnly);
        return nullptr;
    }
    // Shared for reading only: a second run can neither write the file nor delete it. A file
    // this run makes is opened for deleting too, so a refused one goes through this handle.
    HANDLE Handle =
        CreateFileA(Name, GENERIC_READ | GENERIC_WRITE | (Disposition == CREATE_NEW ? DELETE : 0),
                    FILE_SHARE_READ, nullptr, Disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        call_failed("CreateFile");
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION Info;
    LARGE_INTEGER Zero = {};
    // Cut to zero only once the handle is known to be a plain file of its own.
    bool Usable = false;
    if (!plain_file_of_its_own(Handle, Name, &Info))
        refused(refusal_of(Handle, Name));
    else if ((Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        refused(Refusal::ReadOnly);  // made read-only since its name was looked at
    else if (!SetFilePointerEx(Handle, Zero, nullptr, FILE_BEGIN))
        call_failed("SetFilePointerEx");
    else if (!SetEndOfFile(Handle))
        call_failed("SetEndOfFile");
    else
        Usable = true;
    if (!Usable) {
        if (Disposition == CREATE_NEW)
            delete_through(Handle);
        CloseHandle(Handle);
        return nullptr;
    }
    // The same file again, without the cache: every pass must read the disk itself.
    // It must share what the first handle does (delete, for a file this run made); others are
    // still held off by the first handle's own sharing.
    HANDLE Unbuffered =
        ReOpenFile(Handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_FLAG_NO_BUFFERING);
    if (Unbuffered == INVALID_HANDLE_VALUE) {
        call_failed("ReOpenFile");
        if (Disposition == CREATE_NEW)
            delete_through(Handle);
        CloseHandle(Handle);
        return nullptr;
    }
    // The memory for the window's requests, and for a chunk's, is made now, so that no read in
    // the middle of a pass can fail for memory. VirtualAlloc's blocks start on 64 KiB
    // boundaries, and the chunk's part on a boundary of the largest sector: aligned for any.
    DWORD Sector = sector_size(Name);
    DWORD Largest = Sector > 4096 ? Sector : 4096;  // room for every common sector size
    DWORD WindowRoom = (request_room(Largest) + Largest - 1) / Largest * Largest;
    DWORD SpanRoom = chunk_room(Largest);
    void *Window =
        VirtualAlloc(nullptr, WindowRoom + SpanRoom, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (Window == nullptr) {
        call_failed("VirtualAlloc");
        CloseHandle(Unbuffered);
        if (Disposition == CREATE_NEW)
            delete_through(Handle);
        CloseHandle(Handle);
        return nullptr;
    }
    Opened = true;
    OpenedInfo = Info;
    TheFile = TestFile{};
    TheFile.Handle = Handle;
    TheFile.Unbuffered = Unbuffered;
    TheFile.Sector = Sector;
    TheFile.Window = static_cast<char *>(Window);
    TheFile.WindowRoom = WindowRoom;
    TheFile.Span = TheFile.Window + WindowRoom;
    TheFile.SpanRoom = SpanRoom;
    TheFile.Where = place_of_drive(drive_type(Name));
    TheFile.HostMayAnswer = under_wine();
    return &TheFile;
}

bool write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    // A write that takes part of the data goes on with the rest: only an error or a write
    // that takes nothing fails it.
    const char *From = static_cast<const char *>(Data);
    while (Bytes > 0) {
        DWORD Done = 0;
        if (!WriteFile(File->Handle, From, static_cast<DWORD>(Bytes), &Done, nullptr))
            return call_failed("WriteFile", File->Written);
        if (Done == 0)
            return failed(
                {"WriteFile", 0, Refusal::None, File->Written, 0, static_cast<long long>(Bytes)});
        From += Done;
        File->Written += Done;
        Bytes -= Done;
    }
    return true;
}

long long read_sectors(TestFile *File, char *Into, const SectorSpan &Span, Failure *Failed)
{
    std::memset(Into, NoDataByte, Span.Length);
    DWORD Done = 0;
    while (Done < Span.Length) {
        OVERLAPPED At = {};
        ULONGLONG Offset = Span.Offset + Done;
        At.Offset = static_cast<DWORD>(Offset & 0xFFFFFFFF);
        At.OffsetHigh = static_cast<DWORD>(Offset >> 32);
        DWORD Got = 0;
        // A system short of memory for the transfer for a moment is not the disk failing.
        BOOL Read = FALSE;
        DWORD Error = ERROR_SUCCESS;
        for (int Tries = 0; Tries < 5; ++Tries) {
            Read = ReadFile(File->Unbuffered, Into + Done, Span.Length - Done, &Got, &At);
            Error = Read ? ERROR_SUCCESS : GetLastError();
            if (Error != ERROR_NO_SYSTEM_RESOURCES && Error != ERROR_NOT_ENOUGH_MEMORY &&
                Error != ERROR_WORKING_SET_QUOTA)
                break;
            Sleep(100);
        }
        if (!Read && Error == ERROR_HANDLE_EOF)
            break;
        if (!Read) {
            *Failed = {"ReadFile",
                       static_cast<int>(Error),
                       Refusal::None,
                       static_cast<long long>(Offset),
                       -1,
                       static_cast<long long>(Span.Length - Done)};
            return -1;
        }
        Done += Got;
        // Only the file's end leaves part of a sector: no read goes on from there.
        if (Got == 0 || Done % File->Sector != 0)
            break;
    }
    return Done;
}

// Reads window Window of the pass into the window's memory in one request. Where the request
// fails, the window's chunks are read one by one, each the sectors that hold it, up to the
// first that fails, whose failure is then the one told. Where every chunk reads right one by
// one, the window fails all the same at its first chunk with the request's error: a read of
// the path that failed once is a fault this run is here to find.
static void read_window(TestFile *File, int Window)
{
    SectorSpan Whole = window_request(static_cast<unsigned>(Window), File->Sector);
    unsigned long long First = Whole.Offset + Whole.Skip;
    File->Held = Window;
    File->HeldBytes = 0;
    File->Stop = {};
    if (File->WindowRoom < Whole.Length) {
        File->Stop = {"ReadFile",
                      0,
                      Refusal::None,
                      static_cast<long long>(First),
                      0,
                      static_cast<long long>(Whole.Bytes)};
        return;
    }
    Failure Request;
    long long Got = read_sectors(File, File->Window, Whole, &Request);
    if (Got >= 0) {  // a window cut short by the file's end: its chunk there tells how much came
        File->HeldBytes = Got > Whole.Skip ? static_cast<DWORD>(Got - Whole.Skip) : 0;
        if (File->HeldBytes > Whole.Bytes)
            File->HeldBytes = Whole.Bytes;
        return;
    }
    for (unsigned long From = 0; From < Whole.Bytes; From += ChunkBytes) {
        SectorSpan Chunk = sectors_holding(First + From, ChunkBytes, File->Sector);
        if (File->SpanRoom < Chunk.Length) {
            File->Stop = Request;
            return;
        }
        long long Came = read_sectors(File, File->Span, Chunk, &File->Stop);
        if (Came < 0)
            return;
        if (Came < static_cast<long long>(Chunk.Skip + ChunkBytes)) {
            File->HeldBytes = From + static_cast<DWORD>(Came > Chunk.Skip ? Came - Chunk.Skip : 0);
            return;
        }
        std::memcpy(File->Window + Whole.Skip + From, File->Span + Chunk.Skip, ChunkBytes);
        File->HeldBytes = From + ChunkBytes;
    }
    File->HeldBytes = 0;
    File->Stop = Request;
}

bool read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    // Each window is one request; its chunks are handed out of it one by one.
    int Window = static_cast<int>(File->Position / WindowBytes);
    if (Window != File->Held)
        read_window(File, Window);
    LONGLONG From = File->Position - static_cast<LONGLONG>(Window) * WindowBytes;
    if (From + static_cast<LONGLONG>(Bytes) > File->HeldBytes) {
        if (File->Stop.Call != nullptr)
            return failed(File->Stop);
        long long Came = File->HeldBytes > From ? File->HeldBytes - From : 0;
        return failed(
            {"ReadFile", 0, Refusal::None, File->Position, Came, static_cast<long long>(Bytes)});
    }
    SectorSpan Whole = window_request(static_cast<unsigned>(Window), File->Sector);
    std::memcpy(Data, File->Window + Whole.Skip + From, Bytes);
    File->Position += static_cast<LONGLONG>(Bytes);
    return true;
}

bool flush_file(TestFile *File)
{
    return FlushFileBuffers(File->Handle) != 0 || call_failed("FlushFileBuffers");
}

// Every read is unbuffered already: a pass only starts again at offset 0 with nothing held,
// and every whole pass before it counts where the drive keeps Windows' promise.
void start_pass(TestFile *File)
{
    if (File->Position == static_cast<LONGLONG>(TestFileBytes)) {
        ++File->Whole;
        if (File->Where == Place::Disk)
            ++File->FromDisk;
    }
    File->Position = 0;
    File->Held = -1;
}

PassCounts passes_read(TestFile *File)
{
    PassCounts Counts;
    Counts.Whole = File->Whole;
    Counts.FromDisk = File->FromDisk;
    Counts.DiskBytes =
        static_cast<long long>(File->FromDisk) * static_cast<long long>(TestFileBytes);
    Counts.ThisPassFromDisk = File->Where == Place::Disk && File->Position > 0;
    Counts.Why = File->Where == Place::Memory ? Unproven::InMemory : Unproven::CacheMayAnswer;
    Counts.HostMayAnswer = File->HostMayAnswer;
    return Counts;
}

void close_file(TestFile *File)
{
    CloseHandle(File->Unbuffered);
    CloseHandle(File->Handle);
    if (File->Window != nullptr)
        VirtualFree(File->Window, 0, MEM_RELEASE);
    *File = TestFile{};
}

int delete_file(const char *Name)
{
    if (Name[0] == '\0')
        return 0;
    // Deleting through the checked handle removes this very file, never a link's target;
    // a file another run has open refuses the delete access.
    HANDLE Handle = CreateFileA(Name, DELETE | FILE_READ_ATTRIBUTES | (Opened ? 0 : GENERIC_WRITE),
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE)
        return 0;
    // A read-only leftover is its owner's to keep, even where the system lets the run open it.
    BY_HANDLE_FILE_INFORMATION Info;
    DWORD Error = 0;
    if (plain_file_of_its_own(Handle, Name, &Info) && (!Opened || same_file(Info, OpenedInfo)) &&
        (Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && !delete_through(Handle))
        Error = GetLastError();
    CloseHandle(Handle);
    return static_cast<int>(Error);
}

// ---------------------------------------------------------------- memory

void *alloc_block(std::size_t Bytes)
{
    // Page-aligned, as unbuffered transfers need sector-aligned buffers.
    return VirtualAlloc(nullptr, Bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void free_block(void *Block)
{
    if (Block != nullptr)
        VirtualFree(Block, 0, MEM_RELEASE);
}
