// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A failing read looked at again on Windows: the test file read again past the file cache
// through the run's own unbuffered handle, where on its disk a byte of it lies (the file
// system's retrieval pointers and the volume's disk extents), whether standard error is apart
// from the screen, and the wall clock.

#include "platform/platform.h"
#include "platform/win32/rules.h"
#include "platform/win32/test_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

bool errors_apart_from_screen()
{
    HANDLE Errors = GetStdHandle(STD_ERROR_HANDLE), Output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (Errors == INVALID_HANDLE_VALUE || Errors == nullptr)
        return false;
    DWORD Type = GetFileType(Errors), Mode;
    if (Type == FILE_TYPE_CHAR || GetConsoleMode(Errors, &Mode))
        return false;  // a console, or a device such as NUL or a serial line
    if (Output == INVALID_HANDLE_VALUE || Output == nullptr || GetFileType(Output) != Type)
        return true;
    // Two files are one where their volume and index agree. Two pipes cannot be told apart
    // surely (under Wine each handle is an object of its own even for one pipe): they wait.
    BY_HANDLE_FILE_INFORMATION A, B;
    return Type == FILE_TYPE_DISK && GetFileInformationByHandle(Errors, &A) &&
           GetFileInformationByHandle(Output, &B) &&
           (A.dwVolumeSerialNumber != B.dwVolumeSerialNumber ||
            A.nFileIndexHigh != B.nFileIndexHigh || A.nFileIndexLow != B.nFileIndexLow);
}

