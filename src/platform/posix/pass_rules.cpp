// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The rules that choose how a pass reads and judge whether storage served it.

#include "pass_rules.h"

#include <cstring>

#include "pattern.h"

bool reads_past_cache(const PassStart &Start)
{
    if (Start.DirectRefused)
        return false;
    // Through the cache only where the kernel can show afterwards that no page of it came from
    // another reader: nothing of it cached now, no other program holding the file now or
    // during the last pass (one that opens it again and again), the last pass all from
    // storage, and evictions told. A FUSE disk's daemon counts the reads of every program it
    // serves: through its page cache, one of theirs could serve this run.
    return Start.Counts != Counter::ProcessReads || Start.Cached != 0 || Start.OtherHolders != 0 ||
           Start.HeldDuringLast != 0 || Start.OthersRead || Start.LastFellShort ||
           !Start.EvictionsSeen;
}

bool drops_cache_first(const PassStart &Start)
{
    // Where every window reads past the cache, a drop only costs: each page that another
    // program keeps mapped makes the kernel drain the page lists of every processor.
    PassStart Emptied = Start;
    Emptied.Cached = 0;
    return !reads_past_cache(Emptied);
}

bool read_the_disk(Counter Counts, const PassEnd &End)
{
    if (Counts == Counter::None || End.Expected <= 0 || End.Counted < End.Expected)
        return false;
    if (Counts == Counter::ProcessReads) {
        // The count is the whole process's: the run's own program paged in makes it up too.
        if (End.MajorFaults != 0)
            return false;
        if (!End.ThroughCache)
            return true;
        // Through the cache, every page not cached at the start was read by the run itself
        // only where no other program held the file to read it first; what the run's reads
        // brought in and left unused is no part of it. Where neither direct reads nor evictions
        // nor opens can be had (kernels before cachestat that take no direct reads, qemu's user
        // mode), the count alone.
        return End.CachedThere == 0 && End.Unused >= 0 &&
               End.Counted - End.Unused >= End.Expected &&
               (End.NoOtherWay ? End.Evicted <= 0 && End.OtherHolders <= 0
                               : End.Evicted == 0 && End.OtherHolders == 0);
    }
    // The daemon reads the device through the device's page cache, and serves every program
    // that reads the mount: past the file's cache with no page of it cached meanwhile, nothing
    // of the device cached at the start or evicted since, and no more of it cached at the end
    // than the daemon read itself, so that no other reader's pages served it.
    return !End.ThroughCache && End.CachedAtEnd >= 0 && End.CachedAtEnd <= End.CachedAtStart &&
           End.DeviceCachedAtStart == 0 && End.DeviceEvicted == 0 && End.DeviceReadAtEnd >= 0 &&
           End.DeviceReadAtEnd <= End.Counted;
}

PassEnd pass_end(const PassLook &Look)
{
    PassEnd End;
    End.ThroughCache = some_through_cache(Look.PastCache, Look.Windows);
    End.NoOtherWay = Look.DirectRefused;
    // Direct reads refused within the pass sent windows of cached pages through the cache.
    End.CachedThere = Look.DirectRefused && !Look.DirectRefusedAtStart ? -1 : Look.CachedThere;
    End.Expected = expected_bytes(Look.Stored, Look.Position);
    End.Counted = grown_by(Look.CounterAtStart, Look.CounterNow);
    End.MajorFaults = grown_by(Look.FaultsAtStart, Look.FaultsNow);
    End.CachedAtStart = Look.CachedAtStart;
    End.CachedAtEnd = Look.CachedNow;
    End.Evicted = evicted_since(Look.EvictedAtStart, Look.EvictedNow);
    long long Opened = grown_by(Look.OpensAtStart, Look.OpensNow);
    End.OtherHolders = Opened < 0 || Look.HoldersAtStart < 0 ? -1 : Look.HoldersAtStart + Opened;
    End.Unused = End.ThroughCache ? Look.Unused : 0;
    if (Look.Device) {
        End.DeviceCachedAtStart = Look.DeviceCachedAtStart;
        if (Look.DeviceCachedNow >= 0 && Look.DeviceUnwrittenNow >= 0)
            End.DeviceReadAtEnd = (Look.DeviceCachedNow - Look.DeviceUnwrittenNow) * Look.Page;
        End.DeviceEvicted = evicted_since(Look.DeviceEvictedAtStart, Look.DeviceEvictedNow);
    }
    return End;
}

