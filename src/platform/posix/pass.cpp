// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The start of each pass on POSIX systems: the file's pages dropped from the cache, the kernel
// asked what is still cached and what storage served the pass before, that pass judged, and
// the way this pass reads chosen.

#include "platform/platform.h"
#include "pattern.h"
#include "place.h"
#include "test_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

// What this process has read from storage so far, as the kernel counts it for the process
// itself (in 512-byte units, and without /proc), or -1 where it does not; and in the same look
// its major faults, its own program's pages read in, which that count holds too.
static long long process_reads(long long *Faults = nullptr)
{
#if defined(__linux__)
    struct rusage Usage;
    if (getrusage(RUSAGE_SELF, &Usage) != 0)
        return -1;
    if (Faults != nullptr)
        *Faults = static_cast<long long>(Usage.ru_majflt);
    return static_cast<long long>(Usage.ru_inblock) * 512;
#else
    (void)Faults;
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

// The pass's counter now, and the run's major faults where the counter holds them (else -1).
static long long counter_now(const PassState &Pass, long long *Faults)
{
    *Faults = -1;
    switch (Pass.Counts) {
    case Counter::ProcessReads: return process_reads(Faults);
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

// A part of a file: its start and length, 0 for all of it from the start on.
struct FilePart {
    long long From = 0;
    long long Length = 0;
};

static CacheSeen cache_of(int Fd, FilePart Part = {})
{
    CacheSeen Seen;
#if defined(__linux__)
#if defined(__NR_cachestat)
    const long CachestatCall = __NR_cachestat;
#else
    const long CachestatCall = 451;  // the same number on every architecture
#endif
    struct {
        unsigned long long Offset, Length;
    } Range = {static_cast<unsigned long long>(Part.From),
               static_cast<unsigned long long>(Part.Length)};
    struct {
        unsigned long long Cached, Dirty, Writeback, Evicted, RecentlyEvicted;
    } Stat;
    if (syscall(CachestatCall, Fd, &Range, &Stat, 0) == 0) {
        Seen.Cached = static_cast<long long>(Stat.Cached);
        Seen.Unwritten = static_cast<long long>(Stat.Dirty + Stat.Writeback);
        Seen.Evicted = static_cast<long long>(Stat.Evicted);
    }
#else
    (void)Fd, (void)Part;
#endif
    return Seen;
}

// Pages of the test file Fd still in the page cache, in all and in each window of a pass into
// PerWindow where it is given, from what the kernel told of the whole file (Whole); -1 where
// it cannot tell.
static long long cached_pages(int Fd, const CacheSeen &Whole, long long *PerWindow = nullptr)
{
    if (PerWindow != nullptr)
        for (unsigned Window = 0; Window < WindowCount; ++Window)
            PerWindow[Window] = window_cached(
                Whole.Cached,
                Whole.Cached > 0 ? cache_of(Fd, {Window * WindowSpan, WindowSpan}).Cached : -1);
    if (!ask_the_mapping(Whole.Cached))
        return Whole.Cached;
    // Which pages of a mapping of the file are in memory. Mapping reads nothing.
    struct stat Status;
    if (fstat(Fd, &Status) != 0)
        return Whole.Cached;
    if (Status.st_size == 0)
        return 0;
    std::size_t Length = static_cast<std::size_t>(Status.st_size);
    void *Map = mmap(nullptr, Length, PROT_READ, MAP_SHARED, Fd, 0);
    if (Map == MAP_FAILED)
        return Whole.Cached;
    std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t Pages = (Length + Page - 1) / Page;
    long long Cached = Whole.Cached;
    auto *Resident = static_cast<unsigned char *>(std::malloc(Pages));
    if (Resident != nullptr && mincore(Map, Length, Resident) == 0)
        Cached = resident_pages(Resident, Pages, Page, PerWindow, WindowCount, WindowSpan);
    std::free(Resident);
    munmap(Map, Length);
    return Cached;
}

// Takes in what the watch of the file has told since the last look: other programs' opens of
// it. Once the watch loses events it tells nothing more.
static void look_at_opens(TestFile *File)
{
    PassState &Pass = File->Pass;
#if defined(__linux__)
    alignas(struct inotify_event) char Events[4096];
    ssize_t Got;
    while (File->Watch >= 0 && (Got = read(File->Watch, Events, sizeof Events)) > 0)
        for (ssize_t At = 0; At < Got;) {
            const auto *Event = reinterpret_cast<const struct inotify_event *>(Events + At);
            Pass.Opens = opens_after(Pass.Opens, (Event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0,
                                     (Event->mask & IN_OPEN) != 0);
            At += static_cast<ssize_t>(sizeof(struct inotify_event) + Event->len);
        }
#endif
    Pass.Opens = opens_after(Pass.Opens, File->Watch < 0, false);
}

// Whether another program holds the file open now: 1 if one does, 0 if none does, -1 where
// the kernel cannot tell. A write lease is had only where no other open of the file exists;
// it is let go at once, and another program's open meanwhile waits only for that.
static int others_hold(int Fd)
{
#if defined(F_SETLEASE)
    // An open by another program while the lease is had is told by a signal: the one asked
    // for, or SIGIO where the kernel falls back to it (seen under qemu's user mode), whose
    // default ends the process. Both are held off while the lease is had and taken in here.
    sigset_t Told, Before;
    sigemptyset(&Told);
    sigaddset(&Told, SIGURG);
    sigaddset(&Told, SIGIO);
    sigprocmask(SIG_BLOCK, &Told, &Before);
    int Held = 0;
    if (fcntl(Fd, F_SETLEASE, F_WRLCK) == 0)
        fcntl(Fd, F_SETLEASE, F_UNLCK);
    else
        Held = errno == EAGAIN || errno == EBUSY ? 1 : -1;
    // Only what this held off: a signal held off before stays pending for whoever did.
    for (int Signal : {SIGURG, SIGIO})
        if (sigismember(&Before, Signal) == 1)
            sigdelset(&Told, Signal);
    struct timespec NoWait = {0, 0};
    while (sigtimedwait(&Told, nullptr, &NoWait) > 0) {
    }
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Held;
#else
    (void)Fd;
    return -1;
#endif
}

// Bytes in the cache now that the pass's reads brought in and did not use: in the windows it
// read past the cache, since it began, and past where it has read to; -1 where unknown.
static long long unused_bytes(const TestFile *File)
{
    const PassState &Pass = File->Pass;
    long long Pages = 0;
    for (unsigned Window = 0; Window < WindowCount && Pages >= 0; ++Window) {
        long long From, To;
        unused_part(Window, WindowSpan, static_cast<long long>(TestFileBytes),
                    File->PastCache[Window], File->Position, sysconf(_SC_PAGESIZE), &From, &To);
        if (From >= To)
            continue;
        long long Since = unused_pages(File->PastCache[Window], Pass.PerWindow[Window],
                                       cache_of(File->Fd, {From, To - From}).Cached);
        Pages = Since < 0 ? -1 : Pages + (Since > 0 ? Since : 0);
    }
    return Pages < 0 ? -1 : Pages * sysconf(_SC_PAGESIZE);
}

// Chooses how passes of the file are judged, from where its reads come from; a FUSE disk's
// device is opened here, to be dropped from the cache, and its daemon's reads are counted.
static void choose_counter(TestFile *File)
{
    PassState &Pass = File->Pass;
    Place Where = open_file_place(File->Fd, &Pass.Device, &Pass.Under);
    Pass.Where = Where;
    struct stat Status;
    Pass.StoredBytes = stored_bytes(
        Where, fstat(File->Fd, &Status) == 0 ? static_cast<long long>(Status.st_blocks) : -1);
    // A FUSE disk's daemon reads the device, not the run: the daemon's own count tells.
    if (Pass.Device >= 0 && fstat(Pass.Device, &Status) == 0)
        Pass.Daemon = fuse_daemon(Status.st_rdev);
    Pass.Counts = counter_for(Where, Pass.Device >= 0,
                              Pass.Daemon > 0 && reads_of(Pass.Daemon) >= 0, process_reads() >= 0);
}

// Judges the pass under way, or the part of it read so far, by what the kernel answers now of
// the file's cache (Now), and its pages cached (CachedNow); why it did not count into *Why, and
// whether it was seen to come from memory into *Memory.
static bool judge(TestFile *File, const CacheSeen &Now, long long CachedNow,
                  Uncounted *Why = nullptr, bool *Memory = nullptr)
{
    const PassState &Pass = File->Pass;
    PassLook Look;
    Look.PastCache = File->PastCache;
    Look.Windows = WindowCount;
    Look.DirectRefused = File->DirectRefused;
    Look.DirectRefusedAtStart = Pass.Start.DirectRefused;
    Look.CachedThere = Pass.CachedThere;
    Look.Stored = Pass.StoredBytes;
    Look.Position = File->Position;
    Look.CounterAtStart = Pass.CounterAtStart;
    Look.CounterNow = counter_now(Pass, &Look.FaultsNow);
    Look.FaultsAtStart = Pass.FaultsAtStart;
    Look.CachedAtStart = Pass.Start.Cached;
    Look.CachedNow = CachedNow;
    Look.EvictedAtStart = Pass.EvictedAtStart;
    Look.EvictedNow = Now.Evicted;
    look_at_opens(File);
    Look.HoldersAtStart = Pass.Start.OtherHolders;
    Look.OpensAtStart = Pass.OpensAtStart;
    Look.OpensNow = Pass.Opens;
    // Each window's cache is asked only where some of the pass went through it.
    if (some_through_cache(File->PastCache, WindowCount))
        Look.Unused = unused_bytes(File);
    Look.Page = sysconf(_SC_PAGESIZE);
    if (Pass.Device >= 0) {
        CacheSeen Device = cache_of(Pass.Device);
        Look.Device = true;
        Look.DeviceCachedAtStart = Pass.DeviceCachedAtStart;
        Look.DeviceCachedNow = Device.Cached;
        Look.DeviceUnwrittenNow = Device.Unwritten;
        Look.DeviceEvictedAtStart = Pass.DeviceEvictedAtStart;
        Look.DeviceEvictedNow = Device.Evicted;
    }
    PassEnd End = pass_end(Look);
    File->Pass.HeldDuringLast = End.OtherHolders;
    if (Why != nullptr)
        *Why = why_uncounted(Pass.Counts, End);
    if (Memory != nullptr)
        *Memory = seen_in_memory(Pass.Counts, End);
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
    if (whole_pass(Pass.Started, File->Position)) {
        ++Pass.Whole;
        Uncounted Why = Uncounted::None;
        bool Memory = false;
        bool FromDisk = judge(File, AtEnd, CachedAtEnd, &Why, &Memory);
        if (FromDisk) {
            ++Pass.FromDisk;
            Pass.DiskBytes += Pass.StoredBytes;
        } else if (Pass.FirstUncounted == 0) {
            Pass.FirstUncounted = Pass.Whole;
            Pass.WhyUncounted = Why;
        }
        Pass.FromMemory += Memory ? 1 : 0;
        Next.LastFellShort = !FromDisk;
    }
    // Pages cached at the end of a pass read past the cache were put there by another program:
    // a reader that goes on keeps the run reading past the cache while it lasts.
    Next.OthersRead = Pass.Started && others_read(all_past_cache(File->PastCache, WindowCount),
                                                  Pass.Start.Cached, CachedAtEnd);
    // Opens are taken in before the lease is tried: one between the two is seen either way.
    look_at_opens(File);
    Next.HeldDuringLast = Pass.Started ? Pass.HeldDuringLast : 0;
    Pass.OpensAtStart = Pass.Opens;
    Next.OtherHolders = others_hold(File->Fd);
    Next.EvictionsSeen = evictions_told(AtEnd.Evicted, stacked(File->Fd));
    Next.DirectRefused = File->DirectRefused;
    // A page cache holds the whole file: unless it is dropped, every pass after the first
    // would be read from memory and prove nothing about the disk. The data is already on
    // the device, so no page is left dirty to keep. Dropping is only advice: another
    // program that maps or reads the file keeps its pages there. A FUSE disk's daemon may
    // have written to its device (times of access): that goes out first, so that all of
    // the device's cache can go.
    bool Drop = drops_cache_first(Next);
#if defined(POSIX_FADV_DONTNEED)
    if (Drop)
        posix_fadvise(File->Fd, 0, 0, POSIX_FADV_DONTNEED);
    if (Pass.Device >= 0) {
        fsync(Pass.Device);
        posix_fadvise(Pass.Device, 0, 0, POSIX_FADV_DONTNEED);
    }
#endif
    // Where nothing was dropped, the cache is as it was seen a moment ago; each window's pages
    // are asked for only where they can change how it reads (each ask walks its whole span).
    CacheSeen Cache = Drop ? cache_of(File->Fd) : AtEnd;
    long long PerWindow[WindowCount];
    for (long long &Pages : PerWindow)
        Pages = -1;
    Next.Cached = Drop || CachedAtEnd < 0 ? cached_pages(File->Fd, Cache, Drop ? PerWindow : nullptr)
                                          : CachedAtEnd;
    Pass.EvictedAtStart = Cache.Evicted;
    if (Pass.Device >= 0) {
        CacheSeen Device = cache_of(Pass.Device);
        Pass.DeviceCachedAtStart = Device.Cached;
        Pass.DeviceEvictedAtStart = Device.Evicted;
    }
    // Each window past the cache or through it, as what it holds of the file's pages says.
    bool PastCache[WindowCount];
    for (unsigned Window = 0; Window < WindowCount; ++Window) {
        PassStart There = Next;
        There.Cached = PerWindow[Window];
        PastCache[Window] = reads_past_cache(There);
    }
    Pass.Start = Next;
    rewind_file(File, PastCache);
    Pass.Start.DirectRefused = File->DirectRefused;  // refused as the pass began, not within it
    Pass.CachedThere = cached_where_through(PerWindow, File->PastCache, WindowCount);
    for (unsigned Window = 0; Window < WindowCount; ++Window)
        Pass.PerWindow[Window] = PerWindow[Window];
    Pass.Started = true;
    Pass.CounterAtStart = counter_now(Pass, &Pass.FaultsAtStart);
}

PassCounts passes_read(TestFile *File)
{
    const PassState &Pass = File->Pass;
    PassCounts Counts;
    Counts.Whole = Pass.Whole;
    Counts.FromDisk = Pass.FromDisk;
    Counts.FromMemory = Pass.FromMemory;
    Counts.DiskBytes = Pass.DiskBytes;
    CacheSeen Now = cache_of(File->Fd);
    Counts.ThisPassFromDisk =
        this_pass_read_the_disk(Pass.Started, File->Position,
                                Pass.Started && judge(File, Now, cached_pages(File->Fd, Now)));
    Counts.Why = why_unproven(Pass.Where, Pass.Counts, File->DirectRefused);
    Counts.FirstUncounted = Pass.FirstUncounted;
    Counts.WhyUncounted = Pass.WhyUncounted;
    Counts.Under = Pass.Under;
    return Counts;
}
