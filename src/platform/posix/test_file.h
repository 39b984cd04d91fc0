// The open test file: made and read by file.cpp, each pass started and judged by pass.cpp.
#pragma once

#include <cstddef>

#include <sys/types.h>

// How the run sees whether a pass came from storage: the process's own storage reads, the
// sectors read from a device (a FUSE disk's, or the file's own where /proc is missing), or
// nothing that can tell.
enum class Counter { ProcessReads, DeviceSectors, None };

struct TestFile {
    int Fd = -1;
    const char *Path = nullptr;  // its name here, for opening it again past the page cache
    off_t Position = 0;          // where the next read starts

    int Direct = -1;             // the same file opened past the page cache, once needed
    bool DirectRefused = false;  // the file system refused a direct read: none again this run
    bool ReadingDirect = false;  // this pass reads past the page cache
    unsigned Align = 0;          // direct reads take offsets and lengths on this boundary
    unsigned MemoryAlign = 0;    // and memory on this one
    char *Span = nullptr;        // the aligned blocks that hold a chunk, for direct reads
    std::size_t SpanBytes = 0;

    bool Counting = false;  // how passes are judged is chosen, at the first pass
    int Device = -1;        // the block device a FUSE disk reads, or -1
    Counter Counts = Counter::None;
    dev_t CountedDevice = 0;     // the device whose sectors are counted
    long long StoredBytes = 0;   // what the file takes on the device
    long long PassStart = -1;    // the counter when the pass began, or -1
    long long PassBytes = 0;     // bytes this pass has read so far
    bool PassMayCount = false;   // decided at the start of the pass
    bool LastFellShort = false;  // the last pass did not all come from storage
    unsigned long Whole = 0;     // whole passes so far
    unsigned long FromDisk = 0;  // and of them, those that came from storage
};

// Opens the file past the page cache, if it is not yet, for this and later passes; false
// where that cannot be done (the file system refuses, the name leads elsewhere, no memory).
bool read_past_cache(TestFile *File);