bool some_through_cache(const bool *PastCache, unsigned Windows)
{
    for (unsigned Window = 0; Window < Windows; ++Window)
        if (!PastCache[Window])
            return true;
    return false;
}

bool all_past_cache(const bool *PastCache, unsigned Windows)
{
    return !some_through_cache(PastCache, Windows);
}

bool whole_pass(bool Started, long long Position)
{
    return Started && Position == static_cast<long long>(TestFileBytes);
}

long long opens_after(long long Opens, bool Lost, bool Opened)
{
    // Once an event is lost, no count of opens can be trusted again.
    if (Lost || Opens < 0)
        return -1;
    return Opened ? Opens + 1 : Opens;
}

bool evictions_told(long long Evicted, bool Stacked)
{
    // A stacked file system's own cache tells nothing of the file below.
    return Evicted >= 0 && !Stacked;
}

long long resident_pages(const unsigned char *Resident, unsigned long long Pages,
                         unsigned long long Page, long long *PerWindow, unsigned Windows,
                         long long Span)
{
    long long Cached = 0;
    for (unsigned Window = 0; PerWindow != nullptr && Window < Windows; ++Window)
        PerWindow[Window] = 0;
    const auto Width = static_cast<unsigned long long>(Span);
    for (unsigned long long Each = 0; Each < Pages; ++Each) {
        unsigned In = Resident[Each] & 1;
        Cached += In;
        unsigned long long First = Each * Page / Width;
        unsigned long long Last = ((Each + 1) * Page - 1) / Width;
        for (unsigned long long Window = First;
             PerWindow != nullptr && Window <= Last && Window < Windows; ++Window)
            PerWindow[Window] += In;
    }
    return Cached;
}

long long unused_pages(bool PastCache, long long Before, long long Now)
{
    return PastCache ? grown_by(Before, Now) : Now;
}

void unused_part(unsigned Window, long long Span, long long FileBytes, bool PastCache,
                 long long Position, long long Page, long long *From, long long *To)
{
    *From = Window * Span;
    *To = *From + Span < FileBytes ? *From + Span : FileBytes;
    if (!PastCache && *From <= Position)
        *From = (Position + Page - 1) / Page * Page;
}

long long grown_by(long long Before, long long Now)
{
    return Before < 0 || Now < 0 ? -1 : Now - Before;
}

long long evicted_since(long long Before, long long Now)
{
    if (Before < 0 || Now < 0)
        return -1;
    return Now >= Before ? Now - Before : 1;
}

long long expected_bytes(long long Stored, long long Position)
{
    return static_cast<long long>(static_cast<double>(Stored) * static_cast<double>(Position) /
                                  static_cast<double>(TestFileBytes));
}

long long stored_bytes(Place Where, long long Blocks)
{
    // btrfs counts its blocks uncompressed, but compresses no file that is not copy-on-write,
    // as the test file is made; ZFS compresses it all the same and counts what it stored.
    long long Whole = static_cast<long long>(TestFileBytes);
    if (Where != Place::Disk || Blocks <= 0)
        return Whole;
    return Blocks * 512 < Whole ? Blocks * 512 : Whole;
}

bool ask_the_mapping(long long Cached)
{
    // An older kernel tells nothing (-1); a stacked file system (overlay), whose pages are
    // those of the file below it, counts none of its own (0).
    return Cached <= 0;
}

