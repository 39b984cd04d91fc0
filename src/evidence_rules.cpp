// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The arithmetic of a failing read looked at again.

#include "evidence_rules.h"

#include <bit>
#include <cstring>

#include "pattern.h"

long long sector_of(long long Offset)
{
    return Offset / SectorUnit;
}

long long on_whole_disk(long long Start, long long Offset)
{
    return Start * SectorUnit + Offset;
}

Span chunk_piece(Span Request, long long Index)
{
    // Only piece 0 may start inside a chunk, at the request's own start; later pieces start on
    // chunk boundaries.
    Span Piece;
    long long First = Request.From / ChunkBytes;
    Piece.From = Index == 0 ? Request.From : (First + Index) * ChunkBytes;
    Piece.To = (First + Index + 1) * ChunkBytes;
    if (Piece.To > Request.To)
        Piece.To = Request.To;
    // An index past the request yields an empty span, which ends the loop in narrow_read_error.
    if (Piece.From >= Request.To)
        Piece = Span{};
    return Piece;
}

Span whole_sectors(Span Piece, long long Sector)
{
    // From rounds down and To rounds up: with 512-byte sectors, 700 to 1500 becomes 512 to 1536.
    return {Piece.From / Sector * Sector, (Piece.To + Sector - 1) / Sector * Sector};
}

Reread compare_again(const std::uint16_t *First, const std::uint16_t *Again)
{
    // The pattern is tried first, so a good reread counts as Right whatever First holds.
    if (ChunkHoldsPattern(Again))
        return Reread::Right;
    return std::memcmp(First, Again, ChunkBytes) == 0 ? Reread::SameWrong : Reread::OtherWrong;
}

Reread sum_of(unsigned Right, unsigned SameWrong, unsigned OtherWrong)
{
    if (OtherWrong == 0 && SameWrong == 0 && Right > 0)
        return Reread::Right;
    if (OtherWrong == 0 && Right == 0 && SameWrong > 0)
        return Reread::SameWrong;
    if (Right == 0 && SameWrong == 0 && OtherWrong > 0)
        return Reread::OtherWrong;
    // Counts that are all zero also end here, since each case above needs at least one read.
    return Reread::Mixed;
}

const char *times_word(unsigned Count)
{
    return Count == 1 ? "time" : "times";
}

long long chunk_of(long long Offset)
{
    return Offset / ChunkBytes + 1;
}

long long in_backing_file(long long Start, long long Offset)
{
    return Start + Offset;
}

long long pattern_place(std::uint16_t Read)
{
    return Read < ChunkWords ? 2LL * Read : -1;
}

bool from_another_place(std::uint16_t Expected, std::uint16_t Read)
{
    // For 5 expected, 6 differs in two bits and counts; 4 differs in one and does not.
    return Read != 0 && pattern_place(Read) >= 0 && std::popcount(static_cast<unsigned>(Expected ^ Read)) > 1;
}

long long pattern_shift(const unsigned *Words, const std::uint16_t *Reads, unsigned Count)
{
    long long Shift = 0;
    for (unsigned i = 0; i < Count; ++i) {
        if (pattern_place(Reads[i]) < 0)
            return 0;
        // Words 10 and 11 read as 14 and 15 both give 28 - 20 = 30 - 22 = 8 bytes.
        long long This = pattern_place(Reads[i]) - 2LL * Words[i];
        // The first word sets the shift; each later one must match it.
        if (i > 0 && This != Shift)
            return 0;
        Shift = This;
    }
    return Shift;
}

bool reaches_storage(Place Where, Beneath Under)
{
    return Where == Place::Disk && Under == Beneath::Nothing;
}

bool in_one_piece(long long From, long long To, long long First, long long Last)
{
    // To is exclusive but Last is the last byte's own place, hence the 1 taken off.
    return First >= 0 && Last >= First && Last - First == To - 1 - From;
}
