// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The test file on POSIX systems: made and held against other runs, written, read (past the
// page cache where something else keeps it there), and put on the device; delete.cpp deletes it.

#include "platform/platform.h"
#include "pattern.h"
#include "place.h"
#include "held_file.h"
#include "test_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#endif

TestFile TheFile;  // the program has one test file

// What the last service that failed saw, for the run to tell.
static Failure LastFailure;
static bool Failed = false;

// Notes a failure and returns false, the failing service's answer.
static bool failed(const Failure &Seen)
{
    LastFailure = Seen;
    Failed = true;
    return false;
}

// A call of the system that failed, with errno as it left it: for a transfer, where it began
// and the bytes it asked for.
static bool call_failed(const char *Call, long long Offset = -1, long long Wanted = -1)
{
    return failed({Call, errno, Refusal::None, Offset, -1, Wanted});
}

static bool refused(Refusal Why)
{
    return failed({nullptr, 0, Why, -1, -1, -1});
}

const Failure *last_failure()
{
    return Failed ? &LastFailure : nullptr;
}

// The file this run opened, so that the clean-up deletes that file and no other.
bool Opened = false;
dev_t OpenedDevice;
ino_t OpenedInode;
int KeptFd = -1;

// Takes the lock that tells every other run this file is in use; it ends with the open file,
// so a run that was killed leaves no lock behind. False only when another run holds it: where
// the file system has no locks at all, the file is used as before.
bool hold(int Fd)
{
    while (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno != EWOULDBLOCK && errno != EAGAIN;
    }
    return true;
}

bool direct_alignment(int Fd, Alignment &Align)
{
    unsigned &Offset = Align.Offset, &Memory = Align.Memory;
#if defined(STATX_DIOALIGN)
    struct statx Info;
    if (statx(Fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &Info) == 0 &&
        (Info.stx_mask & STATX_DIOALIGN) != 0) {
        Offset = Info.stx_dio_offset_align;
        Memory = Info.stx_dio_mem_align;
        return Offset != 0 && Memory != 0;
    }
#endif
    struct stat Status;
    if (fstat(Fd, &Status) != 0)
        return false;
    dev_t Device = Status.st_dev;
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

// Makes the way past the page cache once, before any pass, on the descriptor the run holds:
// the file system is asked to take direct reads on it (O_DIRECT set and cleared again), and the
// aligned memory a window of direct reads needs is made. Where either cannot be had, every pass
// reads through the cache, as where the file system refuses direct reads; nothing later (a
// rename, a mode changed, no descriptor left) can take the way away once it is made.
static void make_way_past_cache(TestFile *File)
{
    File->DirectRefused = true;
#if defined(O_DIRECT)
    Alignment Needed;
    if (!direct_alignment(File->Fd, Needed) || (Needed.Offset & (Needed.Offset - 1)) != 0 ||
        (Needed.Memory & (Needed.Memory - 1)) != 0)
        return;
    unsigned Align = Needed.Offset, MemoryAlign = Needed.Memory;
    // The aligned blocks that hold a window of chunks wherever it starts.
    void *Block = nullptr;
    std::size_t Bytes = (WindowChunks * ChunkBytes + Align - 1) / Align * Align + 2 * Align;
    if (posix_memalign(&Block, MemoryAlign < 4096 ? 4096 : MemoryAlign, Bytes) != 0)
        return;
    if (fcntl(File->Fd, F_SETFL, O_DIRECT) != 0 || fcntl(File->Fd, F_SETFL, 0) != 0) {
        std::free(Block);
        return;
    }
    File->Window = static_cast<char *>(Block);
    File->WindowBytes = Bytes;
    File->Align = Align;
    File->MemoryAlign = MemoryAlign;
    File->DirectRefused = false;
#endif
}

void rewind_file(TestFile *File, const bool PastCache[WindowCount])
{
    for (unsigned Window = 0; Window < WindowCount; ++Window)
        File->PastCache[Window] = !File->DirectRefused && PastCache[Window];
    File->WindowHeld = 0;
    File->Position = 0;
}

// Sets the file's descriptor to read past the page cache (Direct) or through it, if it does
// not already; false where the file system refuses.
static bool read_direct_from_now(TestFile *File, bool Direct)
{
#if defined(O_DIRECT)
    if (File->DirectOn == Direct)
        return true;
    if (fcntl(File->Fd, F_SETFL, Direct ? O_DIRECT : 0) != 0)
        return false;
    File->DirectOn = Direct;
    return true;
#else
    return !Direct;
#endif
}

// Direct reads end for the run: the file system refused one for its form.
static void refuse_direct(TestFile *File)
{
    read_direct_from_now(File, false);
    File->DirectRefused = true;
    for (bool &Window : File->PastCache)
        Window = false;
    File->WindowHeld = 0;
}

// A call that waits for nothing: a file system that answers "try again" gets a moment first.
static bool try_again(int Error)
{
    if (Error == EAGAIN || Error == EWOULDBLOCK) {
        struct timespec Moment = {0, 1000 * 1000};
        nanosleep(&Moment, nullptr);
        return true;
    }
    return Error == EINTR;
}

// Watches the open file Fd (named Path) for every open of it by another program, from now on:
// a pass read through the cache counts only where no other program held the file during it,
// which could have read its pages for the run or dropped them. -1 where the kernel cannot
// watch (no inotify, no descriptor left).
static int watch_opens(int Fd, const char *Path)
{
#if defined(__linux__)
    int Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Watch < 0)
        return -1;
    char Name[64];
    std::snprintf(Name, sizeof Name, "/proc/self/fd/%d", Fd);
    // /proc may be hidden: the name just opened is the file.
    if (inotify_add_watch(Watch, Name, IN_OPEN) < 0 &&
        inotify_add_watch(Watch, Path, IN_OPEN) < 0) {
        close(Watch);
        return -1;
    }
    // Whether another program holds the file is asked by taking a lease and letting it go: an
    // open by another program in between is told by a signal that is ignored unless caught.
#if defined(F_SETSIG)
    fcntl(Fd, F_SETSIG, SIGURG);
#endif
    return Watch;
#else
    (void)Fd, (void)Path;
    return -1;
#endif
}

