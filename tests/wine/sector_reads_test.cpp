// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Every pass reads the disk past the Windows file cache, which takes whole sectors at sector
// offsets into sector-aligned memory, in windows of 32 chunks: one request of 1,015,808 bytes
// each, the last to the file's end. A window whose request fails is read chunk by chunk, and a
// chunk of 31,744 bytes is whole sectors only where sectors are 512 bytes, so on 2,048- and
// 4,096-byte sectors the platform file reads the span of sectors that holds each chunk and
// copies the chunk out. Wine reports 512-byte sectors and enforces none of the rules, so the
// reading code is run here with each sector size, and every read request it makes is checked.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Request {
    ULONGLONG Offset;
    DWORD Length;
    UINT_PTR Buffer;
};

std::vector<Request> Requests;

// A read that reports every byte it was asked for but whose transfer never lands, or lands
// only in its first half: a DMA transfer lost or sent elsewhere; a read that fails where its
// request holds a bad sector; a read that takes only half of what it is asked for.
// A read that fails where its request is a window's that holds a bad offset, and not where it
// asks for less: a transfer of the path that failed once.
enum class Transfer { Whole, Lost, HalfLost, BadSector, Halved, FailsOnce };
Transfer Reads = Transfer::Whole;
ULONGLONG BadOffset = 0;  // the bad sector's offset

BOOL WINAPI recorded_ReadFile(HANDLE File, LPVOID Buffer, DWORD Length, LPDWORD Got,
                              LPOVERLAPPED At);

}  // namespace

// The program's own platform file, with its reads seen on their way to the system.
#define ReadFile recorded_ReadFile
#include "platform/win32/file.cpp"
#include "platform/win32/own_file.cpp"
#include "platform/win32/drive.cpp"
#include "platform/win32/delete.cpp"
#undef ReadFile

#include "pattern.h"

namespace {

BOOL WINAPI recorded_ReadFile(HANDLE File, LPVOID Buffer, DWORD Length, LPDWORD Got,
                              LPOVERLAPPED At)
{
    if (At != nullptr)
        Requests.push_back({(static_cast<ULONGLONG>(At->OffsetHigh) << 32) | At->Offset, Length,
                            reinterpret_cast<UINT_PTR>(Buffer)});
    ULONGLONG Offset =
        At != nullptr ? (static_cast<ULONGLONG>(At->OffsetHigh) << 32) | At->Offset : 0;
    bool Holds = Offset <= BadOffset && BadOffset < Offset + Length;
    if ((Reads == Transfer::BadSector && Holds) ||
        (Reads == Transfer::FailsOnce && Holds && Length > 100000)) {
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    if (Reads == Transfer::Halved && Length > 512)
        Length = Length / 2 / 512 * 512;
    if (Reads != Transfer::Lost && Reads != Transfer::HalfLost)
        return ReadFile(File, Buffer, Length, Got, At);
    DWORD Landed = 0;
    if (Reads == Transfer::HalfLost && !ReadFile(File, Buffer, Length / 2, &Landed, At))
        return FALSE;
    *Got = Length;
    return TRUE;
}

int Failures = 0;

void check(bool Ok, const std::string &What)
{
    std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
    if (!Ok)
        ++Failures;
}

// Whether the system opened Handle without intermediate buffering (FileModeInformation).
bool unbuffered(HANDLE Handle)
{
    using Query = NTSTATUS(NTAPI *)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
    auto QueryFile = reinterpret_cast<Query>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK Status;
    ULONG Mode = 0;
    const ULONG FileModeInformation = 16, NoIntermediateBuffering = 0x8;
    return QueryFile != nullptr &&
           QueryFile(Handle, &Status, &Mode, sizeof Mode, FileModeInformation) == 0 &&
           (Mode & NoIntermediateBuffering) != 0;
}

// Reads one pass with Sector-byte sectors as the run reads it; returns the chunk that failed,
// or ChunkCount.
unsigned read_pass(TestFile *File, std::uint16_t *Buffer, DWORD Sector)
{
    File->Sector = Sector;
    start_pass(File);
    Requests.clear();
    for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk) {
        std::memset(Buffer, 0xAA, ChunkBytes);
        if (!read_item(File, Buffer, ChunkBytes) || !ChunkHoldsPattern(Buffer))
            return Chunk;
    }
    return ChunkCount;
}

// Whether every request of the last pass is whole sectors at a sector offset into sector-aligned
// memory.
bool aligned(DWORD Sector)
{
    for (const Request &Read : Requests)
        if (Read.Offset % Sector != 0 || Read.Length % Sector != 0 || Read.Buffer % Sector != 0)
            return false;
    return true;
}

}  // namespace

