// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the run saw, told on standard error: the first flaw and what looking at it again found,
// why the file failed or no pass could be shown to read the disk, and what the verify phase
// read.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "evidence_rules.h"
#include "report.h"
#include "report_lines.h"

// Each line this code tells goes out through here in one write_error_now call, built whole first:
// the program's prefix, the formatted text, then the newline. Callers give no newline and no
// prefix of their own.
void say(const char *Format, ...)
{
    // The prefix takes 10 of the 8192 bytes. The format may fill 8181 with its terminator, so at
    // most 8180 characters of text, and the byte held back is the one strcat needs for the
    // newline. Longer text is cut at its end, and the line still closes with a newline.
    char Line[8192] = "crossrun: ";
    std::size_t Used = std::strlen(Line);
    std::va_list Values;
    va_start(Values, Format);
    std::vsnprintf(Line + Used, sizeof Line - Used - 1, Format, Values);
    va_end(Values);
    std::strcat(Line, "\n");
    write_error_now(Line);
}

// Why the test file could not be made, written or put on the device, in the system's words.
static void say_why_the_file_failed(const char *File, const Failure *Seen)
{
    // With no failure recorded there is neither a refusal nor a call to name, so only the plain
    // fact is told.
    if (Seen == nullptr) {
        say("%s: could not be made or written", File);
        return;
    }
    // A refusal is the run's own decision about the file, so it is told without a call or an error
    // code, and each such case returns. Only Refusal::None goes on to the lines about a failed
    // system call.
    switch (Seen->Refused) {
    case Refusal::NoName: say("no test file: the drive argument is empty"); return;
    case Refusal::Link: say("%s: is a link, which the run never writes through", File); return;
    case Refusal::NotPlain:
        say("%s: is not a plain file (a directory, a FIFO or a device)", File);
        return;
    case Refusal::OtherNames: say("%s: has other names (hard links)", File); return;
    case Refusal::OthersFile: say("%s: is another user's file, left alone", File); return;
    case Refusal::ReadOnly: say("%s: is read-only, left alone", File); return;
    case Refusal::AnotherRuns: say("%s: is another run's: a live run holds it", File); return;
    case Refusal::OtherProgram: say("%s: is locked by another program, left alone", File); return;
    case Refusal::None: break;
    }
    // Error 0 here means that the call moved fewer bytes than asked without giving an error, so
    // the counts stand in for the system's words. With an error, a negative Offset marks a call
    // that has no place in the file, and the offset is left out.
    if (Seen->Error == 0)
        say("%s: %s at byte offset %lld took %lld of %lld bytes", File, Seen->Call, Seen->Offset,
            Seen->Got, Seen->Wanted);
    else if (Seen->Offset >= 0)
        say("%s: %s at byte offset %lld: %s", File, Seen->Call, Seen->Offset,
            error_text(Seen->Error));
    else
        say("%s: %s: %s", File, Seen->Call, error_text(Seen->Error));
}

// Gives the words that follow the file's name in a sentence, as string literals that the caller
// need not free. Beneath::Nothing breaks out of the switch to the null at the end, so a caller
// must test the result before printing it.
const char *what_is_beneath(Beneath Under)
{
    switch (Under) {
    case Beneath::Nothing: break;
    case Beneath::LoopImageInMemory: return "is on a loop device whose image is in memory";
    case Beneath::LoopWithoutDirectIo:
        return "is on a loop device without direct I/O, which reads its image through the page "
               "cache";
    case Beneath::LoopImageBehindCache:
        return "is on a loop device whose image is on a network or FUSE file system, where a "
               "cache the run cannot reach may answer the reads";
    case Beneath::LoopImageReadThroughCache:
        return "is on a loop device whose image's file system reads it through the page cache, "
               "direct I/O or not";
    case Beneath::LoopUnseen: return "is on a loop device whose image the run cannot find";
    case Beneath::DeviceInMemory:
        return "is on a block device that keeps its blocks in memory (zram, a RAM disk)";
    case Beneath::NetworkDevice:
        return "is on a network block device, where a cache the run cannot reach may answer "
               "the reads";
    case Beneath::UpperInMemory: return "is in the upper layer, which keeps files in memory";
    case Beneath::UpperBehindCache:
        return "is in the upper layer, where a cache the run cannot reach may answer the reads";
    case Beneath::UpperUnseen: return "is in an upper layer the run cannot find";
    }
    return nullptr;
}

