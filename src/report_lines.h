// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What report.cpp and report_again.cpp share: the line writer, the words for what beneath a
// file system keeps reads from the disk, and the lines of what looking again found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report.h"

// Writes one line, "crossrun: " and the text, to standard error, if it can go out at once.
void say(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// What beneath the file system put the reads in memory or behind a cache, after "FILE, on
// TYPE, ", or nullptr for nothing.
const char *what_is_beneath(Beneath Under);

// The flaw's chunk looked at again: the chunk read again, where the first wrong word lies on
// every layer, and when.
void say_flaw_again(const RunSeen &Run);

// The read that failed looked at again: narrowed to its first sector and the chunk that holds
// it, where that lies on every layer, and when.
void say_read_error_again(const RunSeen &Run);

// What the tested file lies on, layer by layer, after "on TYPE": ", on /dev/loop7, a loop
// device over /var/tmp/disk.img, on /dev/sda2 of the disk /dev/sda".
void layers_of(const DevicePath &Path, char *Text, std::size_t Bytes);

// The first differing words of the flaw's chunk (of the file's chunk from byte Chunk), where they
// are the pattern's own of another place: data that belongs elsewhere.
void say_where_the_words_belong(const char *File, const LookedAgain &Again,
                                unsigned long long Chunk);