long long window_cached(long long Whole, long long Asked)
{
    if (Whole == 0)
        return 0;
    return Whole < 0 ? -1 : Asked;
}

long long cached_where_through(const long long *PerWindow, const bool *PastCache, unsigned Windows)
{
    long long Cached = 0;
    for (unsigned Window = 0; Window < Windows; ++Window)
        if (!PastCache[Window])
            Cached = PerWindow[Window] < 0 || Cached < 0 ? -1 : Cached + PerWindow[Window];
    return Cached;
}

bool others_read(bool AllPastCache, long long CachedAtStart, long long CachedAtEnd)
{
    // Reads past the cache leave no page in it: pages cached since were another program's.
    return AllPastCache && CachedAtEnd > CachedAtStart;
}

bool this_pass_read_the_disk(bool Started, long long Position, bool Judged)
{
    return Started && Position > 0 && Judged;
}

bool seen_in_memory(Counter Counts, const PassEnd &End)
{
    if (Counts == Counter::None || End.Counted < 0 || End.Expected <= 0 ||
        read_the_disk(Counts, End))
        return false;
    if (End.Counted < End.Expected)
        return true;
    if (!End.ThroughCache)
        return false;
    if (End.CachedThere > 0)
        return true;
    // A FUSE disk's daemon that read the whole file may have served others besides: unknown.
    return Counts == Counter::ProcessReads && End.Unused >= 0 &&
           End.Counted - End.Unused < End.Expected;
}

Unproven why_unproven(Place Where, Counter Counts, bool DirectRefused)
{
    if (Where == Place::Memory)
        return Unproven::InMemory;
    if (Where == Place::Cache)
        return Unproven::CacheMayAnswer;
    if (Counts == Counter::None)
        return Unproven::NoCounter;
    return DirectRefused ? Unproven::NoDirectReads : Unproven::FromMemory;
}

Uncounted why_uncounted(Counter Counts, const PassEnd &End)
{
    if (read_the_disk(Counts, End))
        return Uncounted::None;
    if (Counts == Counter::None || End.Counted < 0)
        return Uncounted::NoCounter;
    if (End.Expected <= 0 || End.Counted < End.Expected)
        return Uncounted::ShortCount;
    if (Counts == Counter::ProcessReads) {
        if (End.MajorFaults != 0)
            return Uncounted::OwnPageIns;
        if (End.CachedThere != 0)
            return Uncounted::OthersPages;
        if (End.Unused < 0 || End.Counted - End.Unused < End.Expected)
            return Uncounted::ShortCount;
        if (End.OtherHolders > 0)
            return Uncounted::AnotherHolder;
        if (End.OtherHolders < 0 && !End.NoOtherWay)
            return Uncounted::HoldersUnknown;
        return End.Evicted > 0 ? Uncounted::Evicted : Uncounted::EvictionsUnknown;
    }
    // A FUSE disk's daemon: what it read of its device beside this run's reads.
    if (End.DeviceEvicted > 0)
        return Uncounted::Evicted;
    if (End.ThroughCache || End.DeviceCachedAtStart > 0 || End.CachedAtEnd > End.CachedAtStart ||
        End.DeviceReadAtEnd > End.Counted)
        return Uncounted::OthersPages;
    return Uncounted::EvictionsUnknown;
}

