// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The test file is used only where the final path of its handle is the name's own place. On
// volumes whose drivers give them no drive letter (RAM disks, image mounters) the system
// cannot name the final path with a drive letter; a file the run made and then refused must
// not be left behind. The platform file is run here with the system's answers changed.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

enum class Volume { Lettered, WithoutLetter, Unregistered, Unnamed };
Volume Seen = Volume::Lettered;

DWORD WINAPI seamed_GetFinalPathNameByHandleW(HANDLE Handle, LPWSTR Path, DWORD Chars, DWORD Flags);

}  // namespace

// The program's own platform file, with its final paths seen on their way from the system.
#define GetFinalPathNameByHandleW seamed_GetFinalPathNameByHandleW
#include "platform/win32/file.cpp"
#include "platform/win32/own_file.cpp"
#include "platform/win32/drive.cpp"
#include "platform/win32/delete.cpp"
#undef GetFinalPathNameByHandleW

namespace {

// A volume without a drive letter has no DOS name; one the mount manager has not registered
// has no device name; an unnamed one has no final path at all.
DWORD WINAPI seamed_GetFinalPathNameByHandleW(HANDLE Handle, LPWSTR Path, DWORD Chars, DWORD Flags)
{
    const DWORD VolumeNames = VOLUME_NAME_NT | VOLUME_NAME_GUID | VOLUME_NAME_NONE;
    if (Seen == Volume::Unnamed || (Seen == Volume::WithoutLetter && (Flags & VolumeNames) == 0) ||
        (Seen == Volume::Unregistered && (Flags & VOLUME_NAME_NT) != 0)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return GetFinalPathNameByHandleW(Handle, Path, Chars, Flags);
}

int Failures = 0;

void check(bool Ok, const std::string &What)
{
    std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
    if (!Ok)
        ++Failures;
}

bool exists(const std::string &Name)
{
    return GetFileAttributesA(Name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main()
{
    char Temp[MAX_PATH];
    GetTempPathA(MAX_PATH, Temp);
    std::string Dir = std::string(Temp) + "crossrun-paths-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(Dir.c_str(), nullptr);
    std::string Name = Dir + "\\CROSSRUN.TMP";

    Seen = Volume::WithoutLetter;
    TestFile *File = open_file(Name.c_str());
    check(File != nullptr, "a volume without a drive letter: the test file opens");
    if (File != nullptr)
        close_file(File);
    delete_file(Name.c_str());
    check(!exists(Name), "a volume without a drive letter: the file is deleted at the end");

    Seen = Volume::Unregistered;
    File = open_file(Name.c_str());
    check(File != nullptr, "a drive not registered yet: the test file opens");
    if (File != nullptr)
        close_file(File);
    delete_file(Name.c_str());
    check(!exists(Name), "a drive not registered yet: the file is deleted at the end");

    Opened = false;  // as in a run that has opened nothing yet
    Seen = Volume::Unnamed;
    check(open_file(Name.c_str()) == nullptr, "a file whose place cannot be told is refused");
    check(!exists(Name), "the file the run made and refused is not left behind");

    HANDLE Leftover = CreateFileA(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD Wrote = 0;
    WriteFile(Leftover, "mine", 4, &Wrote, nullptr);
    CloseHandle(Leftover);
    check(open_file(Name.c_str()) == nullptr, "a leftover whose place cannot be told is refused");
    check(exists(Name), "a refused leftover the run did not make stays");

    Seen = Volume::Lettered;
    DeleteFileA(Name.c_str());
    RemoveDirectoryA(Dir.c_str());
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
