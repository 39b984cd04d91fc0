// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the console's output and its keys share on Windows: the input handle and its kind, and
// the console gone (its window closed, a logoff, a shutdown), which ends every wait for a key.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern HANDLE Input;
extern bool InputIsConsole;
extern DWORD InputType;

// Set once the console the run belongs to is going away; read by the keys as a hang-up.
extern volatile LONG ConsoleGone;

// Readies the keys once Input is known: a pipe that cannot be peeked is read on a thread of
// its own.
void start_keys();

// Ends a wait for a key at once, after ConsoleGone is set.
void wake_key_wait();
