// What the run saw, told on standard error: the first flaw, why the file failed or no pass
// could be shown to read the disk, and what the verify phase read.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "report.h"

// Writes one line, "crossrun: " and the text, to standard error, if it can go out at once.
static void say(const char *Format, ...)
{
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
    if (Seen == nullptr) {
        say("%s: could not be made or written", File);
        return;
    }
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
    case Refusal::None: break;
    }
    if (Seen->Error == 0)
        say("%s: %s at byte offset %lld took %lld of %lld bytes", File, Seen->Call, Seen->Offset,
            Seen->Got, Seen->Wanted);
    else if (Seen->Offset >= 0)
        say("%s: %s at byte offset %lld: %s", File, Seen->Call, Seen->Offset,
            error_text(Seen->Error));
    else
        say("%s: %s: %s", File, Seen->Call, error_text(Seen->Error));
}

// Why no pass could be shown to read the disk.
static void say_why_no_pass_read_the_disk(const RunSeen &Run)
{
    const char *File = Run.File;
    const char *On = Run.Type != nullptr && Run.Type[0] != '\0' ? Run.Type : "its file system";
    // Where a host may answer every read, no pass proves anything, even where it counts.
    const char *Start = Run.Counts.HostMayAnswer ? "no pass counts here:"
                                                 : "no pass could be shown to read the disk:";
    switch (Run.Counts.Why) {
    case Unproven::InMemory:
        say("%s %s is on %s, which keeps files in memory", Start, File, On);
        break;
    case Unproven::CacheMayAnswer:
        say("%s %s is on %s, where a cache the run cannot reach may answer the reads", Start, File,
            On);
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

// The lines on standard error, after the results screen: the first flaw, or why the run failed
// or could not be run, and for a run that reached the verify phase, what it read.
void report(const RunSeen &Run)
{
    const char *File = Run.File;
    const Failure *Seen = last_failure();
    switch (Run.Why) {
    case Cause::None: break;
    case Cause::Prompt:
        say(Run.InputAtStop == InputState::HungUp
                ? "the terminal hung up at a prompt"
                : "input ended at a prompt, which takes it as ESC");
        break;
    case Cause::File: say_why_the_file_failed(File, Seen); break;
    case Cause::Flaw:
        say("%s: first flaw in pass %lu, chunk %lu, at byte offset %llu: expected 0x%04X, read "
            "0x%04X, bits 0x%04X differ; %u of the chunk's %u words differ",
            File, Run.StopPass, Run.StopChunk,
            (Run.StopChunk - 1) * static_cast<unsigned long long>(ChunkBytes) +
                2ULL * Run.FirstFlaw.Word,
            static_cast<unsigned>(Run.FirstFlaw.Expected),
            static_cast<unsigned>(Run.FirstFlaw.Read), static_cast<unsigned>(Run.FirstFlaw.Bits),
            Run.FirstFlaw.WordsWrong, ChunkWords);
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
        break;
    case Cause::Read:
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
        break;
    case Cause::NoOperator:
        say(input_state() == InputState::HungUp
                ? "the terminal hung up in the verify phase: nobody can end it"
                : "input ended and the output can no longer be written: nobody can end the "
                  "verify phase or read its verdict");
        break;
    case Cause::NoDiskPass: say_why_no_pass_read_the_disk(Run); break;
    }
    if (Run.Verifying) {
        double Speed = Run.VerifySeconds > 0
                           ? static_cast<double>(Run.BytesChecked) / Run.VerifySeconds / 1e6
                           : 0;
        if (!Run.Counts.HostMayAnswer) {
            say("verify phase: %lu whole passes, %lu read the disk, %lld bytes read from the "
                "disk; %llu bytes checked in %.3f s, %.1f MB/s",
                Run.Counts.Whole, Run.Counts.FromDisk, Run.Counts.DiskBytes, Run.BytesChecked,
                Run.VerifySeconds, Speed);
            return;
        }
        say("verify phase: %lu whole passes read without the system cache, as Windows reads "
            "them, %lu counted, %lld bytes in those; %llu bytes checked in %.3f s, %.1f MB/s",
            Run.Counts.Whole, Run.Counts.FromDisk, Run.Counts.DiskBytes, Run.BytesChecked,
            Run.VerifySeconds, Speed);
        say("under Wine the host's page cache may answer these reads; the Linux build proves "
            "its passes");
    }
}
