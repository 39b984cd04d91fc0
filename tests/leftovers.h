// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What a test process makes on the host is marked as its own: the scratch folders and files
// carry its mark in their names, and every process it starts carries the mark in its
// environment (CROSSRUN_TEST_OWNER). The mark names the test process by its PID, its start
// time and its PID namespace, so that what a killed test left is known for certain, and what
// a live test, of this run or of another run beside it, still uses is never touched.
#pragma once

#include <string>

// This process's mark, "m<pid namespace>.<pid>.<start time>", as it goes into names.
const std::string &owner_mark();

// Removes what test processes that are gone left, known by their marks: kills their processes,
// unmounts what is mounted in their folders, detaches the loop devices over images there, and
// removes the folders and files. What this user may not remove stays. Every test process does
// this as it starts.
void remove_leftovers_of_the_gone();

// The same, at once, for this process's own mark: what a test that failed or ran out of time
// left behind. Never this process itself.
void remove_own_leftovers();
