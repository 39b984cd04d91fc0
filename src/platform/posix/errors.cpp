// Standard error on POSIX systems: lines written only when they can go out at once, and the
// system's own words for an error.

#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A terminal set to tostop stops a job of its background that writes to it; the run leaves
// its lines out there rather than stop at its very end.
static bool would_stop(int Fd)
{
    struct termios Settings;
    if (!isatty(Fd) || tcgetattr(Fd, &Settings) != 0 || (Settings.c_lflag & TOSTOP) == 0)
        return false;
    pid_t Group = tcgetpgrp(Fd);
    return Group >= 0 && Group != getpgrp();
}

bool write_error_now(const char *Text)
{
    const int Fd = STDERR_FILENO;
    std::size_t Left = std::strlen(Text);
    struct pollfd Out = {Fd, POLLOUT, 0};
    if (fcntl(Fd, F_GETFD) == -1 || would_stop(Fd) || poll(&Out, 1, 0) != 1 ||
        (Out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return false;
    // A reader gone raises SIGPIPE, which must not end the run; a move to the background
    // since the look above must not stop it either.
    sigset_t Held, Before, Raised;
    sigemptyset(&Held);
    sigaddset(&Held, SIGPIPE);
    sigaddset(&Held, SIGTTOU);
    sigprocmask(SIG_BLOCK, &Held, &Before);
    sigpending(&Raised);
    bool PipeWasPending = sigismember(&Raised, SIGPIPE) == 1;
    while (Left > 0) {
        ssize_t Written = write(Fd, Text, Left);
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            break;  // full, broken, or no output at all: the lines are left out
        Text += Written;
        Left -= static_cast<std::size_t>(Written);
    }
    sigpending(&Raised);
    if (!PipeWasPending && sigismember(&Raised, SIGPIPE) == 1) {
        sigset_t Pipe;
        sigemptyset(&Pipe);
        sigaddset(&Pipe, SIGPIPE);
        struct timespec None = {0, 0};
        sigtimedwait(&Pipe, nullptr, &None);
    }
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Left == 0;
}

const char *error_text(int Error)
{
    return std::strerror(Error);
}
