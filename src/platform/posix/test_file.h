// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The open test file: made and read by file.cpp, each pass started and judged by pass.cpp.
#pragma once

#include <cstddef>

#include <sys/types.h>

#include "pass_rules.h"
#include "pattern.h"

// A pass reads in windows of chunks, each past the page cache or through it; past it, a
// window is one request for the aligned blocks that hold it. 32 chunks are 248 pages of 4 KiB.
inline constexpr unsigned WindowChunks = 32;
inline constexpr unsigned WindowCount = (ChunkCount + WindowChunks - 1) / WindowChunks;
inline constexpr long long WindowSpan = static_cast<long long>(WindowChunks) * ChunkBytes;

// The passes so far, as pass.cpp sees them; no other code writes them.
struct PassState {
    bool Chosen = false;  // how passes are judged is chosen at the first pass
    Counter Counts = Counter::None;
    // What beneath its file system put its reads in memory or behind a cache.
    Beneath Under = Beneath::Nothing;
    Place Where = Place::Disk;  // where its reads come from, as the run can tell
    int Device = -1;            // the block device a FUSE disk reads, or -1
    pid_t Daemon = -1;          // the FUSE disk's daemon, whose storage reads are counted
    long long StoredBytes = 0;  // what the file takes on the device
    bool Started = false;       // a pass is under way
    PassStart Start;            // what the kernel answered as it began, of the whole file
    long long CachedThere = 0;  // pages cached, as it began, in the windows read through the cache
    long long CounterAtStart = -1;
    long long FaultsAtStart = -1;           // the run's major faults as it began, or -1
    long long PerWindow[WindowCount] = {};  // pages cached in each window as it began, or -1
    long long Opens = 0;            // other programs' opens of the file seen so far, or -1 (unseen)
    long long OpensAtStart = 0;     // and as it began
    long long HeldDuringLast = 0;   // other programs that held it during the pass last judged
    long long EvictedAtStart = -1;  // the file's evicted pages as it began
    long long DeviceCachedAtStart = -1;   // the FUSE disk device's pages cached as it began
    long long DeviceEvictedAtStart = -1;  // and evicted
    unsigned long Whole = 0;              // whole passes so far
    unsigned long FromDisk = 0;           // and of them, those storage served
    unsigned long FromMemory = 0;         // and those seen to come from memory in part
    long long DiskBytes = 0;              // what storage served the counted passes
    unsigned long FirstUncounted = 0;     // the first whole pass that did not count, from 1
    Uncounted WhyUncounted = Uncounted::None;
};

struct TestFile {
    int Fd = -1;
    int Watch = -1;              // tells of other programs' opens of it, or -1 (inotify)
    const char *Path = nullptr;  // its name here, for a look again at a failure
    off_t Position = 0;          // where the next chunk starts
    off_t Written = 0;           // what the write phase has written so far

    bool DirectOn = false;             // Fd reads past the page cache now (O_DIRECT)
    bool DirectRefused = false;        // no direct reads this run: refused, or no way made for them
    bool PastCache[WindowCount] = {};  // which windows of this pass are read past the cache
    unsigned Align = 0;                // direct reads take offsets and lengths on this boundary
    unsigned MemoryAlign = 0;          // and memory on this one
    char *Window = nullptr;            // aligned memory for a window of chunks
    std::size_t WindowBytes = 0;
    off_t WindowStart = 0;       // the file's bytes the window holds: from here
    std::size_t WindowHeld = 0;  // this many

    PassState Pass;
};

// The boundaries direct reads need, for offsets in the file and for memory.
struct Alignment {
    unsigned Offset = 4096;
    unsigned Memory = 4096;
};

// The boundaries direct reads of the open file Fd need into Align: the file system's own where
// it tells them, else the device's logical block size, else 4,096, which every common size
// divides. False where the file system takes no direct I/O.
bool direct_alignment(int Fd, Alignment &Align);

// Sets the position to offset 0 and reads each window of the pass past the page cache where
// PastCache says so and the file system allows it, else through it.
void rewind_file(TestFile *File, const bool PastCache[WindowCount]);
