// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A flaw or a read error looked at again before the results screen: the chunk read again past
// the cache, a failed request narrowed to its first sector, where it lies on every layer beneath
// the file, and when it was seen; report.cpp tells what these found. The reads again go on a
// thread of their own with a deadline, so that a device that stops answering holds nothing up.

#include <cstdlib>

#include "evidence_rules.h"
#include "report.h"

// Reads of the flaw's chunk again: a few, and none started after a second.
static const unsigned MostReads = 4;
static const double MostSeconds = 1.0;

// What the look may take in all before the results screen, whatever the device does.
static const double LookSeconds = 5.0;

void note_flaw(LookedAgain &Seen, const std::uint16_t *Chunk, long long ChunkOffset)
{
    wall_clock(Seen.At, sizeof Seen.At);
    long long First = -1;
    for (unsigned i = 0; i < ChunkWords; ++i) {
        std::uint16_t Read = PatternWord(Chunk[i]);
        if (Read == i)
            continue;
        if (First < 0)
            First = i;
        if (Seen.ShownCount < WordsShown)
            Seen.Shown[Seen.ShownCount++] = {i, static_cast<std::uint16_t>(i), Read};
        Seen.LastWord = i;
    }
    Seen.SpotOffset = ChunkOffset + 2 * (First < 0 ? 0 : First);
}

// A look on its own thread: what it found, and what it looks at.
struct Look {
    LookedAgain Seen;
    TestFile *File;
    long long ChunkOffset;
    std::uint16_t Chunk[ChunkWords];
};

// A look at File from byte ChunkOffset, starting from what Seen holds, with where reads again
// come from; nullptr where there is no memory for it.
static Look *new_look(LookedAgain &Seen, TestFile *File, long long ChunkOffset)
{
    Seen.ReadFrom = read_again_place(File, &Seen.Under);
    auto *Job = static_cast<Look *>(std::malloc(sizeof(Look)));
    if (Job == nullptr)
        return nullptr;
    Job->Seen = Seen;
    Job->File = File;
    Job->ChunkOffset = ChunkOffset;
    return Job;
}

// Runs Work on Job within the deadline; Seen takes what it found where it ended in time, else
// is marked as given no answer, and Job stays the thread's.
static void look_within_deadline(LookedAgain &Seen, Look *Job, void (*Work)(void *))
{
    if (within_deadline(Work, Job, LookSeconds)) {
        Seen = Job->Seen;
        std::free(Job);
        return;
    }
    Seen.NoAnswer = true;
}

static void reread_flaw(void *Data)
{
    auto *Job = static_cast<Look *>(Data);
    LookedAgain &Seen = Job->Seen;
    auto *Again = static_cast<std::uint16_t *>(alloc_block(ChunkBytes));
    double Start = seconds_now();
    for (unsigned Read = 0; Again != nullptr && Read < MostReads; ++Read) {
        if (Read > 0 && seconds_now() - Start >= MostSeconds)
            break;
        Seen.How = read_again(Job->File, Job->ChunkOffset, Again, ChunkBytes, &Seen.Error);
        if (Seen.How != ReadAgain::Read)
            break;
        switch (compare_again(Job->Chunk, Again)) {
        case Reread::Right: ++Seen.Right; break;
        case Reread::SameWrong: ++Seen.SameWrong; break;
        case Reread::OtherWrong:
        case Reread::Mixed: ++Seen.OtherWrong; break;
        }
    }
    free_block(Again);
    Seen.Path = device_path(Job->File, Seen.SpotOffset);
}

void look_at_flaw(LookedAgain &Seen, TestFile *File, const std::uint16_t *Chunk,
                  long long ChunkOffset)
{
    Look *Job = new_look(Seen, File, ChunkOffset);
    if (Job == nullptr)
        return;
    for (unsigned i = 0; i < ChunkWords; ++i)
        Job->Chunk[i] = Chunk[i];
    look_within_deadline(Seen, Job, reread_flaw);
}

