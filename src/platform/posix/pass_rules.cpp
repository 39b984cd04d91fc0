// The rules that choose how a pass reads and judge whether storage served it.

#include "pass_rules.h"

bool reads_past_cache(const PassStart &Start)
{
    if (Start.DirectRefused)
        return false;
    // Through the cache only where the kernel can show afterwards that no page of it came from
    // another reader: nothing of it cached now, the last pass all from storage, and
    // evictions told, since a page read twice makes up in the count for one another reader
    // served. A FUSE disk's daemon counts the reads of every program it serves: through its
    // page cache, one of theirs could serve this run.
    return Start.Counts != Counter::ProcessReads || Start.Cached != 0 || Start.OthersRead ||
           Start.LastFellShort || !Start.EvictionsSeen;
}

bool read_the_disk(Counter Counts, const PassEnd &End)
{
    if (Counts == Counter::None || End.Expected <= 0 || End.Counted < End.Expected)
        return false;
    if (Counts == Counter::ProcessReads)
        // Where neither direct reads nor evictions can be had (kernels before cachestat that
        // take no direct reads, qemu's user mode), a pass through a cache that held none of it
        // counts by the count alone: a page read twice under memory pressure could then make
        // up for one another reader served.
        return !End.ThroughCache ||
               (End.CachedThere == 0 && (End.Evicted == 0 || (End.Evicted < 0 && End.NoOtherWay)));
    // The daemon reads the device through the device's page cache, and serves every program
    // that reads the mount: past the file's cache with no page of it cached meanwhile, nothing
    // of the device cached at the start or evicted since, and no more of it cached at the end
    // than the daemon read itself, so that no other reader's pages served it.
    return !End.ThroughCache && End.CachedAtStart >= 0 && End.CachedAtEnd >= 0 &&
           End.CachedAtEnd <= End.CachedAtStart && End.DeviceCachedAtStart == 0 &&
           End.DeviceEvicted == 0 && End.DeviceReadAtEnd >= 0 && End.DeviceReadAtEnd <= End.Counted;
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
        if (End.CachedThere != 0)
            return Uncounted::OthersPages;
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
