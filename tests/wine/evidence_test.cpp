// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A failing read looked at again on Windows: the chunk read again past the file cache, as
// Windows itself reads it (Wine's own host cache is set aside here), a bad sector found by
// reading again, and where on its volume a byte of the file lies. The program's own platform
// files are built in, with their reads seen on their way to the system.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

ULONGLONG BadOffset = ~0ULL;  // a sector whose every read fails, or none
unsigned long Reads = 0;

BOOL WINAPI recorded_ReadFile(HANDLE File, LPVOID Buffer, DWORD Length, LPDWORD Got,
                              LPOVERLAPPED At);

}  // namespace

#define ReadFile recorded_ReadFile
#include "platform/win32/evidence.cpp"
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
    ++Reads;
    ULONGLONG Offset =
        At != nullptr ? (static_cast<ULONGLONG>(At->OffsetHigh) << 32) | At->Offset : 0;
    if (Offset <= BadOffset && BadOffset < Offset + Length) {
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return ReadFile(File, Buffer, Length, Got, At);
}

int Failures = 0;

void check(bool Ok, const std::string &What)
{
    std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
    if (!Ok)
        ++Failures;
}

}  // namespace

int main()
{
    char Temp[MAX_PATH];
    GetTempPathA(MAX_PATH, Temp);
    std::string Dir =
        std::string(Temp) + "crossrun-evidence-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(Dir.c_str(), nullptr);
    std::string Name = Dir + "\\CROSSRUN.TMP";
    auto *Buffer = static_cast<std::uint16_t *>(alloc_block(ChunkBytes));
    auto *Again = static_cast<std::uint16_t *>(alloc_block(ChunkBytes));
    TestFile *File = open_file(Name.c_str());
    check(File != nullptr, "the test file opens");
    if (File == nullptr)
        return 1;
    FillPattern(Buffer);
    for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk)
        write_item(File, Buffer, ChunkBytes);
    flush_file(File);

    // Under Wine the host's page cache answers: nothing reads past it, and no sector is named.
    check(File->HostMayAnswer, "the run knows it is under Wine");
    int Error = -1;
    check(read_again(File, 5 * 31744LL, Again, ChunkBytes, &Error) == ReadAgain::NoPastCache &&
              Error == 0 && sector_bytes(File) == 0,
          "under Wine nothing reads past the cache, and no sector is named");

    // As on Windows: the chunk read again, in between the reads of a pass, changes none of them.
    File->HostMayAnswer = false;
    check(sector_bytes(File) == File->Sector && File->Sector >= 512,
          "a read error is narrowed to the volume's sector, " + std::to_string(File->Sector));
    start_pass(File);
    bool Passed = true;
    for (unsigned Chunk = 0; Chunk < 40; ++Chunk)
        Passed = Passed && read_item(File, Buffer, ChunkBytes) && ChunkHoldsPattern(Buffer);
    unsigned long Before = Reads;
    std::memset(Again, 0, ChunkBytes);
    ReadAgain How = read_again(File, 37 * 31744LL, Again, ChunkBytes, &Error);
    check(How == ReadAgain::Read && Error == 0 && ChunkHoldsPattern(Again) && Reads == Before + 1,
          "a chunk read again past the cache, in one request, comes back right");
    for (unsigned Chunk = 40; Chunk < ChunkCount; ++Chunk)
        Passed = Passed && read_item(File, Buffer, ChunkBytes) && ChunkHoldsPattern(Buffer);
    check(Passed && last_failure() == nullptr, "the pass around it reads right, nothing failed");

    // A bad sector: a read that holds it fails with the system's error, the sector before reads.
    BadOffset = 100 * 31744ULL + 2048;
    How = read_again(File, 100 * 31744LL, Again, ChunkBytes, &Error);
    check(How == ReadAgain::Failed && Error == ERROR_CRC, "a chunk that holds a bad sector fails");
    How = read_again(File, static_cast<long long>(BadOffset) - 512, Again, 512, &Error);
    check(How == ReadAgain::Read, "the sector before it reads");
    How = read_again(File, static_cast<long long>(BadOffset), Again, 512, &Error);
    check(How == ReadAgain::Failed && Error == ERROR_CRC, "the bad sector fails by itself");
    check(last_failure() == nullptr, "reading again leaves the run's failure as it was");
    BadOffset = ~0ULL;

    // A read again past the file's end came back short: failed, with no error of the system.
    How = read_again(File, 7618560 - 1024, Again, 2048, &Error);
    check(How == ReadAgain::Failed && Error == 0, "a read past the file's end fails short");

    // Where the file lies: the volume's device always; its offset where the file system says.
    DeviceSpot Spot = device_spot(File, 3000000);
    check(Spot.Device[0] != '\0' && std::strstr(Spot.Device, "crossrun-evidence") == nullptr,
          std::string("the volume is named, and not the folder: ") + Spot.Device);
    check(!Spot.Mapped || (Spot.Offset >= 0 && Spot.Offset % 512 == 3000000 % 512),
          Spot.Mapped
              ? "byte 3000000 lies at byte " + std::to_string(Spot.Offset) + " of the volume"
              : std::string("the file system does not say where on it"));

    close_file(File);
    delete_file(Name.c_str());
    RemoveDirectoryA(Dir.c_str());
    free_block(Buffer);
    free_block(Again);
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
