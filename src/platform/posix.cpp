// The platform services on Linux and other POSIX systems.

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

// ---------------------------------------------------------------- terminal settings

static bool ClearsScreen = false;
static bool InputIsTerminal = false;
static struct termios OwnSettings;  // the terminal as the operator last had it
static struct termios KeySettings;  // one key at a time, no echo, no flow control, signal keys kept

static volatile sig_atomic_t Exiting = 0;     // the exit has begun: the terminal stays given back
static volatile sig_atomic_t Foreground = 0;  // as last seen
static volatile sig_atomic_t Continued = 0;   // sent on since the last look at the terminal
static unsigned PollsSinceLook = 0;

static int Pending = -1;     // a byte read ahead, handed out by the next read
static bool Ended = false;   // input has ended or failed for good
static bool HungUp = false;  // the terminal has hung up: no key and no operator can come back

// A lone ESC is told from an escape sequence by whether more bytes follow at once.
static const int SequenceWaitMs = 100;
// While it waits, the run looks at least this often whether it has the terminal: a shell's
// fg of a running job sends it no signal.
static const int LookMs = 200;

static bool same_settings(const struct termios &A, const struct termios &B)
{
    return A.c_iflag == B.c_iflag && A.c_oflag == B.c_oflag && A.c_cflag == B.c_cflag &&
           A.c_lflag == B.c_lflag && std::memcmp(A.c_cc, B.c_cc, sizeof A.c_cc) == 0;
}

// The run's settings made from the operator's: keys one at a time and unechoed, Ctrl-S and
// Ctrl-Q keys like any other, so that nothing the operator types can stop the output.
static struct termios key_settings(const struct termios &Own)
{
    struct termios Keys = Own;
    Keys.c_lflag &= ~(ICANON | ECHO);
    Keys.c_iflag &= ~(IXON | IXOFF);
    Keys.c_cc[VMIN] = 1;
    Keys.c_cc[VTIME] = 0;
    return Keys;
}

// 1 when the run may use the terminal (its foreground job, or a terminal without job
// control, as under su or setsid), 0 in the background, -1 when the terminal has hung up.
static int terminal_state()
{
    pid_t Group = tcgetpgrp(STDIN_FILENO);
    if (Group >= 0)
        return Group == getpgrp() ? 1 : 0;
    return errno == ENOTTY ? 1 : -1;
}

// Sets the run's settings, reading the operator's anew first: they may have changed while
// the run was stopped, and a stop the run never saw (SIGSTOP) gave the shell's back.
static void swap_in_key_settings()
{
    struct termios Now;
    if (Exiting || tcgetattr(STDIN_FILENO, &Now) != 0 || same_settings(Now, KeySettings))
        return;
    OwnSettings = Now;
    KeySettings = key_settings(Now);
    tcsetattr(STDIN_FILENO, TCSANOW, &KeySettings);  // TCSANOW keeps keys already typed
}

// Gives the operator's settings back, if the run's are in effect, from the background too:
// SIGTTOU is held off so the change does not stop the run.
static void swap_out_key_settings()
{
    struct termios Now;
    if (!InputIsTerminal || tcgetattr(STDIN_FILENO, &Now) != 0 || !same_settings(Now, KeySettings))
        return;
    sigset_t Hold, Before;
    sigemptyset(&Hold);
    sigaddset(&Hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &Hold, &Before);
    tcsetattr(STDIN_FILENO, TCSANOW, &OwnSettings);
    sigprocmask(SIG_SETMASK, &Before, nullptr);
}

// True when the run may use the terminal, which then has the run's settings.
static bool may_use_terminal()
{
    Continued = 0;
    int State = terminal_state();
    if (State < 0)
        HungUp = Ended = true;
    Foreground = State > 0;
    if (Foreground)
        swap_in_key_settings();
    return Foreground;
}

// Once the exit has begun, nothing takes the terminal again.
static void restore_settings_for_good()
{
    Exiting = 1;
    swap_out_key_settings();
}

