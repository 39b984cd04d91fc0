// The test file on POSIX systems: made and held against other runs, written, read (past the
// page cache where something else keeps it there), put on the device, and deleted.

#include "platform/platform.h"
#include "pattern.h"
#include "place.h"
#include "test_file.h"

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

static TestFile TheFile;  // the program has one test file

// The file this run opened, so that the clean-up deletes that file and no other.
static bool Opened = false;
static dev_t OpenedDevice;
static ino_t OpenedInode;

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

// The largest span of aligned blocks that holds one chunk.
static std::size_t span_bytes(unsigned Align)
{
    return (ChunkBytes + Align - 1) / Align * Align + Align;
}

bool read_past_cache(TestFile *File)
{
    const char *Path = File->Path;
    if (File->DirectRefused)
        return false;
    if (File->Direct >= 0)
        return true;
#if defined(O_DIRECT)
    struct stat Status;
    if (fstat(File->Fd, &Status) != 0)
        return false;
    unsigned Align, MemoryAlign;
    if (!direct_alignment(File->Fd, Status.st_dev, Align, MemoryAlign) ||
        (Align & (Align - 1)) != 0 || (MemoryAlign & (MemoryAlign - 1)) != 0)
        return false;
    // The span is made now, so that no read in the middle of a pass can fail for memory.
    void *Block = nullptr;
    std::size_t Bytes = span_bytes(Align);
    if (posix_memalign(&Block, MemoryAlign < 4096 ? 4096 : MemoryAlign, Bytes) != 0)
        return false;
    // The name must still lead to the very file this run holds.
    int Fd = open(Path, O_RDONLY | O_DIRECT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat Direct;
    if (Fd < 0 && errno == EINVAL)
        File->DirectRefused = true;  // no direct I/O on this file system at all
    if (Fd < 0 || fstat(Fd, &Direct) != 0 || Direct.st_dev != Status.st_dev ||
        Direct.st_ino != Status.st_ino) {
        if (Fd >= 0)
            close(Fd);
        std::free(Block);
        return false;
    }
    std::free(File->Span);
    File->Span = static_cast<char *>(Block);
    File->SpanBytes = Bytes;
    File->Direct = Fd;
    File->Align = Align;
    File->MemoryAlign = MemoryAlign;
    return true;
#else
    (void)Path;
    return false;
#endif
}

// Direct reads end for the run: the file system refused one for its form.
static void refuse_direct(TestFile *File)
{
    close(File->Direct);
    File->Direct = -1;
    File->DirectRefused = true;
    File->ReadingDirect = false;
    File->PassMayCount = false;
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
    if (Fd >= 0 && Fd <= STDERR_FILENO) {
        // A standard descriptor left closed: a bell must never land in the test file.
        int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(Fd);
        Fd = Moved;
    }
    if (Fd < 0)
        return nullptr;
    struct stat Status;
    if (fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_nlink != 1 ||
        (!Made && !users_own(Status)) || !hold(Fd) || fcntl(Fd, F_SETFL, 0) != 0 ||
        ftruncate(Fd, 0) != 0) {
        close(Fd);
        return nullptr;
    }
#if defined(FS_IOC_GETFLAGS) && defined(FS_NOCOMP_FL) && defined(FS_NOCOW_FL)
    // 240 equal chunks compress to a quarter: a compressed file would leave most of every
    // pass unread on the device. A file that is not copy-on-write is never compressed, even
    // by btrfs's compress-force, and a file can stop being one only while it is empty; btrfs
    // takes not both flags at once. Where both are refused, the file is written as it comes.
    for (int Flag : {FS_NOCOW_FL, FS_NOCOMP_FL}) {
        int Attributes = 0;
        if (ioctl(Fd, FS_IOC_GETFLAGS, &Attributes) != 0)
            break;
        Attributes |= Flag;
        if (ioctl(Fd, FS_IOC_SETFLAGS, &Attributes) == 0)
            break;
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
    TheFile = TestFile{};
    TheFile.Fd = Fd;
    TheFile.Path = Path;
    return &TheFile;
}

bool write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    // A write cut short by a signal goes on where it stopped: only the disk may fail it.
    const char *From = static_cast<const char *>(Data);
    while (Bytes > 0) {
        ssize_t Done = write(File->Fd, From, Bytes);
        if (Done < 0 && errno == EINTR)
            continue;
        if (Done <= 0)
            return false;
        From += Done;
        Bytes -= static_cast<std::size_t>(Done);
    }
    return true;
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
    if (!Straight && File->SpanBytes < Length)
        return 0;
    char *Into = Straight ? static_cast<char *>(Data) : File->Span;
    std::memset(Into, NoDataByte, Length);
    std::size_t Done = 0;
    while (Done < Skip + Bytes) {
        ssize_t Got =
            pread(File->Direct, Into + Done, Length - Done, Start + static_cast<off_t>(Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0 && errno == EINVAL && Done == 0) {
            refuse_direct(File);
            return -1;
        }
        if (Got <= 0)
            return 0;  // an error, or the end of a file cut short
        Done += static_cast<std::size_t>(Got);
    }
    if (!Straight)
        std::memcpy(Data, Into + Skip, Bytes);
    File->Position += static_cast<off_t>(Bytes);
    return 1;
}

bool read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    File->PassBytes += static_cast<long long>(Bytes);
    if (File->ReadingDirect) {
        int Result = read_direct(File, Data, Bytes);
        if (Result >= 0)
            return Result == 1;
    }
    // A transfer that never lands must not leave the previous chunk's words to be checked.
    std::memset(Data, NoDataByte, Bytes);
    char *Into = static_cast<char *>(Data);
    std::size_t Done = 0;
    // A read cut short by a signal, or partly served, goes on where it stopped; only the
    // file's end or an error fails it.
    while (Done < Bytes) {
        ssize_t Got = read(File->Fd, Into + Done, Bytes - Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return false;
        Done += static_cast<std::size_t>(Got);
    }
    File->Position += static_cast<off_t>(Bytes);
    return true;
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

// Moves the name From to To unless To exists; false if it was not moved.
static bool move_name(const char *From, const char *To)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system that cannot refuse to replace: the name To is this run's own.
    return rename(From, To) == 0;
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
    // file the name showed, and the user's own. Holding it keeps other runs off it.
    int Fd =
        open(Path, (Opened ? O_RDONLY : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return;
    struct stat Held;
    if (fstat(Fd, &Held) != 0 || Held.st_dev != ByName.st_dev || Held.st_ino != ByName.st_ino ||
        !(Opened || users_own(Held)) || !hold(Fd)) {
        close(Fd);
        return;
    }
    // The name goes first to one of this run's own, in an 8.3 form every file system takes:
    // the file found under it then is the one judged, so a file moved onto the name
    // meanwhile is never deleted, and once the lock goes with the close no other run can
    // find the held file to use it.
    char Aside[16];
    std::snprintf(Aside, sizeof Aside, "CR%06lX.TMP",
                  static_cast<unsigned long>(getpid()) & 0xFFFFFF);
    if (!move_name(Path, Aside)) {
        // A file system that takes no renames (a small FUSE one) cannot move a file onto the
        // name either: the held name itself goes.
        if (errno == ENOSYS || errno == EOPNOTSUPP)
            unlink(Path);
        close(Fd);
        return;
    }
    struct stat Moved;
    if (lstat(Aside, &Moved) != 0 || Moved.st_dev != Held.st_dev || Moved.st_ino != Held.st_ino) {
        move_name(Aside, Path);  // another file, moved onto the name meanwhile: left as it was
        close(Fd);
        return;
    }
    // Some file systems cannot remove a name that is open; they can once it is closed.
    bool Removed = unlink(Aside) == 0;
    close(Fd);
    if (!Removed)
        unlink(Aside);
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
