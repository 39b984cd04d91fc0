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