// Why no pass could be shown to read the disk.
static void say_why_no_pass_read_the_disk(const RunSeen &Run)
{
    const char *File = Run.File;
    // The type may be null or empty, and either would spoil the sentence, so general words take
    // its place.
    const char *On = Run.Type != nullptr && Run.Type[0] != '\0' ? Run.Type : "its file system";
    // Where a host may answer every read, no pass proves anything, even where it counts.
    const char *Start = Run.Counts.HostMayAnswer ? "no pass counts here:"
                                                 : "no pass could be shown to read the disk:";
    const char *Below = what_is_beneath(Run.Counts.Under);
    switch (Run.Counts.Why) {
    case Unproven::InMemory:
    case Unproven::CacheMayAnswer:
        // What lies beneath the file system explains more than its type does, so it is told first
        // for both reasons. Without it, the two part again: files kept in memory, or a cache out
        // of the run's reach.
        if (Below != nullptr)
            say("%s %s, on %s, %s", Start, File, On, Below);
        else if (Run.Counts.Why == Unproven::InMemory)
            say("%s %s is on %s, which keeps files in memory", Start, File, On);
        else
            say("%s %s is on %s, where a cache the run cannot reach may answer the reads", Start,
                File, On);
        break;
    case Unproven::NoCounter:
        say("%s nothing here counts what storage served the reads of %s, on %s", Start, File, On);
        break;
    case Unproven::NoDirectReads:
        say("%s %s, on %s, takes no direct reads, and pages of it stayed cached", Start, File, On);
        break;
    case Unproven::FromMemory:
        say("%s some of %s came from memory in every pass", Start, File);
        break;
    }
}

// The first whole pass that did not count as read from the disk, and why.
static void say_first_uncounted(const PassCounts &Counts)
{
    // Stays null only until the switch: None returns, and each other case sets it. A new Uncounted
    // value needs a case of its own, or null would reach the %s below.
    const char *Why = nullptr;
    switch (Counts.WhyUncounted) {
    case Uncounted::None: return;
    case Uncounted::NoCounter: Why = "nothing counted what storage served it"; break;
    case Uncounted::ShortCount:
        Why = "storage served less of it than it read, so the rest came from memory";
        break;
    case Uncounted::OthersPages:
        Why = "another reader's pages of the file were cached where it read through the cache";
        break;
    case Uncounted::Evicted:
        Why = "the kernel evicted pages of the file meanwhile, so one the run read twice could "
              "stand for one that came from memory";
        break;
    case Uncounted::EvictionsUnknown:
        Why = "it read through the cache where the kernel cannot tell evicted pages";
        break;
    case Uncounted::OwnPageIns:
        Why = "the run's own program was read in from storage meanwhile, or the kernel did not "
              "tell, and its count holds those reads too";
        break;
    case Uncounted::AnotherHolder:
        Why = "another program held the file while it read through the cache, whose reads could "
              "stand for the run's";
        break;
    case Uncounted::HoldersUnknown:
        Why = "it read through the cache where the run cannot see whether another program holds "
              "the file";
        break;
    }
    say("pass %lu did not count as read from the disk: %s", Counts.FirstUncounted, Why);
}

