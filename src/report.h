// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the run saw, kept by the run as it goes and told on standard error once its verdict is
// reached: what ended it, where, and what the verify phase read.
#pragma once

#include <cstdint>

#include "pattern.h"
#include "platform/platform.h"

// What ended the run, beyond its verdict: nothing to tell (a pass, the operator's own key),
// input that ended or hung up at a prompt, the file's failure, a wrong word, a read that failed,
// nobody left to end the verify phase, or no pass that read the disk.
enum class Cause { None, Prompt, File, Flaw, Read, NoOperator, NoDiskPass };

// A differing word of the flaw's chunk, in the pattern's own values.
struct WrongWord {
    unsigned Word = 0;
    std::uint16_t Expected = 0, Read = 0;
};
inline constexpr unsigned WordsShown = 8;  // the first few differing words told

// What the run saw when it looked again at the flaw, or at the read that failed.
struct LookedAgain {
    char At[32] = "";  // when it was seen, on the wall clock
    // The flaw's chunk: its last differing word and the first few.
    unsigned LastWord = 0;
    WrongWord Shown[WordsShown];
    unsigned ShownCount = 0;
    // Reads again past the cache: how the last went, its error, and what those that came gave.
    ReadAgain How = ReadAgain::NoPastCache;
    int Error = 0;
    unsigned Right = 0, SameWrong = 0, OtherWrong = 0;
    // A read error: the request that failed; the piece reads past the cache took (0 where none
    // could), and the first sector that cannot be read now (its offset in the file, or -1), or
    // the piece of the request that failed again where each of its sectors read.
    Failure Request;
    bool Failed = false;
    unsigned Sector = 0;
    long long BadSector = -1;
    int BadError = 0;
    long long BadFrom = -1, BadTo = -1;
    bool EndsInside = false;  // read again, the file ends inside the request that failed
    // Where reads again come from (Disk: storage itself), and what beneath the file system
    // keeps them from it elsewhere.
    Place ReadFrom = Place::Disk;
    Beneath Under = Beneath::Nothing;
    // The device gave no answer in time: the look was left to the kernel, and what it found
    // is not known.
    bool NoAnswer = false;
    // Where the first wrong word, the first sector that cannot be read, or else the span that
    // fails again or reads now lies on every layer beneath the file: from SpotOffset (-1 where
    // nothing is placed), to SpanTo (not included) where it is a span of more than a byte.
    long long SpotOffset = -1;
    DevicePath Path;
    long long SpanTo = -1;
    DevicePath SpanLast;
};

// The flaw's differing words in Chunk, read from byte offset ChunkOffset of File: their span,
// the first few of them, and when: what can be told before anything is read again.
void note_flaw(LookedAgain &Seen, const std::uint16_t *Chunk, long long ChunkOffset);

// Looks again at the flaw in Chunk, read from byte offset ChunkOffset of File: reads of the
// chunk again past the cache for a second at most, and where it lies; a few seconds in all,
// whatever the device does.
void look_at_flaw(LookedAgain &Seen, TestFile *File, const std::uint16_t *Chunk,
                  long long ChunkOffset);

// Looks again at the read that failed (last_failure()): its request read again past the
// cache chunk by chunk, then sector by sector, to the first sector that cannot be read; where
// that lies, and when; a few seconds in all, whatever the device does.
void look_at_read_error(LookedAgain &Seen, TestFile *File);

struct RunSeen {
    Cause Why = Cause::None;
    InputState InputAtStop = InputState::Open;  // input as a prompt's ESC found it
    Flaw FirstFlaw;
    unsigned long StopPass = 0, StopChunk = 0;  // where the verify phase ended, from 1
    // The verify phase, once reached: how long it ran, the bytes it checked, and what its passes
    // read as it ended.
    bool Verifying = false;
    double VerifySeconds = 0;
    unsigned long long BytesChecked = 0;
    PassCounts Counts;
    char VerifyStartAt[32] = "", VerifyEndAt[32] = "";  // on the wall clock
    LookedAgain Again;           // the flaw or the read error looked at again
    const char *File = nullptr;  // the test file's name as the lines give it
    const char *Type = nullptr;  // its file system's type, or empty where unknown
    DevicePath Tested;           // the devices beneath the file, once it was written
    bool CauseTold = false;      // the lines of what ended the run are out already
};

// Writes the lines of what ended the run Run (the flaw, the read that failed), which need
// nothing read again, at once.
void report_cause(RunSeen &Run);

// Writes the lines on standard error, "crossrun: " and one fact each, for the run Run: what
// ended it (where not told already), what looking again found, what was tested and read.
void report(const RunSeen &Run);

// Writes the line that says the test file File was left on the disk, whose device gave no
// answer in time.
void report_unanswered(const char *File);

// Writes the line that says the test file File was left on the disk, for the system's Error.
void report_left(const char *File, int Error);