// ---------------------------------------------------------------- signals and job control

// The signals whose default action ends the process; each must give the terminal back first.
static int ending_signal(int Index)
{
    // clang-format off
    static const int Fixed[] = {
        SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
        SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGPOLL)
        SIGPOLL,
#endif
#if defined(SIGEMT)
        SIGEMT,
#endif
#if defined(__linux__)
        SIGSTKFLT, SIGPWR,
#endif
    };
    // clang-format on
    const int Count = static_cast<int>(sizeof Fixed / sizeof Fixed[0]);
    if (Index < Count)
        return Fixed[Index];
#if defined(SIGRTMIN)
    if (Index - Count <= SIGRTMAX - SIGRTMIN)
        return SIGRTMIN + (Index - Count);
#endif
    return 0;
}

static bool Ignored[NSIG];  // what the shell made us ignore stays ignored

// Installs Handler for Signal, unless the shell made us ignore it; BlockAll holds every
// other signal off while it runs.
static void catch_signal(int Signal, void (*Handler)(int), int Flags, bool BlockAll = false)
{
    if (Ignored[Signal])
        return;
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    Action.sa_flags = Flags;
    if (BlockAll)
        sigfillset(&Action.sa_mask);
    else
        sigemptyset(&Action.sa_mask);
    sigaction(Signal, &Action, nullptr);
}

static void default_signal(int Signal)
{
    if (Ignored[Signal])
        return;
    struct sigaction Action = {};
    Action.sa_handler = SIG_DFL;
    sigemptyset(&Action.sa_mask);
    sigaction(Signal, &Action, nullptr);
}

// Gives the terminal back, then lets the signal end the process as it would have.
static void on_ending_signal(int Signal)
{
    restore_settings_for_good();
    default_signal(Signal);
    raise(Signal);
}

// Ctrl-Z, or the terminal stopping a background job: the shell gets the operator's settings
// while stopped. An ending signal sent meanwhile ends the run the moment it runs again
// (bash's kill sends it on at once; a stopped process acts on nothing but SIGKILL and
// SIGCONT), with the terminal already given back.
static void on_stop_signal(int Signal)
{
    int SavedErrno = errno;
    swap_out_key_settings();
    default_signal(Signal);
    sigset_t Stop;
    sigemptyset(&Stop);
    sigaddset(&Stop, Signal);
    sigprocmask(SIG_UNBLOCK, &Stop, nullptr);
    raise(Signal);
    // Running again after SIGCONT, in the foreground (fg) or the background (bg): the run
    // looks at the terminal the moment its wait or its key poll sees the flag.
    catch_signal(Signal, on_stop_signal, SA_RESTART);
    Continued = 1;
    errno = SavedErrno;
}

// fg, or a continue after a stop the run could not see (kill -STOP). Only a flag: a storm
// of continues must not keep the run in its handler.
static void on_continue(int)
{
    Continued = 1;
}

// ---------------------------------------------------------------- output

// A descriptor of 0, 1 or 2 left closed would be handed to the test file by the next open.
static void keep_standard_descriptors()
{
    for (int Fd = 0; Fd <= 2; ++Fd)
        if (fcntl(Fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", Fd == 0 ? O_RDONLY : O_WRONLY);
}

void start_console()
{
    keep_standard_descriptors();
    for (int Signal = 1; Signal < NSIG; ++Signal) {
        struct sigaction Before = {};
        Ignored[Signal] = sigaction(Signal, nullptr, &Before) == 0 && Before.sa_handler == SIG_IGN;
    }
    // A file-size limit is a full disk: the write past it must fail, not end the process.
    signal(SIGXFSZ, SIG_IGN);

    const char *Term = std::getenv("TERM");
    ClearsScreen =
        isatty(STDOUT_FILENO) && Term != nullptr && *Term != '\0' && std::strcmp(Term, "dumb") != 0;
    for (int Index = 0, Signal; (Signal = ending_signal(Index)) != 0; ++Index)
        catch_signal(Signal, on_ending_signal, 0, true);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &OwnSettings) != 0)
        return;
    InputIsTerminal = true;
    KeySettings = key_settings(OwnSettings);
    std::atexit(restore_settings_for_good);
    for (int Signal : {SIGTSTP, SIGTTIN, SIGTTOU})
        catch_signal(Signal, on_stop_signal, SA_RESTART);
    catch_signal(SIGCONT, on_continue, SA_RESTART);
    may_use_terminal();
}