ReadAgain read_again(TestFile *File, long long Offset, void *Data, std::size_t Bytes, int *Error)
{
    *Error = 0;
    std::memset(Data, NoDataByte, Bytes);
    // Under Wine the host's page cache answers every read: nothing passes it.
    if (File->HostMayAnswer || Offset < 0)
        return ReadAgain::NoPastCache;
    SectorSpan Span = sectors_holding(static_cast<unsigned long long>(Offset),
                                      static_cast<unsigned long>(Bytes), File->Sector);
    auto *Block = static_cast<char *>(
        VirtualAlloc(nullptr, Span.Length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (Block == nullptr)
        return ReadAgain::NoPastCache;
    Failure Seen;
    long long Got = read_sectors(File, Block, Span, &Seen);
    std::memcpy(Data, Block + Span.Skip, Bytes);
    VirtualFree(Block, 0, MEM_RELEASE);
    if (Got < 0) {
        *Error = Seen.Error;
        return ReadAgain::Failed;
    }
    return Got < static_cast<long long>(Span.Skip + Bytes) ? ReadAgain::Failed : ReadAgain::Read;
}

unsigned sector_bytes(TestFile *File)
{
    return File->HostMayAnswer ? 0 : File->Sector;
}

// The volume that holds the open file Handle, as the system names it ("\Device\HarddiskVolume3")
// into Name and as it can be opened ("\\?\Volume{...}", or "" where it has no such name) into
// Open; false where it does not say. Each is the file's final path so named, less its path
// within the volume.
static bool volume_of(HANDLE Handle, char *Name, std::size_t NameBytes, wchar_t *Open,
                      std::size_t OpenChars)
{
    wchar_t Within[1024], Path[1024];
    DWORD Length = GetFinalPathNameByHandleW(Handle, Within, 1024, VOLUME_NAME_NONE);
    if (Length == 0 || Length >= 1024)
        return false;
    Length = GetFinalPathNameByHandleW(Handle, Path, 1024, VOLUME_NAME_NT);
    std::size_t Tail = std::wcslen(Within);
    if (Length == 0 || Length >= 1024 || Length <= Tail ||
        std::wcscmp(Path + Length - Tail, Within) != 0)
        return false;
    Path[Length - Tail] = L'\0';
    if (WideCharToMultiByte(CP_UTF8, 0, Path, -1, Name, static_cast<int>(NameBytes), nullptr,
                            nullptr) == 0)
        return false;
    Open[0] = L'\0';
    Length = GetFinalPathNameByHandleW(Handle, Path, 1024, VOLUME_NAME_GUID);
    if (Length > Tail && Length < 1024 && Length - Tail < OpenChars &&
        std::wcscmp(Path + Length - Tail, Within) == 0) {
        std::wmemcpy(Open, Path, Length - Tail);
        Open[Length - Tail] = L'\0';
    }
    return true;
}

static DeviceSpot device_spot(TestFile *File, long long Offset)
{
    DeviceSpot Spot;
    wchar_t Volume[512];
    if (!volume_of(File->Handle, Spot.Device, sizeof Spot.Device, Volume, 512) ||
        Volume[0] == L'\0')
        return Spot;
    // The cluster size, and where the file area begins in the volume (past a FAT's tables).
    wchar_t Root[520];
    std::swprintf(Root, 520, L"%ls\\", Volume);
    DWORD SectorsPerCluster, BytesPerSector, Free, Total;
    if (!GetDiskFreeSpaceW(Root, &SectorsPerCluster, &BytesPerSector, &Free, &Total))
        return Spot;
    long long Cluster = static_cast<long long>(SectorsPerCluster) * BytesPerSector;
    HANDLE Device = CreateFileW(Volume, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (Device == INVALID_HANDLE_VALUE)
        return Spot;
    DWORD Got = 0;
    RETRIEVAL_POINTER_BASE Base = {};
    long long FileArea = 0;  // NTFS counts clusters from the volume's start
    if (DeviceIoControl(Device, FSCTL_GET_RETRIEVAL_POINTER_BASE, nullptr, 0, &Base, sizeof Base,
                        &Got, nullptr))
        FileArea = Base.FileAreaOffset.QuadPart * BytesPerSector;
    STARTING_VCN_INPUT_BUFFER From = {};
    From.StartingVcn.QuadPart = Cluster > 0 ? Offset / Cluster : 0;
    RETRIEVAL_POINTERS_BUFFER Map = {};
    bool Mapped = DeviceIoControl(File->Handle, FSCTL_GET_RETRIEVAL_POINTERS, &From, sizeof From,
                                  &Map, sizeof Map, &Got, nullptr) ||
                  GetLastError() == ERROR_MORE_DATA;
    if (Mapped && Map.ExtentCount > 0) {
        Spot.Offset =
            volume_offset(Offset, Cluster, Map.StartingVcn.QuadPart,
                          Map.Extents[0].NextVcn.QuadPart, Map.Extents[0].Lcn.QuadPart, FileArea);
        Spot.Mapped = Spot.Offset >= 0;
    }
    // A volume on one extent of one disk: the byte's place on the whole disk too.
    VOLUME_DISK_EXTENTS Extents = {};
    if (Spot.Mapped &&
        DeviceIoControl(Device, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &Extents,
                        sizeof Extents, &Got, nullptr) &&
        Extents.NumberOfDiskExtents == 1) {
        Spot.DiskOffset = disk_offset(Spot.Offset, Extents.Extents[0].StartingOffset.QuadPart,
                                      Extents.Extents[0].ExtentLength.QuadPart);
        if (Spot.DiskOffset >= 0)
            std::snprintf(Spot.Disk, sizeof Spot.Disk, "\\\\.\\PhysicalDrive%lu",
                          static_cast<unsigned long>(Extents.Extents[0].DiskNumber));
    }
    CloseHandle(Device);
    return Spot;
}
void wall_clock(char *Text, std::size_t Bytes)
{
    SYSTEMTIME Local;
    GetLocalTime(&Local);
    // The bias is minutes west of UTC, standard or daylight as the zone stands now.
    TIME_ZONE_INFORMATION Zone;
    DWORD Which = GetTimeZoneInformation(&Zone);
    long West = Zone.Bias + (Which == TIME_ZONE_ID_DAYLIGHT   ? Zone.DaylightBias
                             : Which == TIME_ZONE_ID_STANDARD ? Zone.StandardBias
                                                              : 0);
    long East = -West;
    char Sign = East < 0 ? '-' : '+';
    if (East < 0)
        East = -East;
    std::snprintf(Text, Bytes, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", Local.wYear,
                  Local.wMonth, Local.wDay, Local.wHour, Local.wMinute, Local.wSecond, Sign,
                  East / 60, East % 60);
}

DevicePath device_path(TestFile *File, long long Offset)
{
    DevicePath Path;
    Path.Layers[0] = device_spot(File, Offset);
    Path.Count = Path.Layers[0].Device[0] != '\0' ? 1 : 0;
    return Path;
}

Place read_again_place(TestFile *, Beneath *Under)
{
    // An unbuffered read is Windows' own promise to pass its cache; the Wine host's is told apart.
    *Under = Beneath::Nothing;
    return Place::Disk;
}

namespace {
struct Timed {
    void (*Work)(void *);
    void *Data;
};

DWORD WINAPI timed_work(void *Started)
{
    auto *Job = static_cast<Timed *>(Started);
    Job->Work(Job->Data);
    std::free(Job);
    return 0;
}
}  // namespace

bool within_deadline(void (*Work)(void *), void *Data, double Seconds)
{
    auto *Job = static_cast<Timed *>(std::malloc(sizeof(Timed)));
    if (Job == nullptr) {
        Work(Data);
        return true;
    }
    Job->Work = Work;
    Job->Data = Data;
    HANDLE Thread = CreateThread(nullptr, 0, timed_work, Job, 0, nullptr);
    if (Thread == nullptr) {
        std::free(Job);
        Work(Data);
        return true;
    }
    bool InTime = WaitForSingleObject(Thread, static_cast<DWORD>(Seconds * 1000)) == WAIT_OBJECT_0;
    CloseHandle(Thread);
    return InTime;
}

bool names_another_directory(const char *)
{
    return false;  // the argument is a drive letter, whatever follows it
}
