// Every pass reads the disk past the Windows file cache, which takes whole sectors at sector
// offsets into sector-aligned memory. A chunk of 31,744 bytes is whole sectors only where
// sectors are 512 bytes, so on 2,048- and 4,096-byte sectors the platform file reads the span
// of sectors that holds each chunk and copies the chunk out. Wine reports 512-byte sectors
// and enforces none of the rules, so the reading code is run here with each sector size, and
// every read request it makes is checked.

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
// only in its first half: a DMA transfer lost or sent elsewhere.
enum class Transfer { Whole, Lost, HalfLost };
Transfer Reads = Transfer::Whole;

BOOL WINAPI recorded_ReadFile(HANDLE File, LPVOID Buffer, DWORD Length, LPDWORD Got,
                              LPOVERLAPPED At);

}  // namespace

// The program's own platform file, with its reads seen on their way to the system.
#define ReadFile recorded_ReadFile
#include "platform/win32/file.cpp"
#undef ReadFile

#include "pattern.h"

namespace {

BOOL WINAPI recorded_ReadFile(HANDLE File, LPVOID Buffer, DWORD Length, LPDWORD Got,
                              LPOVERLAPPED At)
{
    if (At != nullptr)
        Requests.push_back({(static_cast<ULONGLONG>(At->OffsetHigh) << 32) | At->Offset, Length,
                            reinterpret_cast<UINT_PTR>(Buffer)});
    if (Reads == Transfer::Whole)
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

// Reads one pass with Sector-byte sectors; returns the chunk that failed, or ChunkCount.
unsigned read_pass(TestFile *File, std::uint16_t *Buffer, DWORD Sector)
{
    start_pass(File);
    Requests.clear();
    for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk) {
        std::memset(Buffer, 0xAA, ChunkBytes);
        if (!read_chunk(File, Buffer, ChunkBytes, Sector) || !ChunkHoldsPattern(Buffer))
            return Chunk;
    }
    return ChunkCount;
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
        check(Requests.size() == ChunkCount, Size + "one read request per chunk");
        bool Aligned = true;
        ULONGLONG Bytes = 0;
        for (const Request &Read : Requests) {
            Aligned = Aligned && Read.Offset % Sector == 0 && Read.Length % Sector == 0 &&
                      Read.Buffer % Sector == 0;
            Bytes += Read.Length;
        }
        check(Aligned, Size + "every request's offset, length and buffer on a sector boundary");
        double PerFile = static_cast<double>(Bytes) / static_cast<double>(TestFileBytes);
        char Figure[64];
        std::snprintf(Figure, sizeof Figure, "%.3f", PerFile);
        check(PerFile <= 1.17, Size + "the device reads " + Figure + " times the file a pass");
        if (Sector == 512)
            check(!Requests.empty() && Requests[0].Buffer == reinterpret_cast<UINT_PTR>(Buffer),
                  Size + "whole sectors go straight into the test buffer");
    }

    // Lost transfers, with the buffer and the span still holding what the last reads left.
    for (Transfer Lost : {Transfer::Lost, Transfer::HalfLost})
        for (DWORD Sector : {512u, 2048u, 4096u}) {
            start_pass(File);
            Reads = Transfer::Whole;
            read_chunk(File, Buffer, ChunkBytes, Sector);
            Reads = Lost;
            bool Passed =
                read_chunk(File, Buffer, ChunkBytes, Sector) && ChunkHoldsPattern(Buffer);
            Reads = Transfer::Whole;
            check(!Passed,
                  std::to_string(Sector) + "-byte sectors: a read that reports success but " +
                      (Lost == Transfer::Lost ? "delivers nothing" : "delivers half") + " fails");
        }

    // A file another program has cut short fails at its first short chunk, on every size.
    LARGE_INTEGER Cut;
    Cut.QuadPart = 5000000;
    SetFilePointerEx(File->Handle, Cut, nullptr, FILE_BEGIN);
    SetEndOfFile(File->Handle);
    for (DWORD Sector : {512u, 2048u, 4096u})
        check(read_pass(File, Buffer, Sector) == 5000000 / ChunkBytes,
              std::to_string(Sector) + "-byte sectors: a file cut short fails at chunk 157");

    close_file(File);
    delete_file(Name.c_str());
    check(GetFileAttributesA(Name.c_str()) == INVALID_FILE_ATTRIBUTES, "the file is deleted");
    RemoveDirectoryA(Dir.c_str());
    free_block(Buffer);
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