// Writes as much of Text as the output takes, waiting for room only if Wait; a broken output
// (its reader gone) takes nothing, like a full one, and does not end the run.
static bool write_out(const char *Text, bool Wait)
{
    sigset_t Pipe, Before, Pending;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &Pipe, &Before);
    sigpending(&Pending);
    bool WasPending = sigismember(&Pending, SIGPIPE) == 1;
    std::size_t Left = std::strlen(Text);
    while (Left > 0) {
        struct pollfd Out = {STDOUT_FILENO, POLLOUT, 0};
        if (!Wait && poll(&Out, 1, 0) != 1)
            break;
        ssize_t Written = write(STDOUT_FILENO, Text, Left);
        if (Written < 0 && errno == EINTR)
            continue;
        // An output left non-blocking by another program: wait for room, if waiting is allowed.
        if (Written < 0 && errno == EAGAIN && Wait) {
            poll(&Out, 1, -1);
            continue;
        }
        if (Written <= 0) {
            // The SIGPIPE this write raised is taken here, not by the run.
            struct timespec None = {0, 0};
            if (Written < 0 && errno == EPIPE && !WasPending)
                sigtimedwait(&Pipe, nullptr, &None);
            break;
        }
        Text += Written;
        Left -= static_cast<std::size_t>(Written);
    }
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Left == 0;
}

void write_text(const char *Text)
{
    write_out(Text, true);
}

bool write_text_now(const char *Text)
{
    return write_out(Text, false);
}

void end_process(int Status)
{
    std::exit(Status);
}

void clear_screen()
{
    // A dumb terminal, or an editor's shell buffer, would show the sequence as text.
    if (ClearsScreen)
        write_text("\033[H\033[2J");
}

// ---------------------------------------------------------------- keys and sequences

// Milliseconds on the monotonic clock.
static long long now_ms()
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<long long>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

// Waits up to TimeoutMs (-1: for ever) for input; true if a read will not block. A wait cut
// short by a signal waits only for the rest of its time.
static bool input_ready(int TimeoutMs)
{
    // The verify phase's key poll (0) and a pipe's wait (-1) need no clock.
    long long Deadline = TimeoutMs > 0 ? now_ms() + TimeoutMs : 0;
    struct pollfd Input = {STDIN_FILENO, POLLIN, 0};
    for (;;) {
        int Wait = TimeoutMs;
        if (TimeoutMs > 0) {
            long long Left = Deadline - now_ms();
            Wait = Left > 0 ? static_cast<int>(Left) : 0;
        }
        int Ready = poll(&Input, 1, Wait);
        if (Ready >= 0)
            return Ready > 0;
        if (errno != EINTR)
            return true;  // let the read find out what is wrong
        if (Continued && InputIsTerminal)
            return false;  // sent on: look at the terminal first
    }
}

// Reads the byte that input_ready promised; -1 when there is none after all, or input has
// ended: a terminal that reads nothing or fails has hung up. A terminal is read only while
// the run has it; SIGTTIN is held off, so a read that the shell's bg overtakes fails instead
// of stopping the run, and the byte stays for the shell.
static int read_byte()
{
    sigset_t Hold, Before;
    sigemptyset(&Hold);
    sigaddset(&Hold, SIGTTIN);
    for (;;) {
        if (InputIsTerminal && !may_use_terminal())
            return -1;
        unsigned char Byte;
        sigprocmask(SIG_BLOCK, &Hold, &Before);
        ssize_t Got = read(STDIN_FILENO, &Byte, 1);
        int Error = errno;
        sigprocmask(SIG_SETMASK, &Before, nullptr);
        if (Got == 1)
            return Byte;
        if (Got < 0 && Error == EINTR)
            continue;
        if (Got < 0 && Error == EAGAIN)
            return -1;
        if (Got < 0 && Error == EIO && InputIsTerminal && terminal_state() == 0)
            return -1;  // moved to the background meanwhile
        Ended = true;
        HungUp = InputIsTerminal;
        return -1;
    }
}

