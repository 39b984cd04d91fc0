// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Keys on POSIX systems: bytes read from the terminal or a pipe, and the escape sequences
// that make one key.

#include "platform/platform.h"
#include "terminal.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <time.h>
#include <unistd.h>

static int Pending = -1;  // a byte read ahead, handed out by the next read
static unsigned PollsSinceLook = 0;

// A lone ESC is told from an escape sequence by whether more bytes follow at once.
static const int SequenceWaitMs = 100;

// Milliseconds on the monotonic clock.
static long long now_ms()
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<long long>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

// A SIGHUP ends input as a terminal that hangs up does.
static bool input_ended()
{
    if (HangUpSignal)
        HungUp = Ended = true;
    return Ended;
}

// poll of standard input; a wait that would block does not miss a SIGHUP that comes just
// before it.
static int poll_input(struct pollfd *Input, int Wait)
{
#if defined(__linux__)
    if (Wait == 0)
        return poll(Input, 1, 0);
    sigset_t Hup, Before;
    sigemptyset(&Hup);
    sigaddset(&Hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &Hup, &Before);
    int Ready = -1, Error = EINTR;
    if (!HangUpSignal) {
        struct timespec Time = {Wait / 1000, (Wait % 1000) * 1000000L};
        Ready = ppoll(Input, 1, Wait < 0 ? nullptr : &Time, &Before);
        Error = errno;
    }
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    errno = Error;
    return Ready;
#else
    return poll(Input, 1, Wait);
#endif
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
        int Ready = poll_input(&Input, Wait);
        if (Ready >= 0)
            return Ready > 0;
        if (errno != EINTR)
            return true;  // let the read find out what is wrong
        if (input_ended())
            return false;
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
        if (input_ended() || (InputIsTerminal && !may_use_terminal()))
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

// Hands out the byte read ahead.
static int take_pending()
{
    int Byte = Pending;
    Pending = -1;
    return Byte;
}

// Waits for the next byte and returns it, or -1 once input has ended. A terminal is read
// only while the run has it; the run looks again at least every LookMs.
static int wait_for_byte()
{
    if (Pending >= 0)
        return take_pending();
    while (!input_ended()) {
        if (InputIsTerminal && !may_use_terminal()) {
            if (!input_ended()) {
                struct timespec Nap = {0, LookMs * 1000L * 1000L};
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
    if (Pending >= 0)
        return take_pending();
    return !input_ended() && input_ready(SequenceWaitMs) ? read_byte() : -1;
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
        // Parameters up to a final byte; the Linux console sends F1 to F5 as ESC [ [ and a
        // letter.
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
        while (Next >= 0 && !(Next >= 0x40 && Next <= 0x7E)) {
            bool Dollar = Next == '$';
            Next = following_byte();
            // rxvt ends shifted keys with '$', which a terminal's report (ESC [ ? 2026 ; 2 $ y)
            // carries before its final byte: '$' ends the key when nothing follows it at
            // once, and a byte that cannot go on the sequence is the next key.
            if (Dollar && (Next < 0x20 || Next > 0x7E || (Next >= 0x30 && Next <= 0x3F))) {
                Pending = Next;
                return;
            }
        }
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
    if (input_ended())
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

bool operator_gone()
{
    if (!input_ended())
        return false;
    // Input from a pipe that has ended is no reason to stop while someone reads the output;
    // the output is looked at now and then, which is soon enough.
    static unsigned Polls = 0;
    return HungUp || (++Polls % 32 == 0 && output_gone());
}

InputState input_state()
{
    if (!input_ended())
        return InputState::Open;
    return HungUp ? InputState::HungUp : InputState::Ended;
}