// A leftover is the run's to use only if it belongs to the run's user, who may write it:
// root may open anything, so "could it be opened" is no test of whose file it is.
bool users_own(const struct stat &Status)
{
    return Status.st_uid == geteuid() && (Status.st_mode & S_IWUSR) != 0;
}

TestFile *open_file(const char *Name)
{
    const char *Path = native_name(Name);
    if (Path == nullptr) {
        refused(Refusal::NoName);
        return nullptr;
    }
    // Never through a symbolic link, never blocking on a FIFO or device; only a regular
    // file with no other name, that no other run holds, is cut, so nothing of the
    // operator's or of a live run can be overwritten.
    const int Flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int Fd = open(Path, Flags | O_CREAT | O_EXCL, 0666);
    bool Made = Fd >= 0;
    if (!Made && errno == EEXIST)
        Fd = open(Path, Flags);
    // O_NOFOLLOW's refusal of a symbolic link, and a directory or device that cannot be
    // opened so, in words that say so.
    struct stat Status;
    int OpenError = errno;
    if (Fd < 0 && OpenError == ELOOP)
        refused(Refusal::Link);
    else if (Fd < 0 && OpenError != ENOENT && lstat(Path, &Status) == 0 && !S_ISREG(Status.st_mode))
        refused(Refusal::NotPlain);
    else if (Fd < 0) {
        errno = OpenError;
        call_failed("open");
    }
    if (Fd >= 0 && Fd <= STDERR_FILENO) {
        // A standard descriptor left closed: a bell must never land in the test file.
        int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (Moved < 0)
            call_failed("fcntl");
        close(Fd);
        Fd = Moved;
    }
    if (Fd < 0)
        return nullptr;
    bool Usable = false;
    if (fstat(Fd, &Status) != 0)
        call_failed("fstat");
    else if (!S_ISREG(Status.st_mode))
        refused(Refusal::NotPlain);
    else if (Status.st_nlink != 1)
        refused(Refusal::OtherNames);
    else if (!Made && !users_own(Status))
        refused(Status.st_uid != geteuid() ? Refusal::OthersFile : Refusal::ReadOnly);
    else if (!hold(Fd))
        refused(held_by_a_run(Status) ? Refusal::AnotherRuns : Refusal::OtherProgram);
    else if (fcntl(Fd, F_SETFL, 0) != 0)
        call_failed("fcntl");
    else if (ftruncate(Fd, 0) != 0)
        call_failed("ftruncate");
    else
        Usable = true;
    if (!Usable) {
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
    make_way_past_cache(&TheFile);
    TheFile.Watch = watch_opens(Fd, Path);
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
        if (Done < 0)
            return call_failed("write", File->Written);
        if (Done == 0)
            return failed(
                {"write", 0, Refusal::None, File->Written, 0, static_cast<long long>(Bytes)});
        From += Done;
        File->Written += Done;
        Bytes -= static_cast<std::size_t>(Done);
    }
    return true;
}