// Waits for the next byte and returns it, or -1 once input has ended. A terminal is read
// only while the run has it; the run looks again at least every LookMs.
static int wait_for_byte()
{
    if (Pending >= 0) {
        int Byte = Pending;
        Pending = -1;
        return Byte;
    }
    while (!Ended) {
        if (InputIsTerminal && !may_use_terminal()) {
            if (!Ended) {
                struct timespec Nap = {0, LookMs * 1000 * 1000};
                nanosleep(&Nap, nullptr);  // SIGCONT of a shell's fg wakes it at once
            }
            continue;
        }
        if (!input_ready(InputIsTerminal ? LookMs : -1))
            continue;
        int Byte = read_byte();
        if (Byte >= 0)
            return Byte;
    }
    return -1;
}

// Returns the next byte if one arrives within SequenceWaitMs, else -1.
static int following_byte()
{
    if (Pending >= 0) {
        int Byte = Pending;
        Pending = -1;
        return Byte;
    }
    return !Ended && input_ready(SequenceWaitMs) ? read_byte() : -1;
}

// Reads a string sequence up to its terminator, ESC \ or BEL, as long as bytes keep coming.
static void rest_of_string()
{
    for (int Byte = following_byte(); Byte >= 0 && Byte != '\a'; Byte = following_byte())
        if (Byte == KeyEsc && following_byte() == '\\')
            return;
}

// Reads the rest of a key that began with ESC and Byte: terminals send arrow, function and
// editing keys, Alt with a key, mouse reports and answers to queries that way. The whole of
// it is one key.
static void rest_of_sequence(int Byte)
{
    while (Byte == KeyEsc)  // Alt with a key that is itself a sequence: rxvt's ESC ESC [ A
        Byte = following_byte();
    if (Byte == '[') {
        // Parameters up to a final byte; rxvt ends shifted keys with '$', and the Linux
        // console sends F1 to F5 as ESC [ [ and a letter.
        int Next = following_byte();
        if (Next == '[') {
            following_byte();
            return;
        }
        if (Next == 'M') {  // a mouse report: button, column and row follow as three bytes
            for (int Count = 0; Count < 3; ++Count)
                following_byte();
            return;
        }
        while (Next >= 0 && !(Next >= 0x40 && Next <= 0x7E) && Next != '$')
            Next = following_byte();
    } else if (Byte == 'O') {
        int Next;
        do  // xterm may put modifier digits before the final byte
            Next = following_byte();
        while (Next >= 0x30 && Next <= 0x3F);
    } else if (Byte == 'P' || Byte == ']' || Byte == '_' || Byte == '^') {
        rest_of_string();  // a device control string, an operating system command, ...
    }
    // Otherwise Alt with one key, such as ESC TAB (Shift+Tab on the Linux console) or ESC y.
}

int read_key()
{
    int Byte = wait_for_byte();
    if (Byte < 0)
        return KeyEsc;
    if (!InputIsTerminal || Byte != KeyEsc)
        return Byte;

    // Only a lone ESC is ESC: anything that follows it at once makes one stray key, never
    // ESC, which would end a verify phase that has run for days.
    int Second = following_byte();
    if (Second < 0)
        return KeyEsc;
    rest_of_sequence(Second);
    return 0;
}

bool key_waiting()
{
    if (Pending >= 0)
        return true;
    if (Ended)
        return false;
    if (InputIsTerminal) {
        // The terminal is read only while the run has it; a look now and then sees a fg that
        // sent no signal, and a terminal that has hung up.
        if (Continued || ++PollsSinceLook % 64 == 0)
            may_use_terminal();
        if (!Foreground)
            return false;
    }
    if (!input_ready(0))
        return false;
    Pending = read_byte();
    return Pending >= 0;
}

