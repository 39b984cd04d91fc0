// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The terminal on POSIX systems: its settings, the signals of job control and of ending, and
// the output.

#include "platform/platform.h"
#include "held_file.h"
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// ---------------------------------------------------------------- terminal settings

bool InputIsTerminal = false;
volatile sig_atomic_t Foreground = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t HangUpSignal = 0;
bool Ended = false;
volatile sig_atomic_t HungUp = 0;

static bool ClearsScreen = false;
static struct termios OwnSettings;  // the terminal as the operator last had it
static struct termios KeySettings;  // one key at a time, no echo, no flow control, signal keys kept

static volatile sig_atomic_t Exiting = 0;  // the exit has begun: the terminal stays given back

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

// A read of no bytes, with SIGTTIN held off, fails from the background alone: the kernel
// compares the groups themselves, which a PID namespace cannot hide.
static bool reads_in_foreground()
{
    sigset_t Hold, Before;
    sigemptyset(&Hold);
    sigaddset(&Hold, SIGTTIN);
    sigprocmask(SIG_BLOCK, &Hold, &Before);
    char Byte;
    bool Background = read(STDIN_FILENO, &Byte, 0) < 0 && errno == EIO;
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return !Background;
}

int terminal_state()
{
    pid_t Group = tcgetpgrp(STDIN_FILENO);
    if (Group < 0)
        return errno == ENOTTY ? 1 : -1;
    pid_t Own = getpgrp();
    // In a PID namespace that holds neither group (unshare --fork --pid) both answer 0.
    if (Group == 0 && Own == 0)
        return reads_in_foreground() ? 1 : 0;
    return Group == Own ? 1 : 0;
}

