// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The arithmetic of a failing read looked at again: where a byte lies in 512-byte sectors and
// on the whole disk, the pieces a failed request is read again in, and what reading a chunk
// again showed. Plain functions, pinned by a table of cases.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The unit every disk's error log and every kernel message counts sectors in.
inline constexpr long long SectorUnit = 512;

// The 512-byte sector that holds byte Offset.
long long sector_of(long long Offset);

// Byte Offset of a partition that starts at 512-byte sector Start (as sysfs gives it, whatever
// the disk's own sector size), as a byte offset on the whole disk.
long long on_whole_disk(long long Start, long long Offset);

// Bytes From up to To, not including To.
struct Span {
    long long From = 0, To = 0;
    bool empty() const { return To <= From; }
};

// The Index-th piece (from 0) of Request cut at the file's chunk boundaries; empty past its end.
Span chunk_piece(Span Request, long long Index);

// Piece widened to whole sectors of Sector bytes, as a read past the cache takes it.
Span whole_sectors(Span Piece, long long Sector);

// What one read of a chunk again gave, beside the first read of it: the pattern, the very same
// wrong words, or other ones; of several reads, Mixed where they did not all give one of those.
enum class Reread { Right, SameWrong, OtherWrong, Mixed };
Reread compare_again(const std::uint16_t *First, const std::uint16_t *Again);

// What several reads again add up to: one of the three only where every read gave it, else Mixed.
Reread sum_of(unsigned Right, unsigned SameWrong, unsigned OtherWrong);

// "1 time", "4 times".
const char *times_word(unsigned Count);

// The chunk (from 1) that holds byte Offset of the file.
long long chunk_of(long long Offset);

// True where a read of the file again past the cache reaches storage itself, from where the
// rules of its passes say its reads come from (Where) and what beneath its file system keeps
// them from there (Under): only then can it tell a flaw in the transfer from one stored.
bool reaches_storage(Place Where, Beneath Under);

// True where a span of the file, bytes From to To (not included), whose first byte lies at First
// on a device and whose last at Last, lies there in one piece.
bool in_one_piece(long long From, long long To, long long First, long long Last);

// Byte Offset of a loop device whose image starts at byte Start of its backing file, as a byte
// offset in that file.
long long in_backing_file(long long Start, long long Offset);

// Where in every chunk the pattern holds the word Read, as a byte offset from the chunk's
// start; -1 where Read is no word of the pattern.
long long pattern_place(std::uint16_t Read);

// True where a wrong word Read, in place of Expected, is the pattern's word of another place
// rather than a few bits flipped: a word of the pattern, more than one bit from Expected, and not
// 0, which a zeroed or unwritten sector holds as much.
bool from_another_place(std::uint16_t Expected, std::uint16_t Read);

// The shift, in bytes, that makes every one of Count differing words the pattern's own, each
// word Words[i] of a chunk read as Reads[i]; 0 where no one shift does (or Count is 0).
long long pattern_shift(const unsigned *Words, const std::uint16_t *Reads, unsigned Count);
