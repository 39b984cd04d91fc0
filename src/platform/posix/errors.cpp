// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Standard error on POSIX systems: lines written only when they can go out at once, and the
// system's own words for an error.

#include "platform/platform.h"
#include "terminal.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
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
    if (fcntl(Fd, F_GETFD) == -1 || would_stop(Fd))
        return false;
    // A move to the background since the look above must not stop the run at its very end.
    sigset_t Held, Before;
    sigemptyset(&Held);
    sigaddset(&Held, SIGTTOU);
    sigprocmask(SIG_BLOCK, &Held, &Before);
    int Error;
    bool Whole = write_whole(Fd, Text, false, Error);
    sigprocmask(SIG_SETMASK, &Before, nullptr);
    return Whole;  // full, broken, or no output at all: the lines are left out
}

const char *error_text(int Error)
{
    return std::strerror(Error);
}