// Sets the run's settings, reading the operator's anew first: they may have changed while
// the run was stopped, and a stop the run never saw (SIGSTOP) gave the shell's back. Called
// with every signal held off, so the operator's are stored whole before any handler looks.
static void swap_in_key_settings()
{
    struct termios Now;
    if (Exiting || tcgetattr(STDIN_FILENO, &Now) != 0 || same_settings(Now, KeySettings))
        return;
    OwnSettings = Now;
    KeySettings = key_settings(Now);
    tcsetattr(STDIN_FILENO, TCSANOW, &KeySettings);  // TCSANOW keeps keys already typed
    // Another process of the job stopped meanwhile and the shell took the terminal: with
    // SIGTTOU held off the change went through, so it is undone.
    if (terminal_state() == 0)
        tcsetattr(STDIN_FILENO, TCSANOW, &OwnSettings);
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

bool may_use_terminal()
{
    Continued = 0;
    // A Ctrl-Z between the look and the change waits until the change is made: its handler
    // then gives the settings back, and nothing is set from the background after bg.
    sigset_t Hold, Before;
    sigfillset(&Hold);
    sigprocmask(SIG_BLOCK, &Hold, &Before);
    int State = terminal_state();
    if (State < 0)
        HungUp = Ended = true;
    Foreground = State > 0;
    // In the background (a continue from outside after a stop the run never saw) the shell
    // must not be left with the run's settings.
    if (Foreground)
        swap_in_key_settings();
    else
        swap_out_key_settings();
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Foreground;
}

// Once the exit has begun, nothing takes the terminal again.
static void restore_settings_for_good()
{
    Exiting = 1;
    swap_out_key_settings();
}

void give_terminal_back()
{
    restore_settings_for_good();
}

// ---------------------------------------------------------------- signals and job control

// The signals whose default action ends the process; each must give the terminal back first.
// SIGHUP is not one of them: it is the terminal hanging up, which ends the run cleanly.
static int ending_signal(int Index)
{
    // clang-format off
    static const int Fixed[] = {
        SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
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

// A fault of the program itself, which must end it whatever else has happened.
static bool is_fault(int Signal)
{
    for (int Fault : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        if (Signal == Fault)
            return true;
    return false;
}

// The terminal the keys come from has hung up, as a handler can see it without reading a
// key: poll says so, or the terminal answers no more.
static bool terminal_hung_up()
{
    int SavedErrno = errno;
    struct pollfd Input = {STDIN_FILENO, POLLIN, 0};
    bool Gone = (poll(&Input, 1, 0) == 1 && (Input.revents & (POLLHUP | POLLERR)) != 0) ||
                (tcgetpgrp(STDIN_FILENO) < 0 && errno == EIO);
    errno = SavedErrno;
    return Gone;
}

// Gives the terminal back, then lets the signal end the process as it would have. As PID 1
// of a namespace the kernel drops a signal at its default action, so the run ends itself.
// A signal that comes with a hang-up, or finds the run's terminal gone, is part of it (bash
// sends its stopped jobs SIGTERM after SIGHUP, a bash inside a shell before any hang-up reaches
// the job): the run ends through its own clean-up, as a hang-up does, its file deleted first,
// since the PID 1 of a namespace that ends with the terminal sends SIGKILL next.
static void on_ending_signal(int Signal)
{
    if (!is_fault(Signal) && !HangUpSignal && !HungUp && InputIsTerminal && terminal_hung_up())
        HangUpSignal = 1;
    if ((HangUpSignal || HungUp) && !is_fault(Signal)) {
        delete_open_file_now();
        return;
    }
    restore_settings_for_good();
    default_signal(Signal);
    raise(Signal);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    _exit(128 + Signal);
}

// The terminal hung up, or the session's leader went: input has ended for good, which the
// waits and the key poll see. A flag, so the run ends through its own clean-up; only the
// file's name goes at once, before a SIGKILL that may follow.
static void on_hang_up(int)
{
    HangUpSignal = 1;
    delete_open_file_now();
}

// As PID 1 of a namespace whose process group lies outside it, where the kernel drops the
// run's own stop: waits, without the processor, for the SIGCONT of the shell's bg or fg, a
// hang-up or an ending signal. A terminal that nobody takes meanwhile belongs to no shell
// that stopped the job, and none would send it on: the wait then ends after a few looks.
static void wait_as_stopped()
{
    sigset_t Wake, Before, Waiting;
    sigemptyset(&Wake);
    sigaddset(&Wake, SIGCONT);
    sigaddset(&Wake, SIGHUP);
    sigprocmask(SIG_BLOCK, &Wake, &Before);
    sigfillset(&Waiting);
    sigdelset(&Waiting, SIGCONT);
    sigdelset(&Waiting, SIGHUP);
    for (int Index = 0, Signal; (Signal = ending_signal(Index)) != 0; ++Index)
        sigdelset(&Waiting, Signal);
    for (int Looks = 0; !Continued && !HangUpSignal;) {
        struct timespec Look = {0, LookMs * 1000L * 1000L};
        if (pselect(0, nullptr, nullptr, nullptr, &Look, &Waiting) == 0 && ++Looks >= 5 &&
            terminal_state() != 0)
            break;
    }
    sigprocmask(SIG_SETMASK, &Before, nullptr);
}

// Ctrl-Z, or the terminal stopping a background job: the shell gets the operator's settings
// while stopped. An ending signal sent meanwhile ends the run the moment it runs again
// (bash's kill sends it on at once; a stopped process acts on nothing but SIGKILL and
// SIGCONT), with the terminal already given back.
static void on_stop_signal(int Signal)
{
    int SavedErrno = errno;
    Continued = 0;
    swap_out_key_settings();
    default_signal(Signal);
    sigset_t Stop;
    sigemptyset(&Stop);
    sigaddset(&Stop, Signal);
    sigprocmask(SIG_UNBLOCK, &Stop, nullptr);
    raise(Signal);
    // A stop that took effect returns only after the SIGCONT that sends the run on.
    if (!Continued && getpid() == 1 && getpgrp() == 0)
        wait_as_stopped();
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
// Where there is no /dev/null (a bare chroot), the root directory stands in: it reads nothing
// and takes no write.
static void keep_standard_descriptors()
{
    for (int Fd = 0; Fd <= 2; ++Fd)
        if (fcntl(Fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", Fd == 0 ? O_RDONLY : O_WRONLY) < 0)
            open("/", O_RDONLY | O_DIRECTORY);
}

// Under ulimit -t the soft and hard CPU limits are alike, and the kernel kills at the hard
// one with SIGKILL, which nothing can catch: a soft limit a second below brings SIGXCPU
// first, which ends the run as every other ending signal does. A soft limit of 0 is no limit
// to the kernel: a hard one of a second or less ends the run at once.
static void allow_ending_signal_for_cpu()
{
    struct rlimit Cpu;
    if (getrlimit(RLIMIT_CPU, &Cpu) != 0 || Cpu.rlim_max == RLIM_INFINITY ||
        Cpu.rlim_cur != Cpu.rlim_max)
        return;
    if (Cpu.rlim_max <= 1) {
        raise(SIGXCPU);
        return;
    }
    Cpu.rlim_cur = Cpu.rlim_max - 1;
    setrlimit(RLIMIT_CPU, &Cpu);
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
    // No restart: a wait it cuts short looks at the flag. An ending signal that comes with it
    // waits until the flag is set.
    catch_signal(SIGHUP, on_hang_up, 0, true);
    allow_ending_signal_for_cpu();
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

static bool OutputBroken = false;  // a write found the output's reader gone

bool write_whole(int Fd, const char *Text, bool Wait, int &Error)
{
    sigset_t Pipe, Before, Raised;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    sigprocmask(SIG_BLOCK, &Pipe, &Before);
    sigpending(&Raised);
    bool WasPending = sigismember(&Raised, SIGPIPE) == 1;
    std::size_t Left = std::strlen(Text);
    Error = 0;
    while (Left > 0) {
        struct pollfd Out = {Fd, POLLOUT, 0};
        if (!Wait && poll(&Out, 1, 0) != 1)
            break;
        ssize_t Written = write(Fd, Text, Left);
        if (Written < 0 && errno == EINTR)
            continue;
        // An output left non-blocking by another program: wait for room, if waiting is allowed.
        if (Written < 0 && errno == EAGAIN && Wait) {
            poll(&Out, 1, -1);
            continue;
        }
        if (Written <= 0) {
            Error = Written < 0 ? errno : 0;
            // The SIGPIPE this write raised is taken here, not by the run.
            struct timespec None = {0, 0};
            if (Error == EPIPE && !WasPending)
                sigtimedwait(&Pipe, nullptr, &None);
            break;
        }
        Text += Written;
        Left -= static_cast<std::size_t>(Written);
    }
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Left == 0;
}

// Writes as much of Text as standard output takes, waiting for room only if Wait; a broken
// output (its reader gone) takes nothing, like a full one, and does not end the run.
static bool write_out(const char *Text, bool Wait)
{
    int Error;
    bool Whole = write_whole(STDOUT_FILENO, Text, Wait, Error);
    if (Error == EPIPE || Error == EIO)
        OutputBroken = true;
    return Whole;
}

bool output_gone()
{
    if (OutputBroken)
        return true;
    struct pollfd Out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&Out, 1, 0) == 1 && (Out.revents & (POLLERR | POLLHUP)) != 0;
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

bool asks_for_help(const char *Argument)
{
    return std::strcmp(Argument, "--help") == 0;
}

const char *how_to_start()
{
    return "There are no drive letters here: the test file is made in the current\n"
           "directory, so change to a directory on the disk to test first:\n"
           "\n"
           "    cd /mnt/disk && crossrun C:\n"
           "\n"
           "The argument is one word, such as C:; only its first character counts.\n";
}

const char *where_the_manual_is()
{
    return "The whole story: man crossrun\n";
}

void clear_screen()
{
    // A dumb terminal, or an editor's shell buffer, would show the sequence as text.
    if (ClearsScreen)
        write_text("\033[H\033[2J");
}
