// The test file on POSIX systems: made and held against other runs, written, read (past the
// page cache where something else keeps it there), put on the device, and deleted.

#include "platform/platform.h"
#include "pattern.h"
#include "place.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/sysmacros.h>
#endif

struct TestFile {
    int Fd = -1;
    int Direct = -1;           // the same file opened past the page cache, or -1 while not needed
    unsigned Align = 0;        // direct reads take offsets and lengths on this boundary
    unsigned MemoryAlign = 0;  // and memory on this one
    off_t Position = 0;        // where the next read starts
    char *Span = nullptr;      // the aligned blocks that hold a chunk, for direct reads
    std::size_t SpanBytes = 0;
    long long PassStart = -1;  // the process's storage reads when the pass began, or -1
    long long PassBytes = 0;   // bytes this pass has read so far
    int Device = -1;           // the block device a FUSE file system reads, or -1
};

static TestFile TheFile;  // the program has one test file

// The file this run opened, so that the clean-up deletes that file and no other.
static bool Opened = false;
static dev_t OpenedDevice;
static ino_t OpenedInode;
static const char *OpenedName = nullptr;

// Takes the lock that tells every other run this file is in use; it ends with the open file,
// so a run that was killed leaves no lock behind. False only when another run holds it: where
// the file system has no locks at all, the file is used as before.
static bool hold(int Fd)
{
    while (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno != EWOULDBLOCK && errno != EAGAIN;
    }
    return true;
}

// What the process has read from storage so far, or -1 where the kernel does not tell.
static long long device_reads()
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

// The boundaries direct reads of the open file need, for offsets and for memory: the file
// system's own where it tells them, else the device's logical block size, else 4,096, which
// every common size divides. False where the file system takes no direct I/O.
static bool direct_alignment(int Fd, dev_t Device, unsigned &Offset, unsigned &Memory)
{
#if defined(STATX_DIOALIGN)
    struct statx Info;
    if (statx(Fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &Info) == 0 &&
        (Info.stx_mask & STATX_DIOALIGN) != 0) {
        Offset = Info.stx_dio_offset_align;
        Memory = Info.stx_dio_mem_align;
        return Offset != 0 && Memory != 0;
    }
#endif
    (void)Fd;
    Offset = Memory = 4096;
    char Name[128];
    for (const char *Queue : {"queue", "../queue"}) {
        std::snprintf(Name, sizeof Name, "/sys/dev/block/%u:%u/%s/logical_block_size",
                      static_cast<unsigned>(major(Device)), static_cast<unsigned>(minor(Device)),
                      Queue);
        std::FILE *Size = std::fopen(Name, "re");
        if (Size == nullptr)
            continue;
        unsigned Bytes = 0;
        bool Read = std::fscanf(Size, "%u", &Bytes) == 1;
        std::fclose(Size);
        if (Read && Bytes >= 512 && Bytes <= 65536 && (Bytes & (Bytes - 1)) == 0) {
            Offset = Memory = Bytes;
            break;
        }
    }
    return true;
}

