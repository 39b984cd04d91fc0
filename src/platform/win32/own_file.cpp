// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Whether an open handle is the test file as the run may use it: a plain file with one name,
// no link or reparse point on the way, in the very place its name says.

#include "platform/win32/test_file.h"

#include <string>

bool same_file(const BY_HANDLE_FILE_INFORMATION &A, const BY_HANDLE_FILE_INFORMATION &B)
{
    return A.dwVolumeSerialNumber == B.dwVolumeSerialNumber &&
           A.nFileIndexHigh == B.nFileIndexHigh && A.nFileIndexLow == B.nFileIndexLow;
}

// The whole final path of an open handle, normalized, with its volume named as Volume asks
// (VOLUME_NAME_NT or VOLUME_NAME_DOS), or false.
bool final_path(HANDLE Handle, DWORD Volume, wchar_t *Path)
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
bool plain_file_of_its_own(HANDLE Handle, const char *Name, BY_HANDLE_FILE_INFORMATION *Info)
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

// Why a handle that is no plain file of its own was refused.
Refusal refusal_of(HANDLE Handle, const char *Name)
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
