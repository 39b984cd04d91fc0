// The start of each pass on POSIX systems: the file's pages dropped from the cache, the
// kernel asked what is still cached, the pass before judged by what storage served, and the
// way this pass reads chosen.

#include "platform/platform.h"
#include "pattern.h"
#include "place.h"
#include "test_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

// What the process has read from storage so far, or -1 where the kernel does not tell.
static long long process_reads()
{
    int Fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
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

// The bytes read from block device Device so far, by whoever read them, or -1.
static long long device_reads(dev_t Device)
{
#if defined(__linux__)
    char Name[96];
    std::snprintf(Name, sizeof Name, "/sys/dev/block/%u:%u/stat",
                  static_cast<unsigned>(major(Device)), static_cast<unsigned>(minor(Device)));
    std::FILE *Stat = std::fopen(Name, "re");
    if (Stat == nullptr)
        return -1;
    unsigned long long Ios, Merges, Sectors;
    bool Read = std::fscanf(Stat, "%llu %llu %llu", &Ios, &Merges, &Sectors) == 3;
    std::fclose(Stat);
    return Read ? static_cast<long long>(Sectors) * 512 : -1;
#else
    (void)Device;
    return -1;
#endif
}

static long long counter_now(const TestFile *File)
{
    switch (File->Counts) {
    case Counter::ProcessReads: return process_reads();
    case Counter::DeviceSectors: return device_reads(File->CountedDevice);
    case Counter::None: break;
    }
    return -1;
}

// Chooses how passes of the file are judged, from where its reads come from; a FUSE disk's
// device is opened here, to be dropped from the cache and counted.
static void choose_counter(TestFile *File)
{
    Place Where = open_file_place(File->Fd, &File->Device);
    struct stat Status;
    // A file system that stores the file compressed all the same (ZFS) tells so in its blocks: a
    // pass that reads all of it from the device reads that much, not the file's length. btrfs
    // counts its blocks uncompressed, but compresses no file that is not copy-on-write, as the test
    // file is made.
    File->StoredBytes = static_cast<long long>(TestFileBytes);
    if (Where == Place::Disk && fstat(File->Fd, &Status) == 0 && Status.st_blocks > 0 &&
        static_cast<long long>(Status.st_blocks) * 512 < File->StoredBytes)
        File->StoredBytes = static_cast<long long>(Status.st_blocks) * 512;
    File->Counts = Counter::None;
    // A network's or another program's cache is out of the counters' sight.
    if (Where == Place::Cache)
        return;
    // A FUSE disk's daemon reads the device, not the run: the device's own count tells.
    if (File->Device >= 0) {
        if (fstat(File->Device, &Status) == 0 && device_reads(Status.st_rdev) >= 0) {
            File->Counts = Counter::DeviceSectors;
            File->CountedDevice = Status.st_rdev;
        }
        return;
    }
    if (process_reads() >= 0) {
        File->Counts = Counter::ProcessReads;
        return;
    }
    // Without /proc (a chroot, a bare container), the count of the file's device, where it
    // is a block device the kernel counts.
    if (fstat(File->Fd, &Status) == 0 && device_reads(Status.st_dev) >= 0) {
        File->Counts = Counter::DeviceSectors;
        File->CountedDevice = Status.st_dev;
    }
}

// Pages of the file still in the page cache; -1 where the kernel cannot tell.
static long long cached_pages(int Fd)
{
#if defined(__linux__)
#if !defined(__NR_cachestat)
#define __NR_cachestat 451  // the same number on every architecture
#endif
    struct {
        unsigned long long Offset, Length;
    } Range = {0, 0};  // a length of 0: to the end of the file
    struct {
        unsigned long long Cached, Dirty, Writeback, Evicted, RecentlyEvicted;
    } Stat;
    long long Counted = -1;
    if (syscall(__NR_cachestat, Fd, &Range, &Stat, 0) == 0)
        Counted = static_cast<long long>(Stat.Cached);
    if (Counted > 0)
        return Counted;
#else
    long long Counted = -1;
#endif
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
    long Page = sysconf(_SC_PAGESIZE);
    std::size_t Pages =
        (Length + static_cast<std::size_t>(Page) - 1) / static_cast<std::size_t>(Page);
    long long Cached = Counted;
    auto *Resident = static_cast<unsigned char *>(std::malloc(Pages));
    if (Resident != nullptr && mincore(Map, Length, Resident) == 0) {
        Cached = 0;
        for (std::size_t Each = 0; Each < Pages; ++Each)
            Cached += Resident[Each] & 1;
    }
    std::free(Resident);
    munmap(Map, Length);
    return Cached;
}

// The pass that has just ended came from storage only if the counter grew by the whole file.
static void judge_pass(TestFile *File)
{
    if (File->PassBytes != static_cast<long long>(TestFileBytes))
        return;
    ++File->Whole;
    long long Now = File->PassStart >= 0 ? counter_now(File) : -1;
    bool Served = Now >= 0 && Now - File->PassStart >= File->StoredBytes;
    File->LastFellShort = File->Counts != Counter::None && !Served;
    bool FromDisk =
        File->PassMayCount && (File->Counts == Counter::None ? File->ReadingDirect : Served);
    if (FromDisk)
        ++File->FromDisk;
}

void start_pass(TestFile *File)
{
    if (!File->Counting) {
        choose_counter(File);
        File->Counting = true;
    }
    judge_pass(File);
    // Pages cached at the end of a pass read past the cache were put there by another program:
    // a reader that goes on keeps the run reading past the cache while it lasts.
    bool OthersRead = File->ReadingDirect && cached_pages(File->Fd) != 0;
    // A page cache holds the whole file: unless it is dropped, every pass after the first
    // would be read from memory and prove nothing about the disk. The data is already on
    // the device, so no page is left dirty to keep. Dropping is only advice: another
    // program that maps or reads the file keeps its pages there.
#if defined(POSIX_FADV_DONTNEED)
    posix_fadvise(File->Fd, 0, 0, POSIX_FADV_DONTNEED);
    if (File->Device >= 0)
        posix_fadvise(File->Device, 0, 0, POSIX_FADV_DONTNEED);
#endif
    long long Cached = cached_pages(File->Fd);
    // Past the cache when a page is still there, when another program read the file during
    // the last pass, when that pass was not all served by storage, or where no counter could
    // tell; otherwise the quick way, through the cache.
    bool Wanted = Cached != 0 || OthersRead || File->LastFellShort || File->Counts == Counter::None;
    File->ReadingDirect = Wanted && read_past_cache(File);
    File->PassMayCount =
        (!Wanted || File->ReadingDirect) && (File->Counts != Counter::None || Cached == 0);
    File->PassStart = counter_now(File);
    File->PassBytes = 0;
    File->Position = 0;
    lseek(File->Fd, 0, SEEK_SET);
}

void passes_read(const TestFile *File, unsigned long *Whole, unsigned long *FromDisk)
{
    *Whole = File->Whole;
    *FromDisk = File->FromDisk;
}