// The lines of the flaw, or of the read that failed, that need nothing read again.
static void say_cause(const RunSeen &Run)
{
    const char *File = Run.File;
    const Failure *Seen = last_failure();
    // A failed read has no words to compare, so it is told in one of three ways and ends here:
    // nothing recorded, an error from the system, or a read that came back short with Error 0.
    if (Run.Why == Cause::Read) {
        if (Seen == nullptr)
            say("%s: pass %lu, chunk %lu: the read failed", File, Run.StopPass, Run.StopChunk);
        else if (Seen->Error != 0)
            say("%s: pass %lu, chunk %lu: %s at byte offset %lld: %s", File, Run.StopPass,
                Run.StopChunk, Seen->Call, Seen->Offset, error_text(Seen->Error));
        else
            say("%s: pass %lu, chunk %lu: %s at byte offset %lld came back short: %lld of %lld "
                "bytes",
                File, Run.StopPass, Run.StopChunk, Seen->Call, Seen->Offset, Seen->Got,
                Seen->Wanted);
        return;
    }
    if (Run.Why != Cause::Flaw)
        return;
    // StopChunk counts from 1, so the chunk's first byte is (StopChunk - 1) * ChunkBytes, worked
    // out in 64 bits to match %llu. Words are two bytes: with chunks of 31,744 bytes, word 5 of
    // chunk 3 lies at 63,488 + 10 = 63,498.
    unsigned long long Chunk = (Run.StopChunk - 1) * static_cast<unsigned long long>(ChunkBytes);
    say("%s: first flaw in pass %lu, chunk %lu, at byte offset %llu: expected 0x%04X, read "
        "0x%04X, bits 0x%04X differ; %u of the chunk's %u words differ",
        File, Run.StopPass, Run.StopChunk, Chunk + 2ULL * Run.FirstFlaw.Word,
        static_cast<unsigned>(Run.FirstFlaw.Expected), static_cast<unsigned>(Run.FirstFlaw.Read),
        static_cast<unsigned>(Run.FirstFlaw.Bits), Run.FirstFlaw.WordsWrong, ChunkWords);
    // The host's case must come before the plain one: where a host may answer the reads, even a
    // pass marked as from the disk is only said to have bypassed the system cache. Each wording
    // keeps to the part read so far, as a flaw can stop a pass before its end.
    if (Run.Counts.ThisPassFromDisk && Run.Counts.HostMayAnswer)
        say("pass %lu was read without the system cache, as Windows reads it, as far as it "
            "was read",
            Run.StopPass);
    else if (Run.Counts.ThisPassFromDisk)
        say("pass %lu read the disk, as far as the kernel can tell for the part read so far",
            Run.StopPass);
    else
        say("pass %lu may have come from memory: the kernel cannot show that the disk served "
            "the part read so far",
            Run.StopPass);
    const LookedAgain &Again = Run.Again;
    // With no words kept there is no Shown[0] to take an offset from, and the lines below have
    // nothing to list.
    if (Again.ShownCount == 0)
        return;
    say("%s: chunk %lu's differing words: %u of %u, the first at byte offset %llu, the last "
        "at byte offset %llu",
        File, Run.StopChunk, Run.FirstFlaw.WordsWrong, ChunkWords,
        Chunk + 2ULL * Again.Shown[0].Word, Chunk + 2ULL * Again.LastWord);
    // An entry needs at most 87 characters: its separator, a 20-digit offset, three four-digit
    // values and the words between. At 96 for each word the list fits whole, as long as ShownCount
    // is not above WordsShown.
    char Words[WordsShown * 96] = "";
    for (unsigned i = 0; i < Again.ShownCount; ++i) {
        const WrongWord &Word = Again.Shown[i];
        // Each entry starts at the terminator of the one before, which is why Words must begin as
        // an empty string. The size passed on is what remains, so an entry can be cut but not run
        // past the end.
        std::size_t Used = std::strlen(Words);
        // The differing bits are the exclusive or of the two values: expected 0x1234 and read
        // 0x1236 give 0x0002.
        std::snprintf(Words + Used, sizeof Words - Used,
                      "%sat byte offset %llu: expected 0x%04X, read 0x%04X, bits 0x%04X differ",
                      i > 0 ? "; " : "", Chunk + 2ULL * Word.Word,
                      static_cast<unsigned>(Word.Expected), static_cast<unsigned>(Word.Read),
                      static_cast<unsigned>(Word.Expected ^ Word.Read));
    }
    say("%s: the first differing words, %u at most: %s", File, WordsShown, Words);
    say_where_the_words_belong(File, Again, Chunk);
}

// Tells the cause ahead of the full report, for a caller that cannot wait for it. CauseTold then
// keeps report() from telling the same lines twice, so both must be given the same RunSeen.
void report_cause(RunSeen &Run)
{
    say_cause(Run);
    Run.CauseTold = true;
}

