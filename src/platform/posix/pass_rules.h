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

// Where the file's reads come from, seen through every file system and device under it: the
// facts are gathered by place.cpp, layer by layer, and these rules judge each layer.

// What a file system is, for where its reads come from: one that keeps files in memory, a
// network's, a FUSE disk (fuseblk: the kernel ties the mount to its block device), any other
// FUSE file system (its source is only a label), an overlay, or one on a device of its own.
enum class FsKind { Memory, Network, FuseDisk, OtherFuse, Overlay, OnDevice };

// The kind of a file system from its type as statfs tells it (Magic, 0 where not asked) and
// the mount table's name for it (Type, "" where unknown).
FsKind file_system_kind(unsigned long Magic, const char *Type);

// Where reads come from, and what beneath the file system decided it.
struct PlaceSeen {
    Place Where = Place::Disk;
    Beneath Under = Beneath::Nothing;
};

// What the run saw of a file system: its kind; where the reads of what it keeps its files on
// come from (its block device, an overlay's upper layer, a FUSE disk's device), or nothing
// where no such thing was found; for a FUSE disk, whether the run opened its device; for an
// overlay, whether its upper layer was guessed (named relative to where it was mounted, and
// looked for beside the mount), for the open file, and found to hold that very file.
struct FileSystemSeen {
    FsKind Kind = FsKind::OnDevice;
    bool BelowKnown = false;
    PlaceSeen Below;
    bool DeviceOpened = false;
    bool UpperGuessed = false;
    bool ForOpenFile = false;
    bool UpperHoldsFile = false;
};

// Where reads of a file on the file system Seen come from.
PlaceSeen file_system_place(const FileSystemSeen &Seen);

// What a block device is: a disk (or a device the run cannot see into), a loop device, one
// made of other devices (device-mapper, md), one that keeps its blocks in memory, or one
// served over a network.
enum class DeviceKind { Disk, Loop, Members, Memory, Network };

// The kind of the block device named Name in /sys/block ("" where unknown), with a loop/
// folder there (IsLoop), Members devices under it (its slaves/), and of major number Major.
DeviceKind device_kind(const char *Name, bool IsLoop, unsigned Members, unsigned Major);

// What the run saw of a block device: its kind; a loop device's direct I/O flag (false where
// unreadable) and what its backing file is on, where that was found; where the reads of a
// device made of others' members come from, Count of them.
struct DeviceSeen {
    DeviceKind Kind = DeviceKind::Disk;
    bool DirectIo = false;
    bool BackingKnown = false;
    FsKind BackingKind = FsKind::OnDevice;
    PlaceSeen Backing;
    const PlaceSeen *Members = nullptr;
    unsigned Count = 0;
};

// Where reads of the block device Seen come from.
PlaceSeen device_place(const DeviceSeen &Seen);

// What the run saw of a process on the machine: its id, and whether it holds the FUSE device
// and the block device of a FUSE disk open.
struct ProcessSeen {
    long Pid = 0;
    bool HoldsFuse = false;
    bool HoldsDevice = false;
};

// The daemon of a FUSE disk among Count processes seen, Self (the run) left out: the one that
// holds both the FUSE device and the disk's device; -1 where none does, or more than one.
long fuse_daemon_of(const ProcessSeen *Seen, unsigned Count, long Self);

// How passes of a file in place Where are counted: by a FUSE disk's daemon (FuseDisk, its
// device open) where its count can be read (DaemonCounts), else by the run's own storage reads
// where the kernel counts them (ProcessCounts); nothing anywhere but on a disk.
Counter counter_for(Place Where, bool FuseDisk, bool DaemonCounts, bool ProcessCounts);
