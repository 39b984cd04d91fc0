// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The test file's delete on Windows: at the end of the run through a handle that is checked
// to be this very file, and from the verify phase on kept ready on the run's own handle, so
// that the file goes however the process ends (its console closed, killed outright), except
// where it is to stay (Ctrl-C, a crash).

#include "platform/win32/test_file.h"

bool Opened = false;
BY_HANDLE_FILE_INFORMATION OpenedInfo;
TestFile *HeldFile = nullptr;

// Whether the run's own handle is marked to delete the file as it closes.
static volatile LONG DeleteOnClose = 0;
// The mark is asked for once: a handle opened without delete access never takes it.
static bool Asked = false;
static bool WasMarked = false;  // it was when the handle closed

bool delete_through(HANDLE Handle)
{
    FILE_DISPOSITION_INFO Disposition = {TRUE};
    return SetFileInformationByHandle(Handle, FileDispositionInfo, &Disposition,
                                      sizeof Disposition) != 0;
}

void delete_when_closed(TestFile *File)
{
    if (Asked)
        return;
    Asked = true;
    if (delete_through(File->Handle))
        InterlockedExchange(&DeleteOnClose, 1);
}

void keep_test_file()
{
    // The handler of Ctrl-C runs beside the run: only one of the two clears the mark.
    if (InterlockedExchange(&DeleteOnClose, 0) == 0 || HeldFile == nullptr)
        return;
    FILE_DISPOSITION_INFO Disposition = {FALSE};
    SetFileInformationByHandle(HeldFile->Handle, FileDispositionInfo, &Disposition,
                               sizeof Disposition);
}

void closing_test_file()
{
    WasMarked = DeleteOnClose != 0;
    HeldFile = nullptr;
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
    if (Handle == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        // Gone already; or another run's, not this one's to delete; or marked by this run and
        // waiting only for another program that shares its delete to let go.
        if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || !Opened ||
            (WasMarked && Error == ERROR_ACCESS_DENIED))
            return 0;
        return static_cast<int>(Error);
    }
    // A read-only leftover is its owner's to keep, even where the system lets the run open it.
    BY_HANDLE_FILE_INFORMATION Info;
    DWORD Error = 0;
    if (plain_file_of_its_own(Handle, Name, &Info) && (!Opened || same_file(Info, OpenedInfo)) &&
        (Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && !delete_through(Handle))
        Error = GetLastError();
    CloseHandle(Handle);
    return static_cast<int>(Error);
}
