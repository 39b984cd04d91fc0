// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What kind of drive holds the test file on Windows: by the letter typed before the file is
// open, for the notice, and by the open file's own volume for the passes.

#include "platform/win32/test_file.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>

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
bool under_wine()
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

// The open file's volume says it is a network's (FILE_REMOTE_DEVICE), as a redirector's does.
static bool on_remote_device(HANDLE Handle)
{
    struct DeviceInformation {
        ULONG DeviceType;
        ULONG Characteristics;
    };
    using Query = LONG(WINAPI *)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
    HMODULE Ntdll = GetModuleHandleA("ntdll.dll");
    auto Ask = Ntdll == nullptr ? nullptr
                                : reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
                                      GetProcAddress(Ntdll, "NtQueryVolumeInformationFile")));
    IO_STATUS_BLOCK Status = {};
    DeviceInformation Device = {};
    const int FileFsDeviceInformation = 4;
    const ULONG RemoteDevice = 0x10;  // FILE_REMOTE_DEVICE
    return Ask != nullptr &&
           Ask(Handle, &Status, &Device, sizeof Device, FileFsDeviceInformation) >= 0 &&
           (Device.Characteristics & RemoteDevice) != 0;
}

unsigned drive_of_handle(HANDLE Handle, const char *Name)
{
    VolumeSeen Seen;
    Seen.LetterType = drive_type(Name);
    wchar_t Path[PathChars], Volume[PathChars];
    if (final_path(Handle, VOLUME_NAME_NT, Path))
        Seen.UnderMup = under_mup(Path);
    Seen.RemoteDevice = on_remote_device(Handle);
    if (final_path(Handle, VOLUME_NAME_DOS, Path)) {
        // GetDriveType takes the volume's root as a drive's ("D:\\"), without the \\?\ prefix.
        const wchar_t *From = Path;
        if (std::wcsncmp(From, L"\\\\?\\", 4) == 0 && From[4] != L'\0' && From[5] == L':')
            From += 4;
        if (GetVolumePathNameW(From, Volume, PathChars))
            Seen.VolumeType = GetDriveTypeW(Volume);
    }
    return drive_of_file(Seen);
}