FsKind file_system_kind(unsigned long Magic, const char *Type)
{
    switch (Magic) {
    case 0x01021994UL:  // tmpfs
    case 0x858458F6UL:  // ramfs
        return FsKind::Memory;
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x01021997UL:  // 9p
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x786F4256UL:  // vboxsf, a virtual machine's shared folder
        return FsKind::Network;
    case 0x65735546UL:  // FUSE: only the mount table's type tells a disk from the rest
        return std::strcmp(Type, "fuseblk") == 0 ? FsKind::FuseDisk : FsKind::OtherFuse;
    case 0x794C7630UL: return FsKind::Overlay;
    case 0: break;  // not asked: the mount table's name alone
    default: return FsKind::OnDevice;
    }
    const char *const InMemory[] = {"tmpfs", "ramfs"};
    const char *const Networks[] = {"nfs",  "nfs4", "smbfs", "cifs",   "smb3",    "9p",
                                    "ceph", "afs",  "coda",  "vboxsf", "virtiofs"};
    for (const char *Name : InMemory)
        if (std::strcmp(Type, Name) == 0)
            return FsKind::Memory;
    for (const char *Name : Networks)
        if (std::strcmp(Type, Name) == 0)
            return FsKind::Network;
    if (std::strcmp(Type, "fuseblk") == 0)
        return FsKind::FuseDisk;
    if (std::strcmp(Type, "fuse") == 0 || std::strncmp(Type, "fuse.", 5) == 0)
        return FsKind::OtherFuse;
    if (std::strcmp(Type, "overlay") == 0)
        return FsKind::Overlay;
    return FsKind::OnDevice;
}

PlaceSeen file_system_place(const FileSystemSeen &Seen)
{
    switch (Seen.Kind) {
    case FsKind::Memory: return {Place::Memory, Beneath::Nothing};
    case FsKind::Network:
    case FsKind::OtherFuse: return {Place::Cache, Beneath::Nothing};
    case FsKind::Overlay:
        // The run's file is made in the upper layer: its reads are that layer's. A layer found
        // by its name is taken for the notice, but for the run only where it holds the run's
        // file: another mount over that name (a bind mount) hides the layer in use.
        if (!Seen.BelowKnown || (Seen.ForOpenFile && !Seen.UpperHoldsFile))
            return {Place::Cache, Beneath::UpperUnseen};
        if (Seen.Below.Where == Place::Disk)
            return Seen.Below;
        if (Seen.Below.Under != Beneath::Nothing)
            return Seen.Below;
        return {Seen.Below.Where, Seen.Below.Where == Place::Memory ? Beneath::UpperInMemory
                                                                    : Beneath::UpperBehindCache};
    case FsKind::FuseDisk:
        // The daemon reads its device through the device's cache, which the run drops only
        // where it can open the device.
        if (!Seen.DeviceOpened)
            return {Place::Cache, Beneath::Nothing};
        return Seen.BelowKnown ? Seen.Below : PlaceSeen{Place::Cache, Beneath::Nothing};
    case FsKind::OnDevice:
        // A file system on no block device the run can see (ZFS, btrfs over several): what the
        // kernel counts for the run is what storage served.
        return Seen.BelowKnown ? Seen.Below : PlaceSeen{};
    }
    return {Place::Cache, Beneath::Nothing};
}

bool image_reads_direct(const ImageSeen &Seen)
{
    // A file system that tells the alignment of direct reads tells 0 for a file it reads
    // through its page cache all the same (ext4's journaled data, inline data, verity).
    if (Seen.DirectTold && Seen.DirectAlign == 0)
        return false;
    if (!Seen.FlagsKnown || Seen.Compressed || Seen.JournalsData || Seen.Inline || Seen.Encrypted ||
        Seen.Verity)
        return false;
    // Compressed extents are read through the cache; btrfs compresses no file that is not
    // copy-on-write, whatever its mount says.
    if (Seen.CompressesByMount && !Seen.NoCow && (!Seen.OptionsKnown || Seen.MountCompresses))
        return false;
    // Where the alignment is not told, only the mount's options tell of journaled data.
    return Seen.DirectTold || (Seen.OptionsKnown && !Seen.MountJournalsData);
}

bool is_the_file(dev_t Device, ino_t Inode, bool Regular, dev_t FoundDevice, ino_t FoundInode)
{
    return Regular && FoundDevice == Device && FoundInode == Inode;
}