// The first sector of Piece that cannot be read again past the cache, into Seen; false where
// every one of them reads.
static bool first_bad_sector(LookedAgain &Seen, TestFile *File, Span Piece, void *Into)
{
    Span Whole = whole_sectors(Piece, Seen.Sector);
    for (long long At = Whole.From; At < Whole.To; At += Seen.Sector) {
        int Error = 0;
        ReadAgain How = read_again(File, At, Into, Seen.Sector, &Error);
        // A read cut short at the file's end is no sector that cannot be read.
        if (How == ReadAgain::Failed && Error == 0) {
            Seen.EndsInside = true;  // cut short since, or past its end all along
            break;
        }
        if (How == ReadAgain::Failed) {
            Seen.BadSector = At;
            Seen.BadError = Error;
            return true;
        }
    }
    return false;
}

static void narrow_read_error(void *Data)
{
    auto *Job = static_cast<Look *>(Data);
    LookedAgain &Seen = Job->Seen;
    TestFile *File = Job->File;
    const Failure &Failed = Seen.Request;
    // A read that came back short met the file's end: no sector of it failed.
    Seen.Sector = Failed.Error != 0 ? sector_bytes(File) : 0;
    Span Request = {Failed.Offset,
                    Failed.Offset + (Failed.Wanted > 0 ? Failed.Wanted : ChunkBytes)};
    if (Request.To > static_cast<long long>(TestFileBytes))
        Request.To = static_cast<long long>(TestFileBytes);
    std::size_t Bytes = Seen.Sector > ChunkBytes ? Seen.Sector : ChunkBytes;
    void *Into = Seen.Sector > 0 ? alloc_block(Bytes) : nullptr;
    Seen.How = Into != nullptr ? ReadAgain::Read : ReadAgain::NoPastCache;
    for (long long Index = 0; Into != nullptr; ++Index) {
        Span Piece = chunk_piece(Request, Index);
        if (Piece.empty())
            break;
        int Error = 0;
        ReadAgain How = read_again(File, Piece.From, Into,
                                   static_cast<std::size_t>(Piece.To - Piece.From), &Error);
        if (How == ReadAgain::NoPastCache) {
            Seen.How = How;
            break;
        }
        if (How == ReadAgain::Failed && Error == 0) {
            Seen.EndsInside = true;  // cut short since, or past its end all along
            break;
        }
        if (How == ReadAgain::Failed) {
            Seen.How = How;
            Seen.Error = Error;
            if (!first_bad_sector(Seen, File, Piece, Into)) {
                Seen.BadFrom = Piece.From;
                Seen.BadTo = Piece.To;
            }
            break;
        }
    }
    free_block(Into);
    // Where it lies: the sector that cannot be read, or the span that fails again, or the
    // request's, every sector of which reads now; nothing where it was not read again.
    Span Where = {-1, -1};
    if (Seen.BadSector >= 0)
        Where = {Seen.BadSector, Seen.BadSector + 1};
    else if (Seen.BadFrom >= 0)
        Where = {Seen.BadFrom, Seen.BadTo};
    else if (Seen.How == ReadAgain::Read && !Seen.EndsInside && Seen.Sector > 0)
        Where = Request;
    if (Where.From < 0)
        return;
    Seen.SpotOffset = Where.From;
    Seen.Path = device_path(File, Where.From);
    if (Where.To - Where.From > 1) {
        Seen.SpanTo = Where.To;
        Seen.SpanLast = device_path(File, Where.To - 1);
    }
}

void look_at_read_error(LookedAgain &Seen, TestFile *File)
{
    wall_clock(Seen.At, sizeof Seen.At);
    const Failure *Failed = last_failure();
    if (Failed == nullptr || Failed->Offset < 0)
        return;
    Seen.Request = *Failed;
    Seen.Failed = true;
    Look *Job = new_look(Seen, File, Failed->Offset);
    if (Job == nullptr)
        return;
    look_within_deadline(Seen, Job, narrow_read_error);
}