bool terminal_hung_up()
{
    return HungUp;
}

// ---------------------------------------------------------------- files

struct TestFile {
    int Fd;
    int Direct;            // the same file opened past the page cache, or -1 while not needed
    unsigned Align;        // direct reads take offsets and lengths on this boundary
    unsigned MemoryAlign;  // and memory on this one
    off_t Position;        // where the next read starts
    char *Span;            // the aligned blocks that hold a chunk, for direct reads
    std::size_t SpanBytes;
    long long PassStart;  // the process's storage reads when the pass began, or -1
    long long PassBytes;  // bytes this pass has read so far
    int Device;           // the block device a FUSE file system reads, or -1
};

static TestFile TheFile = {-1,      -1, 0,  0, 0,
                           nullptr, 0,  -1, 0, -1};  // the program has one test file

// The file this run opened, so that the clean-up deletes that file and no other.
static bool Opened = false;
static dev_t OpenedDevice;
static ino_t OpenedInode;
static const char *OpenedName = nullptr;

// There are no drive letters here: the test file lives in the current directory, under
// the name that follows the last backslash of "C:\CROSSRUN.TMP".
static const char *native_name(const char *Name)
{
    if (Name[0] == '\0')
        return nullptr;
    const char *Slash = std::strrchr(Name, '\\');
    return Slash != nullptr ? Slash + 1 : Name;
}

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

// The mount that holds files of device Device, as the mount table tells it: its file system
// type and its source, unescaped. False if the table cannot be read or has no such mount.
struct Mount {
    char Type[256];
    char Source[4096];
};

static bool mount_of(dev_t Device, Mount &Found)
{
#if defined(__linux__)
    std::FILE *Table = std::fopen("/proc/self/mountinfo", "re");
    if (Table == nullptr)
        return false;
    char Line[8192];
    bool Known = false;
    while (!Known && std::fgets(Line, sizeof Line, Table) != nullptr) {
        unsigned Major, Minor;
        const char *Rest = std::strstr(Line, " - ");
        char Source[4096];
        if (std::sscanf(Line, "%*s %*s %u:%u", &Major, &Minor) != 2 || Rest == nullptr ||
            makedev(Major, Minor) != Device ||
            std::sscanf(Rest, " - %255s %4095s", Found.Type, Source) != 2)
            continue;
        // The table writes a space, tab, newline or backslash in a name as \ and three octal
        // digits.
        char *To = Found.Source;
        for (const char *At = Source; *At != '\0'; ++At, ++To) {
            *To = *At;
            if (At[0] == '\\' && At[1] >= '0' && At[1] <= '3' && At[2] >= '0' && At[2] <= '7' &&
                At[3] >= '0' && At[3] <= '7') {
                *To = static_cast<char>((At[1] - '0') * 64 + (At[2] - '0') * 8 + (At[3] - '0'));
                At += 3;
            }
        }
        *To = '\0';
        Known = true;
    }
    std::fclose(Table);
    return Known;
#else
    (void)Device, (void)Found;
    return false;
#endif
}

static bool is_fuse(const Mount &Found)
{
    return std::strncmp(Found.Type, "fuse", 4) == 0;
}