// From now on the file is read past the page cache: something else keeps its pages there.
// The name must still lead to the very file this run holds; where it cannot, reads go on
// through the cache as before.
static void open_direct(TestFile *File, const char *Path)
{
#if defined(O_DIRECT)
    struct stat Status;
    if (fstat(File->Fd, &Status) != 0)
        return;
    unsigned Align, MemoryAlign;
    if (!direct_alignment(File->Fd, Status.st_dev, Align, MemoryAlign) ||
        (Align & (Align - 1)) != 0 || (MemoryAlign & (MemoryAlign - 1)) != 0)
        return;
    int Fd = open(Path, O_RDONLY | O_DIRECT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat Direct;
    if (Fd < 0)
        return;
    if (fstat(Fd, &Direct) != 0 || Direct.st_dev != Status.st_dev ||
        Direct.st_ino != Status.st_ino) {
        close(Fd);
        return;
    }
    File->Direct = Fd;
    File->Align = Align;
    File->MemoryAlign = MemoryAlign;
#else
    (void)File, (void)Path;
#endif
}

// Direct reads go back to the cache for good: the file system refused one for its form.
static void close_direct(TestFile *File)
{
    close(File->Direct);
    File->Direct = -1;
    lseek(File->Fd, File->Position, SEEK_SET);
}

// A leftover is the run's to use only if it belongs to the run's user, who may write it:
// root may open anything, so "could it be opened" is no test of whose file it is.
static bool users_own(const struct stat &Status)
{
    return Status.st_uid == geteuid() && (Status.st_mode & S_IWUSR) != 0;
}

TestFile *open_file(const char *Name)
{
    const char *Path = native_name(Name);
    if (Path == nullptr)
        return nullptr;
    // Never through a symbolic link, never blocking on a FIFO or device; only a regular
    // file with no other name, that no other run holds, is cut, so nothing of the
    // operator's or of a live run can be overwritten.
    const int Flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int Fd = open(Path, Flags | O_CREAT | O_EXCL, 0666);
    bool Made = Fd >= 0;
    if (!Made && errno == EEXIST)
        Fd = open(Path, Flags);
    if (Fd < 0)
        return nullptr;
    struct stat Status;
    if (fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_nlink != 1 ||
        (!Made && !users_own(Status)) || !hold(Fd) || fcntl(Fd, F_SETFL, 0) != 0 ||
        ftruncate(Fd, 0) != 0) {
        close(Fd);
        return nullptr;
    }
#if defined(FS_IOC_GETFLAGS) && defined(FS_NOCOMP_FL)
    // 240 equal chunks compress to a quarter: a compressed file would leave most of every
    // pass unread on the device. Where the flag is refused, the file is written as it comes.
    int Attributes = 0;
    if (ioctl(Fd, FS_IOC_GETFLAGS, &Attributes) == 0 && (Attributes & FS_NOCOMP_FL) == 0) {
        Attributes |= FS_NOCOMP_FL;
        ioctl(Fd, FS_IOC_SETFLAGS, &Attributes);
    }
#endif
#if defined(POSIX_FADV_SEQUENTIAL)
    posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#elif defined(F_NOCACHE)
    fcntl(Fd, F_NOCACHE, 1);
#endif
    Opened = true;
    OpenedDevice = Status.st_dev;
    OpenedInode = Status.st_ino;
    Mount Found;
    TheFile = TestFile{};
    TheFile.Fd = Fd;
    TheFile.Device = mount_of(Status.st_dev, Found) ? fuse_disk(Found) : -1;
    OpenedName = Path;
    return &TheFile;
}

bool write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    return write(File->Fd, Data, Bytes) == static_cast<ssize_t>(Bytes);
}

// One request for the aligned blocks that hold the chunk at the position: straight into
// Data where the chunk is whole blocks in aligned memory, else into the span and copied out.
// Returns 1 when the chunk is read, 0 when it is not, -1 when direct reads were refused.
static int read_direct(TestFile *File, void *Data, std::size_t Bytes)
{
    off_t Align = File->Align;
    off_t Start = File->Position / Align * Align;
    off_t End = (File->Position + static_cast<off_t>(Bytes) + Align - 1) / Align * Align;
    std::size_t Length = static_cast<std::size_t>(End - Start);
    std::size_t Skip = static_cast<std::size_t>(File->Position - Start);
    bool Straight = Skip == 0 && Length == Bytes &&
                    reinterpret_cast<std::uintptr_t>(Data) % File->MemoryAlign == 0;
    if (!Straight && File->SpanBytes < Length) {
        std::free(File->Span);
        void *Block = nullptr;
        File->Span =
            posix_memalign(&Block, File->MemoryAlign < 4096 ? 4096 : File->MemoryAlign, Length) == 0
                ? static_cast<char *>(Block)
                : nullptr;
        File->SpanBytes = File->Span != nullptr ? Length : 0;
        if (File->Span == nullptr)
            return 0;
    }
    char *Into = Straight ? static_cast<char *>(Data) : File->Span;
    std::memset(Into, NoDataByte, Length);
    ssize_t Got;
    do
        Got = pread(File->Direct, Into, Length, Start);
    while (Got < 0 && errno == EINTR);
    if (Got < 0 && errno == EINVAL) {
        close_direct(File);
        return -1;
    }
    if (Got < static_cast<ssize_t>(Skip + Bytes))
        return 0;
    if (!Straight)
        std::memcpy(Data, Into + Skip, Bytes);
    File->Position += static_cast<off_t>(Bytes);
    return 1;
}

