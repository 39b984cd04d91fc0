// The rules that choose how a pass reads and judge whether storage served it.

#include "pass_rules.h"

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
