// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the terminal, the key reader and standard error share: the terminal's state as last
// seen, the end of input, and a write that no broken output can end the run with.
#pragma once

#include <csignal>

extern bool InputIsTerminal;                // standard input is a terminal
extern volatile sig_atomic_t Foreground;    // the run had the terminal at the last look
extern volatile sig_atomic_t Continued;     // sent on since the last look at the terminal
extern volatile sig_atomic_t HangUpSignal;  // a SIGHUP has come
extern bool Ended;                          // input has ended or failed for good
extern volatile sig_atomic_t HungUp;        // the terminal has hung up: no key and no operator

// While it waits, the run looks at least this often whether it has the terminal: a shell's
// fg of a running job sends it no signal.
inline constexpr int LookMs = 200;

// 1 when the run may use the terminal (its foreground job, or a terminal without job
// control, as under su or setsid), 0 in the background, -1 when the terminal has hung up.
int terminal_state();

// True when the run may use the terminal, which then has the run's settings; notes a hang-up.
bool may_use_terminal();

// Gives the terminal its own settings back for good, as on the way out of the process.
void give_terminal_back();

// True once standard output can no longer be written: its reader has gone, or the terminal
// has hung up.
bool output_gone();

// Writes Text to Fd whole, waiting for room if Wait, else only as far as it goes at once; a
// SIGPIPE the write raises is taken here, so no reader gone ends the run. Returns true if it
// all went out; Error is then 0, else the error that stopped it (0 for none).
bool write_whole(int Fd, const char *Text, bool Wait, int &Error);