bool read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    File->PassBytes += static_cast<long long>(Bytes);
    if (File->Direct >= 0) {
        int Result = read_direct(File, Data, Bytes);
        if (Result >= 0)
            return Result == 1;
    }
    // A transfer that never lands must not leave the previous chunk's words to be checked.
    std::memset(Data, NoDataByte, Bytes);
    ssize_t Got = read(File->Fd, Data, Bytes);
    if (Got == static_cast<ssize_t>(Bytes))
        File->Position += static_cast<off_t>(Bytes);
    return Got == static_cast<ssize_t>(Bytes);
}

bool flush_file(TestFile *File)
{
    int Result;
    do
#if defined(__APPLE__)
        Result = fsync(File->Fd);  // no fdatasync there
#else
        Result = fdatasync(File->Fd);
#endif
    while (Result != 0 && errno == EINTR);
    return Result == 0;
}

void start_pass(TestFile *File)
{
    // Dropping the cached pages is only advice: another process that maps or reads the file
    // keeps them there. A pass the device did not serve almost whole sends every later pass
    // past the cache.
    if (File->Direct < 0 && File->PassStart >= 0 && File->PassBytes > 0) {
        long long Now = device_reads();
        if (Now >= 0 && (Now - File->PassStart) * 50 < File->PassBytes * 49)
            open_direct(File, OpenedName);
    }
    // A page cache holds the whole file: unless it is dropped, every pass after the first
    // would be read from memory and prove nothing about the disk. The data is already on
    // the device, so no page is left dirty to keep.
#if defined(POSIX_FADV_DONTNEED)
    posix_fadvise(File->Fd, 0, 0, POSIX_FADV_DONTNEED);
    if (File->Device >= 0)
        posix_fadvise(File->Device, 0, 0, POSIX_FADV_DONTNEED);
#endif
    File->PassStart = File->Direct < 0 ? device_reads() : -1;
    File->PassBytes = 0;
    File->Position = 0;
    lseek(File->Fd, 0, SEEK_SET);
}

void close_file(TestFile *File)
{
    close(File->Fd);
    if (File->Direct >= 0)
        close(File->Direct);
    if (File->Device >= 0)
        close(File->Device);
    std::free(File->Span);
    *File = TestFile{};
}

void delete_file(const char *Name)
{
    const char *Path = native_name(Name);
    struct stat ByName;
    if (Path == nullptr || lstat(Path, &ByName) != 0 || !S_ISREG(ByName.st_mode))
        return;
    if (Opened ? ByName.st_dev != OpenedDevice || ByName.st_ino != OpenedInode
               : ByName.st_nlink != 1)
        return;
    // A leftover is deleted only if this run could have used it: opened for writing, the very
    // file the name showed, and the user's own. Holding it while the name goes keeps other
    // runs off it.
    int Fd =
        open(Path, (Opened ? O_RDONLY : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return;
    struct stat Held;
    bool Deletable = fstat(Fd, &Held) == 0 && Held.st_dev == ByName.st_dev &&
                     Held.st_ino == ByName.st_ino && (Opened || users_own(Held)) && hold(Fd);
    // Some file systems cannot remove a name that is open; they can once it is closed.
    if (Deletable && unlink(Path) == 0)
        Deletable = false;
    close(Fd);
    if (Deletable)
        unlink(Path);
}

void *alloc_block(std::size_t Bytes)
{
    void *Block = nullptr;
    return posix_memalign(&Block, 4096, Bytes) == 0 ? Block : nullptr;
}

void free_block(void *Block)
{
    std::free(Block);
}