// What the run tested: the file's full path, its file system and every device beneath it.
static void say_tested(const RunSeen &Run)
{
    const char *On = Run.Type != nullptr && Run.Type[0] != '\0' ? Run.Type : "a file system of "
                                                                             "unknown type";
    // The layers are printed straight after the type, so the text put here has to bring its own
    // separator. Its 4096 bytes are half of what say() can hold, which leaves room for the path
    // and the type.
    char Layers[4096];
    layers_of(Run.Tested, Layers, sizeof Layers);
    say("tested %s, on %s%s", Run.File, On, Layers);
}

// The lines on standard error, with the verdict or after the results screen: the first flaw, or why
// the run failed or could not be run, and for a run that reached the verify phase, what it read.
void report(const RunSeen &Run)
{
    const char *File = Run.File;
    const Failure *Seen = last_failure();
    // The cause comes before the lines of the switch, which build on it for a flaw or a failed
    // read. For any other cause say_cause() prints nothing.
    if (!Run.CauseTold)
        say_cause(Run);
    switch (Run.Why) {
    case Cause::None: break;
    case Cause::Prompt:
        // Uses the input state kept when the prompt stopped, while the NoOperator case below asks
        // for the state as it is now.
        say(Run.InputAtStop == InputState::HungUp
                ? "the terminal hung up at a prompt"
                : "input ended at a prompt, which takes it as ESC");
        break;
    case Cause::File: say_why_the_file_failed(File, Seen); break;
    case Cause::Flaw: say_flaw_again(Run); break;
    case Cause::Read: say_read_error_again(Run); break;
    case Cause::NoOperator:
        say(input_state() == InputState::HungUp
                ? "the terminal hung up in the verify phase: nobody can end it"
                : "input ended and the output can no longer be written: nobody can end the "
                  "verify phase or read its verdict");
        break;
    case Cause::NoDiskPass: say_why_no_pass_read_the_disk(Run); break;
    }
    // Passes count from 1, so 0 means that no whole pass went uncounted. This does not depend on
    // why the run ended: a run that ended well can still have had such a pass.
    if (Run.Verifying && Run.Counts.FirstUncounted > 0)
        say_first_uncounted(Run.Counts);
    if (Run.Verifying)
        say_tested(Run);
    if (Run.Verifying) {
        // A verify phase with no measured time gets speed 0 rather than a division by zero.
        // Megabytes are decimal: 500,000,000 bytes in 2.5 s give 200.0 MB/s.
        double Speed = Run.VerifySeconds > 0
                           ? static_cast<double>(Run.BytesChecked) / Run.VerifySeconds / 1e6
                           : 0;
        // The two summaries print the same fields in different words, since "read the disk" may be
        // said only where no host can answer the reads. The return keeps the lines about Wine out
        // of the first case.
        if (!Run.Counts.HostMayAnswer) {
            say("verify phase: %lu whole passes, %lu read the disk, %lld bytes read from the "
                "disk; %llu bytes checked in %.3f s, %.1f MB/s; from %s to %s",
                Run.Counts.Whole, Run.Counts.FromDisk, Run.Counts.DiskBytes, Run.BytesChecked,
                Run.VerifySeconds, Speed, Run.VerifyStartAt, Run.VerifyEndAt);
            return;
        }
        say("verify phase: %lu whole passes read without the system cache, as Windows reads "
            "them, %lu counted, %lld bytes in those; %llu bytes checked in %.3f s, %.1f MB/s; "
            "from %s to %s",
            Run.Counts.Whole, Run.Counts.FromDisk, Run.Counts.DiskBytes, Run.BytesChecked,
            Run.VerifySeconds, Speed, Run.VerifyStartAt, Run.VerifyEndAt);
        say("under Wine the host's page cache may answer these reads; the Linux build proves "
            "its passes");
    }
}

// Takes no error code, unlike report_left(), because a device that has not answered has given
// none.
void report_unanswered(const char *File)
{
    say("%s: left on the disk: its device gave no answer in time, so the run ends without "
        "waiting for it",
        File);
}

// For a file that stays behind with a known reason: Error is a code that error_text() puts into
// words, as for the failed calls above.
void report_left(const char *File, int Error)
{
    say("%s: left on the disk: %s", File, error_text(Error));
}