DeviceKind device_kind(const char *Name, bool IsLoop, unsigned Members, unsigned Major)
{
    if (IsLoop || Major == 7)  // the loop devices' own major number, where /sys cannot tell
        return DeviceKind::Loop;
    if (Members > 0)
        return DeviceKind::Members;
    if (std::strncmp(Name, "zram", 4) == 0 ||
        (std::strncmp(Name, "ram", 3) == 0 && Name[3] >= '0' && Name[3] <= '9'))
        return DeviceKind::Memory;
    if (std::strncmp(Name, "nbd", 3) == 0 || std::strncmp(Name, "rbd", 3) == 0)
        return DeviceKind::Network;
    return DeviceKind::Disk;
}

PlaceSeen device_place(const DeviceSeen &Seen)
{
    switch (Seen.Kind) {
    case DeviceKind::Disk: return {};
    case DeviceKind::Memory: return {Place::Memory, Beneath::DeviceInMemory};
    case DeviceKind::Network: return {Place::Cache, Beneath::NetworkDevice};
    case DeviceKind::Loop:
        if (!Seen.BackingKnown)
            return {Place::Cache, Beneath::LoopUnseen};
        if (Seen.Backing.Where == Place::Memory)
            return {Place::Memory, Seen.Backing.Under != Beneath::Nothing
                                       ? Seen.Backing.Under
                                       : Beneath::LoopImageInMemory};
        if (Seen.Backing.Where == Place::Cache)
            return {Place::Cache, Seen.Backing.Under != Beneath::Nothing
                                      ? Seen.Backing.Under
                                      : Beneath::LoopImageBehindCache};
        // A FUSE disk under the image serves the loop's reads through its daemon and its
        // device's cache, neither of which the loop's reads can be counted past.
        if (!Seen.ImageIsDevice && Seen.BackingKind != FsKind::OnDevice &&
            Seen.BackingKind != FsKind::Overlay)
            return {Place::Cache, Beneath::LoopImageBehindCache};
        // Without direct I/O the loop reads its image through the image's page cache.
        if (!Seen.DirectIo)
            return {Place::Cache, Beneath::LoopWithoutDirectIo};
        // With it, the image's file system may read it through its page cache all the same;
        // a block device under a loop takes direct reads as any disk does.
        if (!Seen.ImageIsDevice && !image_reads_direct(Seen.Image))
            return {Place::Cache, Beneath::LoopImageReadThroughCache};
        return {};
    case DeviceKind::Members: {
        // Reads reach the members: all in memory is memory, any other not a disk a cache.
        bool AllInMemory = Seen.Count > 0;
        PlaceSeen Found;
        for (unsigned Each = 0; Each < Seen.Count; ++Each) {
            AllInMemory = AllInMemory && Seen.Members[Each].Where == Place::Memory;
            if (Seen.Members[Each].Where != Place::Disk && Found.Where == Place::Disk)
                Found = Seen.Members[Each];
        }
        if (AllInMemory)
            return Seen.Members[0];
        if (Found.Where == Place::Memory)
            Found.Where = Place::Cache;
        return Found;
    }
    }
    return {Place::Cache, Beneath::LoopUnseen};
}

long fuse_daemon_of(const ProcessSeen *Seen, unsigned Count, long Self)
{
    long Found = -1;
    for (unsigned Each = 0; Each < Count; ++Each) {
        if (Seen[Each].Pid == Self || !Seen[Each].HoldsFuse || !Seen[Each].HoldsDevice)
            continue;
        if (Found >= 0)
            return -1;  // whose reads serve the run could not be told
        Found = Seen[Each].Pid;
    }
    return Found;
}

Counter counter_for(Place Where, bool FuseDisk, bool DaemonCounts, bool ProcessCounts)
{
    // A cache out of the counters' sight, or memory that a device beneath makes look like
    // storage (a loop device's image in memory), could make up any count.
    if (Where != Place::Disk)
        return Counter::None;
    if (FuseDisk)
        return DaemonCounts ? Counter::DaemonReads : Counter::None;
    return ProcessCounts ? Counter::ProcessReads : Counter::None;
}