// A FUSE file system that keeps a disk (ntfs-3g, exfat-fuse) reads it through the kernel's
// cache of the block device: the device that the run can open for reading, or -1.
static int fuse_disk(const Mount &Found)
{
    if (!is_fuse(Found) || Found.Source[0] != '/')
        return -1;
    int Fd = open(Found.Source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat Status;
    if (Fd >= 0 && (fstat(Fd, &Status) != 0 || !S_ISBLK(Status.st_mode))) {
        close(Fd);
        Fd = -1;
    }
    return Fd;
}

int file_place(const char *Name, char *Path, std::size_t PathBytes, char *Type,
               std::size_t TypeBytes)
{
    const char *Leaf = native_name(Name);
    char Here[4096];
    struct stat Status;
    if (Leaf == nullptr || getcwd(Here, sizeof Here) == nullptr || stat(".", &Status) != 0)
        return 0;
    std::snprintf(Path, PathBytes, "%s%s%s", Here, Here[1] == '\0' ? "" : "/", Leaf);
#if defined(__linux__)
    struct statfs Fs;
    if (statfs(".", &Fs) != 0)
        return 0;
    Mount Found;
    bool Known = mount_of(Status.st_dev, Found);
    std::snprintf(Type, TypeBytes, "%s", Known ? Found.Type : "an unknown file system");
    switch (static_cast<unsigned long>(Fs.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC: return 1;
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case 0x786F4256UL:  // vboxsf, a virtual machine's shared folder
        return 2;
    case FUSE_SUPER_MAGIC: {
        if (!Known)
            return 0;
        // A disk's FUSE file system passes only where the run can drop the device's cache.
        if (std::strcmp(Found.Type, "fuseblk") == 0 || (is_fuse(Found) && Found.Source[0] == '/')) {
            int Disk = fuse_disk(Found);
            if (Disk >= 0)
                close(Disk);
            return Disk >= 0 ? 0 : 2;
        }
        // Network file systems on FUSE: named by their type, or by a source of host:path.
        static const char *const Network[] = {"fuse.sshfs",     "fuse.rclone",     "fuse.s3fs",
                                              "fuse.gcsfuse",   "fuse.curlftpfs",  "fuse.glusterfs",
                                              "fuse.ceph-fuse", "fuse.gvfsd-fuse", "fuse.smbnetfs",
                                              "fuse.davfs",     "fuse.davfs2",     "virtiofs"};
        for (const char *Each : Network)
            if (std::strcmp(Found.Type, Each) == 0)
                return 2;
        return std::strchr(Found.Source, ':') != nullptr ? 2 : 0;
    }
    default: return 0;
    }
#else
    (void)Type, (void)TypeBytes;
    return 0;
#endif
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
    TheFile = {Fd,      -1, 0,  0, 0,
               nullptr, 0,  -1, 0, mount_of(Status.st_dev, Found) ? fuse_disk(Found) : -1};
    OpenedName = Path;
    return &TheFile;
}

int write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    return write(File->Fd, Data, Bytes) == static_cast<ssize_t>(Bytes) ? 1 : 0;
}

// One request for the aligned blocks that hold the chunk at the position: straight into
// Data where the chunk is whole blocks in aligned memory, else into the span and copied out.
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

int read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    File->PassBytes += static_cast<long long>(Bytes);
    if (File->Direct >= 0) {
        int Result = read_direct(File, Data, Bytes);
        if (Result >= 0)
            return Result;
    }
    // A transfer that never lands must not leave the previous chunk's words to be checked.
    std::memset(Data, NoDataByte, Bytes);
    ssize_t Got = read(File->Fd, Data, Bytes);
    if (Got == static_cast<ssize_t>(Bytes))
        File->Position += static_cast<off_t>(Bytes);
    return Got == static_cast<ssize_t>(Bytes) ? 1 : 0;
}

int flush_file(TestFile *File)
{
    int Result;
    do
#if defined(__APPLE__)
        Result = fsync(File->Fd);  // no fdatasync there
#else
        Result = fdatasync(File->Fd);
#endif
    while (Result != 0 && errno == EINTR);
    return Result == 0 ? 1 : 0;
}

void rewind_file(TestFile *File)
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
    *File = {-1, -1, 0, 0, 0, nullptr, 0, -1, 0, -1};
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

// ---------------------------------------------------------------- memory

void *alloc_block(std::size_t Bytes)
{
    void *Block = nullptr;
    return posix_memalign(&Block, 4096, Bytes) == 0 ? Block : nullptr;
}

void free_block(void *Block)
{
    std::free(Block);
}