// Reads the window from the chunk at the position on: one request for the aligned blocks that
// hold the chunks up to the window's end, or the file's, into memory filled first with
// NoDataByte. Returns 1 when it is read, 0 when it is not, -1 when direct
// reads were refused.
static int read_window(TestFile *File)
{
    off_t Align = File->Align;
    off_t Start = File->Position / Align * Align;
    off_t Wanted = (File->Position / WindowSpan + 1) * WindowSpan;
    if (Wanted > static_cast<off_t>(TestFileBytes))
        Wanted = static_cast<off_t>(TestFileBytes);
    std::size_t Length = static_cast<std::size_t>((Wanted + Align - 1) / Align * Align - Start);
    if (Length > File->WindowBytes) {
        failed({"pread", 0, Refusal::None, File->Position, 0, static_cast<long long>(Length)});
        return 0;
    }
    std::memset(File->Window, NoDataByte, Length);
    std::size_t Done = 0;
    File->WindowStart = Start;
    File->WindowHeld = 0;
    while (Done < Length) {
        ssize_t Got =
            pread(File->Fd, File->Window + Done, Length - Done, Start + static_cast<off_t>(Done));
        if (Got < 0 && try_again(errno))
            continue;
        if (Got < 0 && errno == EINVAL && Done == 0) {
            refuse_direct(File);
            return -1;
        }
        if (Got < 0) {
            call_failed("pread", Start + static_cast<off_t>(Done),
                        static_cast<long long>(Length - Done));
            return 0;
        }
        if (Got == 0)
            break;  // the end of a file cut short: the chunks that came are still checked
        Done += static_cast<std::size_t>(Got);
    }
    File->WindowHeld = Done;
    return 1;
}

// The chunk at the position, out of the window of direct reads, reading the next window when
// the chunk is not in this one. Returns 1 when the chunk is read whole, 0 when it is not, -1
// when direct reads were refused.
static int read_direct(TestFile *File, void *Data, std::size_t Bytes)
{
    off_t End = File->Position + static_cast<off_t>(Bytes);
    bool Held = File->WindowHeld > 0 && File->Position >= File->WindowStart &&
                End <= File->WindowStart + static_cast<off_t>(File->WindowHeld);
    if (!Held) {
        int Result = read_window(File);
        if (Result != 1)
            return Result;
        off_t HeldEnd = File->WindowStart + static_cast<off_t>(File->WindowHeld);
        if (End > HeldEnd) {  // the file ends inside the chunk
            failed({"pread", 0, Refusal::None, File->Position,
                    HeldEnd > File->Position ? HeldEnd - File->Position : 0,
                    static_cast<long long>(Bytes)});
            return 0;
        }
    }
    std::memcpy(Data, File->Window + (File->Position - File->WindowStart), Bytes);
    File->Position = End;
    return 1;
}

bool read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    bool PastCache = File->PastCache[File->Position / WindowSpan];
    if (PastCache && !read_direct_from_now(File, true))
        refuse_direct(File);
    else if (PastCache) {
        int Result = read_direct(File, Data, Bytes);
        if (Result >= 0)
            return Result == 1;
    }
    if (!read_direct_from_now(File, false))
        return call_failed("fcntl", File->Position);
    // A transfer that never lands must not leave the previous chunk's words to be checked.
    std::memset(Data, NoDataByte, Bytes);
    char *Into = static_cast<char *>(Data);
    std::size_t Done = 0;
    // A read cut short by a signal, or partly served, goes on where it stopped; only the
    // file's end or an error fails it.
    while (Done < Bytes) {
        ssize_t Got =
            pread(File->Fd, Into + Done, Bytes - Done, File->Position + static_cast<off_t>(Done));
        if (Got < 0 && try_again(errno))
            continue;
        if (Got < 0)
            return call_failed("pread", File->Position + static_cast<off_t>(Done),
                               static_cast<long long>(Bytes - Done));
        if (Got == 0)  // the file ends inside the chunk
            return failed({"pread", 0, Refusal::None, File->Position, static_cast<long long>(Done),
                           static_cast<long long>(Bytes)});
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
#if defined(__APPLE__)
    return Result == 0 || call_failed("fsync");
#else
    return Result == 0 || call_failed("fdatasync");
#endif
}

void close_file(TestFile *File)
{
    if (File->Watch >= 0)
        close(File->Watch);
    // Marked closed first: a signal handler's delete takes the name off only while it is open.
    // The descriptor itself stays, with its lock, until the delete has taken the name off: a
    // program waiting for the lock (flock -s, a backup tool) must not come between.
    KeptFd = File->Fd;
    File->Fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (File->Pass.Device >= 0)
        close(File->Pass.Device);
    std::free(File->Window);
    *File = TestFile{};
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
