// The start of each pass on POSIX systems: the file's pages dropped from the cache, the kernel
// asked what is still cached and what storage served the pass before, that pass judged, and
// the way this pass reads chosen.

#include "platform/platform.h"
#include "pattern.h"
#include "place.h"
#include "test_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

// What this process has read from storage so far, as the kernel counts it for the process
// itself (in 512-byte units, and without /proc), or -1 where it does not.
static long long process_reads()
{
#if defined(__linux__)
    struct rusage Usage;
    if (getrusage(RUSAGE_SELF, &Usage) != 0)
        return -1;
    return static_cast<long long>(Usage.ru_inblock) * 512;
#else
    return -1;  // other systems count input operations, not bytes
#endif
}

// What process Pid has read from storage so far, or -1 where the kernel does not tell.
static long long reads_of(pid_t Pid)
{
    char Name[64];
    std::snprintf(Name, sizeof Name, "/proc/%ld/io", static_cast<long>(Pid));
    int Fd = open(Name, O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return -1;
    char Text[1024];
    ssize_t Got = read(Fd, Text, sizeof Text - 1);
    close(Fd);
    if (Got <= 0)
        return -1;
    Text[Got] = '\0';
    const char *Field = std::strstr(Text, "\nread_bytes: ");
    return Field != nullptr ? std::strtoll(Field + 13, nullptr, 10) : -1;
}

static long long counter_now(const PassState &Pass)
{
    switch (Pass.Counts) {
    case Counter::ProcessReads: return process_reads();
    case Counter::DaemonReads: return reads_of(Pass.Daemon);
    case Counter::None: break;
    }
    return -1;
}

// What the page cache holds of the file or device Fd: its pages cached, of them those not
// yet on the device, and the pages evicted from it that it remembers; each -1 where the
// kernel cannot tell (cachestat is Linux 6.5 on).
struct CacheSeen {
    long long Cached = -1;
    long long Unwritten = -1;
    long long Evicted = -1;
};

static CacheSeen cache_of(int Fd, long long From = 0, long long Length = 0)
{
    CacheSeen Seen;
#if defined(__linux__)
#if !defined(__NR_cachestat)
#define __NR_cachestat 451  // the same number on every architecture
#endif
    struct {
        unsigned long long Offset, Length;
    } Range = {static_cast<unsigned long long>(From),
               static_cast<unsigned long long>(Length)};  // a length of 0: to the end
    struct {
        unsigned long long Cached, Dirty, Writeback, Evicted, RecentlyEvicted;
    } Stat;
    if (syscall(__NR_cachestat, Fd, &Range, &Stat, 0) == 0) {
        Seen.Cached = static_cast<long long>(Stat.Cached);
        Seen.Unwritten = static_cast<long long>(Stat.Dirty + Stat.Writeback);
        Seen.Evicted = static_cast<long long>(Stat.Evicted);
    }
#else
    (void)Fd, (void)From, (void)Length;
#endif
    return Seen;
}

// Pages of the test file Fd still in the page cache, in all and in each window of a pass into
// PerWindow where it is given, from what the kernel told of the whole file (Whole); -1 where
// it cannot tell.
static long long cached_pages(int Fd, const CacheSeen &Whole, long long *PerWindow = nullptr)
{
    long long Counted = Whole.Cached;
    if (PerWindow != nullptr)
        for (unsigned Window = 0; Window < WindowCount; ++Window)
            PerWindow[Window] = Counted == 0 ? 0 : -1;
    if (Counted > 0 && PerWindow != nullptr)
        for (unsigned Window = 0; Window < WindowCount; ++Window)
            PerWindow[Window] = cache_of(Fd, Window * WindowSpan, WindowSpan).Cached;
    if (Counted > 0)
        return Counted;
    // Older kernels, and a file of a stacked file system (overlay), whose pages are those of
    // the file below it: which pages of a mapping of the file are in memory. Mapping reads
    // nothing.
    struct stat Status;
    if (fstat(Fd, &Status) != 0)
        return Counted;
    if (Status.st_size == 0)
        return 0;
    std::size_t Length = static_cast<std::size_t>(Status.st_size);
    void *Map = mmap(nullptr, Length, PROT_READ, MAP_SHARED, Fd, 0);
    if (Map == MAP_FAILED)
        return Counted;
    std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t Pages = (Length + Page - 1) / Page;
    long long Cached = Counted;
    auto *Resident = static_cast<unsigned char *>(std::malloc(Pages));
    if (Resident != nullptr && mincore(Map, Length, Resident) == 0) {
        Cached = 0;
        if (PerWindow != nullptr)
            for (unsigned Window = 0; Window < WindowCount; ++Window)
                PerWindow[Window] = 0;
        for (std::size_t Each = 0; Each < Pages; ++Each) {
            Cached += Resident[Each] & 1;
            // A page that two windows share counts in both.
            std::size_t First = Each * Page / WindowSpan;
            std::size_t Last = ((Each + 1) * Page - 1) / WindowSpan;
            for (std::size_t Window = First; PerWindow != nullptr && Window <= Last &&
                                             Window < WindowCount;
                 ++Window)
                PerWindow[Window] += Resident[Each] & 1;
        }
    }
    std::free(Resident);
    munmap(Map, Length);
    return Cached;
}

// Pages evicted between two looks, or -1 where either is unknown; a count that went down lost
// what it remembered, and is taken as an eviction.
static long long evicted_since(long long Before, long long Now)
{
    if (Before < 0 || Now < 0)
        return -1;
    return Now == Before ? 0 : Now > Before ? Now - Before : 1;
}

// Chooses how passes of the file are judged, from where its reads come from; a FUSE disk's
// device is opened here, to be dropped from the cache, and its daemon's reads are counted.
static void choose_counter(TestFile *File)
{
    PassState &Pass = File->Pass;
    Place Where = open_file_place(File->Fd, &Pass.Device, &Pass.Under);
    Pass.Where = Where;
    struct stat Status;
    // A file system that stores the file compressed all the same (ZFS) tells so in its blocks: a
    // pass that reads all of it from the device reads that much, not the file's length. btrfs
    // counts its blocks uncompressed, but compresses no file that is not copy-on-write, as the test
    // file is made.
    Pass.StoredBytes = static_cast<long long>(TestFileBytes);
    if (Where == Place::Disk && fstat(File->Fd, &Status) == 0 && Status.st_blocks > 0 &&
        static_cast<long long>(Status.st_blocks) * 512 < Pass.StoredBytes)
        Pass.StoredBytes = static_cast<long long>(Status.st_blocks) * 512;
    // A FUSE disk's daemon reads the device, not the run: the daemon's own count tells.
    if (Pass.Device >= 0 && fstat(Pass.Device, &Status) == 0)
        Pass.Daemon = fuse_daemon(Status.st_rdev);
    Pass.Counts = counter_for(Where, Pass.Device >= 0,
                              Pass.Daemon > 0 && reads_of(Pass.Daemon) >= 0, process_reads() >= 0);
}

// Judges the pass under way, or the part of it read so far, by what the kernel answers now of
// the file's cache (Now), and its pages cached (CachedNow); why it did not count into *Why.
static bool judge(const TestFile *File, const CacheSeen &Now, long long CachedNow,
                  Uncounted *Why = nullptr)
{
    const PassState &Pass = File->Pass;
    PassEnd End;
    for (bool PastCache : File->PastCache)
        End.ThroughCache = End.ThroughCache || !PastCache;
    End.NoOtherWay = File->DirectRefused;
    // Direct reads refused within the pass sent windows of cached pages through the cache.
    End.CachedThere = File->DirectRefused && !Pass.Start.DirectRefused ? -1 : Pass.CachedThere;
    End.Expected = static_cast<long long>(static_cast<double>(Pass.StoredBytes) *
                                          static_cast<double>(File->Position) / TestFileBytes);
    long long Count = counter_now(Pass);
    End.Counted = Count >= 0 && Pass.CounterAtStart >= 0 ? Count - Pass.CounterAtStart : -1;
    End.CachedAtStart = Pass.Start.Cached;
    End.CachedAtEnd = CachedNow;
    End.Evicted = evicted_since(Pass.EvictedAtStart, Now.Evicted);
    if (Pass.Device >= 0) {
        CacheSeen Device = cache_of(Pass.Device);
        End.DeviceCachedAtStart = Pass.DeviceCachedAtStart;
        if (Device.Cached >= 0)
            End.DeviceReadAtEnd = (Device.Cached - Device.Unwritten) * sysconf(_SC_PAGESIZE);
        End.DeviceEvicted = evicted_since(Pass.DeviceEvictedAtStart, Device.Evicted);
    }
    if (Why != nullptr)
        *Why = why_uncounted(Pass.Counts, End);
    return read_the_disk(Pass.Counts, End);
}

void start_pass(TestFile *File)
{
    PassState &Pass = File->Pass;
    if (!Pass.Chosen) {
        choose_counter(File);
        Pass.Chosen = true;
    }
    PassStart Next;
    Next.Counts = Pass.Counts;
    Next.LastFellShort = Pass.Start.LastFellShort;
    CacheSeen AtEnd = cache_of(File->Fd);
    long long CachedAtEnd = Pass.Started ? cached_pages(File->Fd, AtEnd) : -1;
    if (Pass.Started && File->Position == static_cast<off_t>(TestFileBytes)) {
        ++Pass.Whole;
        Uncounted Why = Uncounted::None;
        bool FromDisk = judge(File, AtEnd, CachedAtEnd, &Why);
        if (FromDisk) {
            ++Pass.FromDisk;
            Pass.DiskBytes += Pass.StoredBytes;
        } else if (Pass.FirstUncounted == 0) {
            Pass.FirstUncounted = Pass.Whole;
            Pass.WhyUncounted = Why;
        }
        Next.LastFellShort = !FromDisk;
    }
    // Pages cached at the end of a pass read past the cache were put there by another program:
    // a reader that goes on keeps the run reading past the cache while it lasts.
    bool AllPastCache = true;
    for (bool PastCache : File->PastCache)
        AllPastCache = AllPastCache && PastCache;
    Next.OthersRead = Pass.Started && AllPastCache && CachedAtEnd > Pass.Start.Cached;
    // A page cache holds the whole file: unless it is dropped, every pass after the first
    // would be read from memory and prove nothing about the disk. The data is already on
    // the device, so no page is left dirty to keep. Dropping is only advice: another
    // program that maps or reads the file keeps its pages there. A FUSE disk's daemon may
    // have written to its device (times of access): that goes out first, so that all of
    // the device's cache can go.
#if defined(POSIX_FADV_DONTNEED)
    posix_fadvise(File->Fd, 0, 0, POSIX_FADV_DONTNEED);
    if (Pass.Device >= 0) {
        fsync(Pass.Device);
        posix_fadvise(Pass.Device, 0, 0, POSIX_FADV_DONTNEED);
    }
#endif
    CacheSeen Cache = cache_of(File->Fd);
    long long PerWindow[WindowCount];
    Next.Cached = cached_pages(File->Fd, Cache, PerWindow);
    // A stacked file system's own cache tells nothing of the file below.
    Next.EvictionsSeen = Cache.Evicted >= 0 && !stacked(File->Fd);
    Next.DirectRefused = File->DirectRefused;
    Pass.EvictedAtStart = Cache.Evicted;
    if (Pass.Device >= 0) {
        CacheSeen Device = cache_of(Pass.Device);
        Pass.DeviceCachedAtStart = Device.Cached;
        Pass.DeviceEvictedAtStart = Device.Evicted;
    }
    // Each window past the cache or through it, as what it holds of the file's pages says.
    bool PastCache[WindowCount];
    Pass.CachedThere = 0;
    for (unsigned Window = 0; Window < WindowCount; ++Window) {
        PassStart There = Next;
        There.Cached = PerWindow[Window];
        PastCache[Window] = reads_past_cache(There);
    }
    Pass.Start = Next;
    rewind_file(File, PastCache);
    Pass.Start.DirectRefused = File->DirectRefused;  // refused as the pass began, not within it
    for (unsigned Window = 0; Window < WindowCount; ++Window)
        if (!File->PastCache[Window])
            Pass.CachedThere = PerWindow[Window] < 0 || Pass.CachedThere < 0
                                   ? -1
                                   : Pass.CachedThere + PerWindow[Window];
    Pass.Started = true;
    Pass.CounterAtStart = counter_now(Pass);
}

PassCounts passes_read(const TestFile *File)
{
    const PassState &Pass = File->Pass;
    PassCounts Counts;
    Counts.Whole = Pass.Whole;
    Counts.FromDisk = Pass.FromDisk;
    Counts.DiskBytes = Pass.DiskBytes;
    CacheSeen Now = cache_of(File->Fd);
    Counts.ThisPassFromDisk =
        Pass.Started && File->Position > 0 && judge(File, Now, cached_pages(File->Fd, Now));
    Counts.Why = why_unproven(Pass.Where, Pass.Counts, File->DirectRefused);
    Counts.FirstUncounted = Pass.FirstUncounted;
    Counts.WhyUncounted = Pass.WhyUncounted;
    Counts.Under = Pass.Under;
    return Counts;
}
