// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The open test file on Windows: made and read by file.cpp, looked at again by evidence.cpp.
#pragma once

#include "platform/platform.h"
#include "platform/win32/rules.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

struct TestFile {
    HANDLE Handle = INVALID_HANDLE_VALUE;  // written through the file cache, then put on the device
    HANDLE Unbuffered =
        INVALID_HANDLE_VALUE;  // read past the file cache, from the device on every pass
    DWORD Sector = 0;        // unbuffered reads are whole sectors, at sector offsets and addresses
    LONGLONG Position = 0;   // where the next read starts
    LONGLONG Written = 0;    // what the write phase has written so far
    char *Window = nullptr;  // sector-aligned memory for one window's request
    char *Span = nullptr;    // and for one chunk's, where a window is read chunk by chunk
    DWORD WindowRoom = 0, SpanRoom = 0;
    int Held = -1;               // the window of this pass the memory holds, or -1
    DWORD HeldBytes = 0;         // how many of its bytes, from its first, were read right
    Failure Stop;                // why no more of it was, where a read failed (Call set)
    Place Where = Place::Disk;   // what the drive's passes can show
    bool HostMayAnswer = false;  // under Wine, whose host's page cache may answer every read
    unsigned long Whole = 0;     // whole passes read so far
    unsigned long FromDisk = 0;  // and of them, those on a drive whose unbuffered reads count
};

// Reads the whole sectors of Span into Into past the file cache, filled first with NoDataByte so
// that a transfer that never lands leaves nothing to be checked, going on after a transfer of
// whole sectors cut short. Returns the bytes that came, or -1 with the failed read in *Failed.
long long read_sectors(TestFile *File, char *Into, const SectorSpan &Span, Failure *Failed);

// The longest path the checks of the file's place take, in UTF-16 units.
inline constexpr DWORD PathChars = 1024;

// own_file.cpp: whether a handle is the test file as the run may use it.
// The whole final path of an open handle, normalized, with its volume named as Volume asks
// (VOLUME_NAME_NT or VOLUME_NAME_DOS), or false.
bool final_path(HANDLE Handle, DWORD Volume, wchar_t *Path);
bool same_file(const BY_HANDLE_FILE_INFORMATION &A, const BY_HANDLE_FILE_INFORMATION &B);
// True when Handle, opened by Name, is a regular file with this one name in its own place.
bool plain_file_of_its_own(HANDLE Handle, const char *Name, BY_HANDLE_FILE_INFORMATION *Info);
// Why a handle that is no plain file of its own was refused.
Refusal refusal_of(HANDLE Handle, const char *Name);

// drive.cpp: the drive's type, by the open file's own volume (and the letter typed).
unsigned drive_of_handle(HANDLE Handle, const char *Name);
// True under Wine, which reads an unbuffered handle through the host's page cache.
bool under_wine();

// delete.cpp: the file this run opened, so that the clean-up deletes that file and no other,
// and the run's own handle marked to delete it as it closes.
extern bool Opened;
extern BY_HANDLE_FILE_INFORMATION OpenedInfo;
extern TestFile *HeldFile;  // the open test file, for the handler of Ctrl-C
// Marks the file open as Handle for deleting when its last handle closes.
bool delete_through(HANDLE Handle);
// From the verify phase on: the file goes with the run's handle, however the process ends.
void delete_when_closed(TestFile *File);
// Clears that mark, where the file is to stay (Ctrl-C, Ctrl-Break, a crash).
void keep_test_file();
// Called as the run's handles close: whether the system deletes the file then.
void closing_test_file();
