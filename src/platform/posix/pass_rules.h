// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// How a pass reads and whether it counts as read from the disk, decided from what the kernel
// answered about it: pass.cpp asks the kernel and puts its answers in plain records, and these
// rules alone make of them what a pass began and ended with, and judge it.
#pragma once

#include <sys/types.h>

#include "platform/platform.h"

// How the run sees what storage served it: its own storage reads, counted by the kernel for
// this process; a FUSE disk's daemon's storage reads; or nothing that can tell.
enum class Counter { ProcessReads, DaemonReads, None };

// What the kernel answered at the start of a pass, once the file's pages were dropped, for
// the whole file or for one window of it.
struct PassStart {
    Counter Counts = Counter::None;
    long long Cached = -1;        // pages of it still cached, or -1 where it cannot tell
    bool EvictionsSeen = false;   // the kernel tells of pages evicted from the file (cachestat)
    long long OtherHolders = -1;  // other programs that hold the file open, or -1 where unseen
    bool OthersRead = false;      // pages of the file were cached by the end of a direct pass
    // Other programs that held the file open or opened it during the last pass, or -1 where
    // unseen (0 before the first).
    long long HeldDuringLast = 0;
    bool LastFellShort = false;  // the last whole pass did not count as read from the disk
    bool DirectRefused = false;  // the file system takes no direct reads
};

// What the kernel answered at the end of a pass, or of the part of it read so far.
struct PassEnd {
    bool ThroughCache = false;   // some of it was read through the page cache
    bool NoOtherWay = false;     // the file system took no direct reads for it
    long long CachedThere = -1;  // pages cached where it was, when the pass began, or -1
    long long Expected = 0;      // what storage must have served for it: its bytes on the device
    long long Counted = -1;  // what the counter grew by meanwhile, or -1 where it could not tell
    long long CachedAtStart = -1;  // pages of the whole file cached when it began, or -1
    long long CachedAtEnd = -1;    // and when it ended
    long long Evicted = -1;        // pages of the file evicted during it, or -1 where unknown
    // Other programs that held the file open as it began or opened it during it, or -1 where
    // unseen: any of them could have read pages of it for the run, or dropped them.
    long long OtherHolders = -1;
    long long MajorFaults = -1;  // pages of the run's own program read in meanwhile, or -1
    // Bytes its reads brought into the cache that it did not use (readahead into a window read
    // past the cache, or past where it has read to), or -1 where unknown.
    long long Unused = -1;
    // A FUSE disk: pages of its device cached when the pass began, bytes of it cached clean
    // (read, not written) when it ended, and pages of it evicted meanwhile; -1 where unknown.
    long long DeviceCachedAtStart = -1;
    long long DeviceReadAtEnd = -1;
    long long DeviceEvicted = -1;
};

// What pass.cpp asked of the kernel as a pass under way ends, or at the part of it read so far,
// beside what it saw as the pass began: the answers alone, each -1 where the kernel did not tell.
struct PassLook {
    const bool *PastCache = nullptr;    // which of its Windows windows it reads past the cache
    unsigned Windows = 0;
    bool DirectRefused = false;         // the file system takes no direct reads now
    bool DirectRefusedAtStart = false;  // nor did it as the pass began
    long long CachedThere = -1;  // pages cached, as it began, in the windows read through the cache
    long long Stored = 0;        // what the file takes on the device
    long long Position = 0;      // where the pass has read to
    long long CounterAtStart = -1, CounterNow = -1;  // its counter of storage reads
    long long FaultsAtStart = -1, FaultsNow = -1;    // the run's major faults
    long long CachedAtStart = -1, CachedNow = -1;    // pages of the whole file cached
    long long EvictedAtStart = -1, EvictedNow = -1;  // pages of the file evicted, as remembered
    long long HoldersAtStart = -1;                   // other programs holding it as it began
    long long OpensAtStart = -1, OpensNow = -1;      // other programs' opens of it seen so far
    long long Unused = -1;  // bytes its reads brought into the cache and did not use, where asked
    bool Device = false;    // a FUSE disk's device is open, and the next five tell of its cache
    long long DeviceCachedAtStart = -1, DeviceCachedNow = -1, DeviceUnwrittenNow = -1;
    long long DeviceEvictedAtStart = -1, DeviceEvictedNow = -1;
    long long Page = 4096;  // bytes of a page
};

// What a pass ended with, for read_the_disk to judge, from what was asked of the kernel.
PassEnd pass_end(const PassLook &Look);

// True when any of Windows windows is read through the cache (PastCache false for it); and when
// every one is read past it.
bool some_through_cache(const bool *PastCache, unsigned Windows);
bool all_past_cache(const bool *PastCache, unsigned Windows);

// True when the pass under way, begun (Started) and read up to Position, is a whole pass.
bool whole_pass(bool Started, long long Position);

// Other programs' opens of the file seen so far (-1 where unseen), after one more event of the
// watch on it: one that tells of a lost event or of the watch gone (Lost), or of an open.
long long opens_after(long long Opens, bool Lost, bool Opened);

// True when the kernel tells of pages evicted from the file: it answered a count (Evicted, -1
// where not) of a file system of its own, not one stacked on another's file (overlay).
bool evictions_told(long long Evicted, bool Stacked);

// Pages of a file in memory, from what mincore answered of each of its Pages pages of Page bytes
// (Resident, bit 0), and of each of Windows windows of Span bytes into PerWindow where given: a
// page that two windows share counts in both.
long long resident_pages(const unsigned char *Resident, unsigned long long Pages,
                         unsigned long long Page, long long *PerWindow, unsigned Windows,
                         long long Span);

