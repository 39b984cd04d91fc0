// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The test file on Windows: made only as a plain file of its own in its own place, held
// against other runs, written through the cache and read past it in windows, and closed.

#include "platform/platform.h"
#include "platform/win32/rules.h"
#include "platform/win32/test_file.h"
#include "pattern.h"

#include <cstring>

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
    // Shared for reading only: a second run can neither write the file nor delete it. It is
    // opened for deleting too, so that a refused file this run made goes through this handle,
    // and the run's file goes however the process ends; a leftover that another program holds
    // without sharing its delete, or whose delete is denied, is opened without.
    const DWORD Access = GENERIC_READ | GENERIC_WRITE;
    const DWORD Flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE Handle =
        CreateFileA(Name, Access | DELETE, FILE_SHARE_READ, nullptr, Disposition, Flags, nullptr);
    if (Handle == INVALID_HANDLE_VALUE && Disposition == OPEN_EXISTING &&
        (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED))
        Handle = CreateFileA(Name, Access, FILE_SHARE_READ, nullptr, Disposition, Flags, nullptr);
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
    TheFile.Where = place_of_drive(drive_of_handle(Handle, Name));
    TheFile.HostMayAnswer = under_wine();
    HeldFile = &TheFile;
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

// From the first pass on, the file goes with the run's handle however the process ends.
// Every read is unbuffered already: a pass only starts again at offset 0 with nothing held,
// and every whole pass before it counts where the drive keeps Windows' promise.
void start_pass(TestFile *File)
{
    delete_when_closed(File);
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
    closing_test_file();
    CloseHandle(File->Unbuffered);
    CloseHandle(File->Handle);
    if (File->Window != nullptr)
        VirtualFree(File->Window, 0, MEM_RELEASE);
    *File = TestFile{};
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
