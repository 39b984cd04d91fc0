// How a pass reads and whether it counts as read from the disk, decided from what the kernel
// answered about it; pass.cpp asks the kernel, these rules only decide.
#pragma once

#include "platform/platform.h"

// How the run sees what storage served it: its own storage reads, counted by the kernel for
// this process; a FUSE disk's daemon's storage reads; or nothing that can tell.
enum class Counter { ProcessReads, DaemonReads, None };

// What the kernel answered at the start of a pass, once the file's pages were dropped, for
// the whole file or for one window of it.
struct PassStart {
    Counter Counts = Counter::None;
    long long Cached = -1;       // pages of it still cached, or -1 where it cannot tell
    bool EvictionsSeen = false;  // the kernel tells of pages evicted from the file (cachestat)
    bool OthersRead = false;     // pages of the file were cached by the end of a direct pass
    bool LastFellShort = false;  // the last whole pass did not count as read from the disk
    bool DirectRefused = false;  // the file system takes no direct reads
};

// What the kernel answered at the end of a pass, or of the part of it read so far.
struct PassEnd {
    bool ThroughCache = false;     // some of it was read through the page cache
    bool NoOtherWay = false;       // the file system took no direct reads for it
    long long CachedThere = -1;    // pages cached where it was, when the pass began, or -1
    long long Expected = 0;        // what storage must have served for it: its bytes on the device
    long long Counted = -1;        // what the counter grew by meanwhile, or -1 where it could not tell
    long long CachedAtStart = -1;  // pages of the whole file cached when it began, or -1
    long long CachedAtEnd = -1;    // and when it ended
    long long Evicted = -1;        // pages of the file evicted during it, or -1 where unknown
    // A FUSE disk: pages of its device cached when the pass began, bytes of it cached clean
    // (read, not written) when it ended, and pages of it evicted meanwhile; -1 where unknown.
    long long DeviceCachedAtStart = -1;
    long long DeviceReadAtEnd = -1;
    long long DeviceEvicted = -1;
};

// True when the pass, or the window of it that Start tells of, should read past the page cache.
bool reads_past_cache(const PassStart &Start);

// True when the kernel shows that storage served all of the pass to this run: its own reads,
// or its daemon's, and no page of another reader's or of a page read twice.
bool read_the_disk(Counter Counts, const PassEnd &End);

// Why no pass of the file could be shown to read the disk: where it lives first, then what
// counts its reads, then direct reads refused; else pages of it came from memory.
Unproven why_unproven(Place Where, Counter Counts, bool DirectRefused);

// Why a pass that read_the_disk refused did not count, in the terms of the rule that refused it;
// Uncounted::None where it did count.
Uncounted why_uncounted(Counter Counts, const PassEnd &End);