// Pages the pass brought into the cache of a window and did not use: for one read past the
// cache, what was cached there since it began (Before, -1 unknown); for the rest of one read
// through it, past where it has read to, all that is cached there (Now).
long long unused_pages(bool PastCache, long long Before, long long Now);

// The part of window Window (of Span bytes, in a file of FileBytes) where its pages in the
// cache were brought in by the pass and not used: all of it where it is read past the cache,
// else from the first whole page past Position; From >= To where there is none.
void unused_part(unsigned Window, long long Span, long long FileBytes, bool PastCache,
                 long long Position, long long Page, long long *From, long long *To);

// True when the pass, or the window of it that Start tells of, should read past the page cache.
bool reads_past_cache(const PassStart &Start);

// True when dropping the file's cached pages before the pass can change how it reads: not
// where every window of it reads past the cache whatever is cached (Start.Cached aside).
bool drops_cache_first(const PassStart &Start);

// True when the kernel shows that storage served all of the pass to this run: its own reads,
// or its daemon's, and no page of another reader's or of a page read twice.
bool read_the_disk(Counter Counts, const PassEnd &End);

// What a counter grew by between two looks, or -1 where either is unknown.
long long grown_by(long long Before, long long Now);

// Pages evicted between two looks at a cache's count of them, or -1 where either is unknown; a
// count that went down lost what it remembered, and is taken as an eviction.
long long evicted_since(long long Before, long long Now);

// What storage must serve for the part of a pass read up to Position, of a file that takes
// Stored bytes on the device.
long long expected_bytes(long long Stored, long long Position);

// What the file takes on the device: its length, or less where the file system stores it
// compressed all the same and says so in its Blocks of 512 bytes (-1 where unknown).
long long stored_bytes(Place Where, long long Blocks);

// True when the pages of the file in memory are to be found from a mapping of it (mincore),
// the kernel's count of its cache (Cached) telling nothing.
bool ask_the_mapping(long long Cached);

// Pages cached in one window of the file, from the count of the whole file (Whole) and what
// the kernel answered of the window itself (Asked, where the whole file's count was above 0).
long long window_cached(long long Whole, long long Asked);

// Pages cached, as the pass began, in the windows it reads through the cache: from each
// window's count (-1 unknown) and which of them read past the cache; -1 where any is unknown.
long long cached_where_through(const long long *PerWindow, const bool *PastCache, unsigned Windows);

// True when the pages cached at the end of a pass that read all of it past the cache show that
// another program read the file meanwhile.
bool others_read(bool AllPastCache, long long CachedAtStart, long long CachedAtEnd);

// True when the pass under way, read up to Position (0: not yet begun), came from the disk as
// far as it was read: Judged is read_the_disk's answer for that part.
bool this_pass_read_the_disk(bool Started, long long Position, bool Judged);

// True when what the kernel answered of a pass that did not count shows that some of it came
// from memory: storage served less than it read, or pages of the file were cached where it read
// through the cache. False where the pass counted or only could not be shown to read the disk.
bool seen_in_memory(Counter Counts, const PassEnd &End);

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
// overlay, whether its upper layer was found by its name for the open file, and found to hold
// that very file (the same name and inode number: the layer the open file itself shows needs
// no name).
struct FileSystemSeen {
    FsKind Kind = FsKind::OnDevice;
    bool BelowKnown = false;
    PlaceSeen Below;
    bool DeviceOpened = false;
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

// What the run saw of a loop device's image, the file found by the device and inode numbers
// the loop device gives for it: what its own file system tells of direct reads of it (statx's
// alignment, 0 where it takes none), its attributes (FS_IOC_GETFLAGS: not copy-on-write,
// compressed, its data journaled, inline, encrypted, verity), and its mount's options that
// matter (data=journal, compression), where they could be read; and whether that file system
// compresses files by its mount's options (btrfs).
struct ImageSeen {
    bool DirectTold = false;
    unsigned DirectAlign = 0;
    bool FlagsKnown = false;
    bool NoCow = false;
    bool Compressed = false;
    bool JournalsData = false;
    bool Inline = false;
    bool Encrypted = false;
    bool Verity = false;
    bool OptionsKnown = false;
    bool MountJournalsData = false;
    bool MountCompresses = false;
    bool CompressesByMount = false;
};

// True where a direct read of the image Seen reaches storage, by the rules that hold for the
// test file itself: none where its file system reads it through its page cache all the same
// (data journaled, inline, encrypted, verity, compressed) or where that cannot be told.
bool image_reads_direct(const ImageSeen &Seen);

// True where a file found by a name is the one the kernel names by device and inode numbers
// (Device, Inode): a regular file (Regular) of those very numbers.
bool is_the_file(dev_t Device, ino_t Inode, bool Regular, dev_t FoundDevice, ino_t FoundInode);

// What the run saw of a block device: its kind; a loop device's direct I/O flag (false where
// unreadable) and its image, where a file or block device of the identity the loop gives was
// found: a block device (ImageIsDevice) or a file (as Image tells), and what it is on; where
// the reads of a device made of others' members come from, Count of them.
struct DeviceSeen {
    DeviceKind Kind = DeviceKind::Disk;
    bool DirectIo = false;
    bool BackingKnown = false;
    bool ImageIsDevice = false;
    ImageSeen Image;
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