int main()
{
    char Temp[MAX_PATH];
    GetTempPathA(MAX_PATH, Temp);
    std::string Dir =
        std::string(Temp) + "crossrun-sectors-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(Dir.c_str(), nullptr);
    std::string Name = Dir + "\\CROSSRUN.TMP";

    auto *Buffer = static_cast<std::uint16_t *>(alloc_block(ChunkBytes));
    TestFile *File = open_file(Name.c_str());
    check(File != nullptr, "the test file opens");
    if (File == nullptr)
        return 1;
    FillPattern(Buffer);
    bool Written = true;
    for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk)
        Written = Written && write_item(File, Buffer, ChunkBytes);
    check(Written && flush_file(File), "240 chunks written and put on the device");
    check(unbuffered(File->Unbuffered), "the reads go past the file cache");

    for (DWORD Sector : {512u, 2048u, 4096u}) {
        std::string Size = std::to_string(Sector) + "-byte sectors: ";
        check(read_pass(File, Buffer, Sector) == ChunkCount,
              Size + "every chunk read whole and right");
        // Seven windows of 1,015,808 bytes from offset 0 on, and the last half megabyte.
        bool Windows = Requests.size() == 8;
        for (std::size_t Window = 0; Windows && Window < Requests.size(); ++Window)
            Windows = Requests[Window].Offset == Window * 1015808ULL &&
                      Requests[Window].Length == (Window < 7 ? 1015808u : 507904u);
        check(Windows, Size + "8 requests a pass, one a window: 7 of 1,015,808 bytes, then the "
                              "last 507,904");
        check(aligned(Sector), Size + "every request's offset, length and buffer on a sector "
                                      "boundary");
    }

    // A request cut short goes on from where it stopped: the same pass, in more requests.
    Reads = Transfer::Halved;
    check(read_pass(File, Buffer, 512) == ChunkCount && Requests.size() > 8 && aligned(512),
          "a request that takes half of what it asks for goes on, and the pass is read right");
    Reads = Transfer::Whole;

    // A bad sector: its window's request fails, the window is read chunk by chunk, and the
    // chunk that holds the sector fails the pass, whose chunks before it were read right.
    for (DWORD Sector : {512u, 2048u, 4096u}) {
        std::string Size = std::to_string(Sector) + "-byte sectors: ";
        BadOffset = 100 * 31744ULL + 4096;  // in chunk 101 (from 1), in the fourth window
        Reads = Transfer::BadSector;
        unsigned Failed = read_pass(File, Buffer, Sector);
        Reads = Transfer::Whole;
        check(Failed == 100, Size + "a bad sector fails chunk 101, where it lies (failed at " +
                                 std::to_string(Failed + 1) + ")");
        const Failure *Seen = last_failure();
        check(Seen != nullptr && Seen->Error == ERROR_CRC &&
                  Seen->Offset == static_cast<long long>(100 * 31744ULL / Sector * Sector),
              Size + "the failure names the bad chunk's request and the system's error");
        check(aligned(Sector), Size + "the chunks' requests are whole sectors too");
        // 3 windows, the failed fourth, its chunks 97 to 101 one by one.
        check(Requests.size() == 3 + 1 + 5, Size + "the window before the bad sector read whole, "
                                                   "then its chunks one by one up to the bad one");
    }

    // A window whose request fails once, while each of its chunks reads right by itself: the
    // pass fails all the same, at the window's first chunk, with the request's error.
    for (DWORD Sector : {512u, 4096u}) {
        std::string Size = std::to_string(Sector) + "-byte sectors: ";
        BadOffset = 100 * 31744ULL + 4096;
        Reads = Transfer::FailsOnce;
        unsigned Failed = read_pass(File, Buffer, Sector);
        Reads = Transfer::Whole;
        check(Failed == 96, Size +
                                "a window's request that failed once fails the pass at the "
                                "window's first chunk, 97 (failed at " +
                                std::to_string(Failed + 1) + ")");
        const Failure *Seen = last_failure();
        check(Seen != nullptr && Seen->Error == ERROR_CRC && Seen->Offset == 3 * 1015808LL,
              Size + "with the request's error and offset");
        check(Requests.size() == 3 + 1 + 32 && aligned(Sector),
              Size + "after every chunk of the window was read again by itself");
    }

    // Lost transfers, with the buffer and the window's memory still holding what the last reads
    // left.
    for (Transfer Lost : {Transfer::Lost, Transfer::HalfLost})
        for (DWORD Sector : {512u, 2048u, 4096u}) {
            File->Sector = Sector;
            Reads = Transfer::Whole;
            check(read_pass(File, Buffer, Sector) == ChunkCount, "a whole pass first");
            Reads = Lost;
            unsigned Failed = read_pass(File, Buffer, Sector);
            Reads = Transfer::Whole;
            check(Failed == (Lost == Transfer::Lost ? 0u : 16u),
                  std::to_string(Sector) + "-byte sectors: a read that reports success but " +
                      (Lost == Transfer::Lost ? "delivers nothing fails at chunk 1"
                                              : "delivers half of its window fails at chunk 17"));
        }

    // A file another program has cut short fails at its first short chunk, on every size.
    LARGE_INTEGER Cut;
    Cut.QuadPart = 5000000;
    SetFilePointerEx(File->Handle, Cut, nullptr, FILE_BEGIN);
    SetEndOfFile(File->Handle);
    for (DWORD Sector : {512u, 2048u, 4096u}) {
        check(read_pass(File, Buffer, Sector) == 5000000 / ChunkBytes,
              std::to_string(Sector) + "-byte sectors: a file cut short fails at chunk 158");
        const Failure *Seen = last_failure();
        check(Seen != nullptr && Seen->Error == 0 &&
                  Seen->Offset == 5000000 / ChunkBytes * ChunkBytes &&
                  Seen->Got == 5000000 % ChunkBytes && Seen->Wanted == ChunkBytes,
              std::to_string(Sector) + "-byte sectors: the short chunk's offset and what came");
    }

    close_file(File);
    delete_file(Name.c_str());
    check(GetFileAttributesA(Name.c_str()) == INVALID_FILE_ATTRIBUTES, "the file is deleted");
    RemoveDirectoryA(Dir.c_str());
    free_block(Buffer);
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
