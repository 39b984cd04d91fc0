// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the delete (delete.cpp) shares with the rest of the test file's code (file.cpp): the
// file this run opened and its descriptor kept past the close, the lock that keeps other runs off
// a file and who holds it (holder.cpp), and whose a leftover is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "test_file.h"

extern TestFile TheFile;  // the program's one test file; its Fd is -1 once it is closed
extern bool Opened;       // this run opened a test file: the one of OpenedDevice and OpenedInode
extern dev_t OpenedDevice;
extern ino_t OpenedInode;
// The test file's descriptor after close_file, kept with its lock for the delete, or -1.
extern int KeptFd;

// Takes the lock that tells every other run the file open as Fd is in use; false only when
// another run holds it.
bool hold(int Fd);

// True when the lock on the file File, which another holds, is held by a run of crossrun, or
// where the system cannot tell who holds it; false for another program's (a backup tool's).
bool held_by_a_run(const struct stat &File);

// True when a leftover is the run's to use: the user's own, who may write it.
bool users_own(const struct stat &Status);

// Takes the test file's name off at once, if the file is still open and the name still
// shows it, with nothing but calls a signal handler may make: for an ending signal that came
// with the terminal's hang-up, which a SIGKILL may follow (a PID namespace ending).
void delete_open_file_now();
