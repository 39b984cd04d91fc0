// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Crossrun: tests whether a PC's disk path returns wrong data while other I/O runs at the
// same time. It writes a file of a known pattern, then reads it back pass after pass,
// comparing every word, until the operator presses space or a word comes back wrong.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pattern.h"
#include "platform/platform.h"
#include "report.h"

static char TempFileName[16] = "C:\\CROSSRUN.TMP";
static TestFile *TempFile = nullptr;
static std::uint16_t *Buffer = nullptr;

// The operator ended the verify phase before its first whole pass was read: nothing was tested.
static bool EndedBeforeFirstPass = false;

// Where the test file would be, and its file system's type, as the second notice found them.
static char Path[4096], Type[256];

// What the run saw, told on standard error once its verdict is reached or the results screen
// is answered.
static RunSeen Seen;
static double VerifyStart = 0;  // when the verify phase began

// ---------------------------------------------------------------- prompts and keys

static void beep()
{
    write_text("\a\a\a\a");
}

// The space-or-ESC prompt: returns 1 for space, 2 for ESC (or input that has ended); any
// other key rings the bell and is ignored.
static int pause()
{
    int Result = 0;
    write_text("\nWhen you are ready to proceed, hit the space bar; hit ESC to abort");
    while (Result == 0) {
        int Key = read_key();
        if (Key == KeyEsc)
            Result = 2;
        else if (Key == KeySpace)
            Result = 1;
        else
            write_text("\a");
    }
    write_text("\r                                                                  \n\n");
    return Result;
}

// The question on simultaneous I/O: returns 1 for Y or y, 0 for N or n, 2 for ESC (or input
// that has ended); any other key rings the bell and is ignored.
static int DoesOSDoSimultaneousIO()
{
    int Result = -1;
    write_text("\nDoes your operating system do more than one I/O at a time?\n"
               "Answer N for DOS, DESQview, Windows, Windows for Workgroups or Windows-95.\n"
               "Answer Y for OS/2, Warp, NT, Linux, SCO XENIX or UNIX.");
    while (Result == -1) {
        switch (read_key()) {
        case KeyEsc: Result = 2; break;
        case 'N': Result = 0; break;
        case 'Y': Result = 1; break;
        case 'n': Result = 0; break;
        case 'y': Result = 1; break;
        default: write_text("\a"); break;
        }
    }
    return Result;
}

// The answers of CheckForEsc.
static const int NoKey = 0;       // no key waiting, or a stray key
static const int GoOnKey = 1;     // space
static const int StopKey = 2;     // ESC
static const int NoOperator = 3;  // nobody can come back to end the run or read its verdict

// Looks for a key without waiting. A stray key rings the bell, but only if the output takes
// it at once.
static int CheckForEsc()
{
    if (!key_waiting())
        return operator_gone() ? NoOperator : NoKey;
    int Key = read_key();
    if (Key == KeyEsc)
        return StopKey;
    if (Key == KeySpace)
        return GoOnKey;
    write_text_now("\a");
    return NoKey;
}

// A prompt's ESC ends the run as not run. Where it was input that ended, the run says so on
// standard error; the operator's own key needs no word.
static int stopped_at_prompt()
{
    Seen.InputAtStop = input_state();
    if (Seen.InputAtStop != InputState::Open)
        Seen.Why = Cause::Prompt;
    return 2;
}

// ---------------------------------------------------------------- screens

// The heading line without its newline: each screen ends it and counts its own empty lines.
static void heading(const char *Words)
{
    write_text("\u2591\u2592\u2593\u2588 ");
    write_text(Words);
    write_text(" \u2588\u2593\u2592\u2591");
}

static void banner()
{
    clear_screen();
    write_text("\n");
    heading("Crossrun " CROSSRUN_VERSION);
    write_text("\n"
               "\n"
               "\n"
               "PC-Tech RZ-1000 and the CMD-640.\n"
               "Runs under DESQview, Windows, Windows For WorkGroups, Windows-95, NT\n"
               "and OS/2 all in DOS emulation mode.\n"
               "\n"
               "Made by the Crossrun project.\n"
               "Crossrun is free to use, copy and share.\n"
               "It comes with no warranty of any kind:\n"
               "use it at your own risk.\n"
               "\n");
}

static void DisplayResults(int RetCode)
{
    clear_screen();
    write_text("\n");
    heading("TEST RESULTS");
    write_text("\n\n");
    if (RetCode == 0)
        write_text("\n\n"
                   "Crossrun passed.  No flaws found.\n"
                   "You may still have a flawed EIDE controller chip with a\n"
                   "successful software bypass.\n"
                   "Keep in mind, that unless you carefully followed the instructions on the,\n"
                   "screen, especially running all tests with background execution\n"
                   "configured on, the results of this test are meaningless.\n");
    else if (RetCode == 1)
        write_text("\n\n"
                   "Crossrun failed.\n"
                   "If you have a PCI motherboard the failure is probably due to a faultly\n"
                   "PC-Tech RZ-1000 or CMD-640 EIDE controller chip.\n"
                   "It could also be due to overheating, a faulty DMA controller,\n"
                   "or software bugs.\n"
                   "Please ensure you have stopped all your experiments that were\n"
                   "generating background I/O activity.");
    else
        write_text("\n\n"
                   "Crossrun could not be run.\n"
                   "Possibly a user abort or problems creating the test file.\n"
                   "Probably not enough room on the test disk drive.\n");
    // What the passes read, where some did not count; a phase stopped before its first whole
    // pass says nothing more. Memory is named only where every pass that did not count was seen
    // there; where some only could not be shown to read the disk, the screen says only that.
    unsigned long Whole = Seen.Counts.Whole, FromDisk = Seen.Counts.FromDisk;
    Unproven Why = Seen.Counts.Why;
    bool AllSeenInMemory = Why == Unproven::InMemory || Seen.Counts.FromMemory == Whole - FromDisk;
    if (RetCode == 1 && Whole > FromDisk)
        write_text("\n");
    if (EndedBeforeFirstPass) {
        write_text("The test was ended before its first pass was read.\n");
    } else if (Whole > 0 && FromDisk == 0) {
        write_text(RetCode != 1 && AllSeenInMemory &&
                           (Why == Unproven::InMemory || Why == Unproven::FromMemory)
                       ? "No pass read the disk: the file stayed in memory.\n"
                       : "No pass could be shown to read the disk.\n");
    } else if (Whole > FromDisk) {
        char Line[128];
        std::snprintf(Line, sizeof Line,
                      AllSeenInMemory
                          ? "%lu of %lu passes read the disk; the others came from memory.\n"
                          : "%lu of %lu passes could be shown to read the disk.\n",
                      FromDisk, Whole);
        write_text(Line);
    }
    write_text("\nPlease admire the test results.\n");
    pause();
}

// ---------------------------------------------------------------- write phase

// The write phase: returns 0 when the whole pattern is written and on the device, 2 when the
// operator pressed ESC or the file could not be made, written or put on the device.
static int Phase1()
{
    clear_screen();
    write_text("\n");
    heading("PHASE 1");
    write_text("\n"
               "\n"
               "During phase 1, do not run any other programs.\n"
               "Especially avoid using the tape or floppy drive.\n"
               "Shutdown all background programs BEFORE you proceed.\n"
               "If you can't get them all, not to worry;\n"
               "the test results will still be valid.\n");
    if (pause() == 2)
        return stopped_at_prompt();
    write_text("\nPhase 1 in progress.  Please stand by...\n");

    Seen.Why = Cause::File;  // until the file is made, written and on the device
    TempFile = open_file(TempFileName);
    if (TempFile == nullptr)
        return 2;
    FillPattern(Buffer);
    // The same buffer goes out whole each time: one request per chunk reaches the disk.
    for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk)
        if (!write_item(TempFile, Buffer, ChunkBytes))
            return 2;
    // Many disks and file systems report a failed write only when the data must be on the
    // device; a pattern that never got there would be read back from memory.
    if (!flush_file(TempFile))
        return 2;
    Seen.Why = Cause::None;
    // What the run tests, named now, while nothing waits on it; its lines can come at once.
    Seen.File = Path[0] != '\0' ? Path : TempFileName;
    Seen.Type = Type;
    Seen.Tested = device_path(TempFile, 0);
    return 0;
}

// ---------------------------------------------------------------- verify phase

// Where the verify phase stands: in pass Pass (from 1), at chunk Chunk (from 0), and whether
// that chunk was compared too.
struct VerifyAt {
    unsigned long Pass;
    unsigned Chunk;
    bool ChunkChecked;
};

// The verify phase's end At: what it saw and how long it ran, kept for standard error.
// Returns Outcome.
static int verify_ended(int Outcome, Cause What, VerifyAt At)
{
    unsigned Checked = At.Chunk + (At.ChunkChecked ? 1 : 0);
    Seen.VerifySeconds = seconds_now() - VerifyStart;
    wall_clock(Seen.VerifyEndAt, sizeof Seen.VerifyEndAt);
    Seen.BytesChecked =
        ((At.Pass - 1) * static_cast<unsigned long long>(ChunkCount) + Checked) * ChunkBytes;
    Seen.Counts = passes_read(TempFile);
    Seen.Why = What;
    Seen.StopPass = At.Pass;
    Seen.StopChunk = At.Chunk + 1;
    return Outcome;
}

// The verify phase's outcome once the operator has ended it At: a pass only where a whole pass
// was read, and one at least came from the disk; a phase ended sooner tested nothing.
static int ended_by_operator(VerifyAt At)
{
    verify_ended(2, Cause::None, At);
    EndedBeforeFirstPass = Seen.Counts.Whole == 0;
    if (Seen.Counts.FromDisk > 0)
        return 0;
    if (!EndedBeforeFirstPass)
        Seen.Why = Cause::NoDiskPass;
    return 2;
}

// The verify phase: returns 0 when the operator ended it with space or ESC, 1 when a read came
// back short or a word differed, 2 on ESC at the question, when nobody can come back, or when
// no whole pass was read or none read the disk.
static int Phase2()
{
    int Answer = DoesOSDoSimultaneousIO();
    if (Answer == 2)
        return stopped_at_prompt();
    clear_screen();
    write_text("\n");
    heading("PHASE 2");
    write_text("\n"
               "\n"
               "DURING phase 2, do as many of these tests with as you can\n"
               "each with background execution configured ON,\n"
               "to generate simultaneous I/O:\n"
               "\n");
    if (Answer == 1)
        write_text("- Format a floppy.\n");
    write_text("- Backup some files to floppy with MWBackup, MSBackup, Norton Backup\n"
               "  or other high performance floppy backup program with fast-mode\n"
               "  simultaneous disk I/O configured.\n"
               "- Backup a file using your mag tape backup software with fast-mode\n"
               "  simultaneous disk I/O configured.\n");
    if (Answer == 1)
        write_text("- Scan a document with your scanner.\n"
                   "- Browse some files on other hard disks and CD-ROM.\n");
    write_text("- Exercise any simultaneous I/O devices e.g. modem, mouse or sound card.\n");

    write_text("\n"
               "Your experiments may run slowly because of Crossrun's disk overhead.\n"
               "\n"
               "BEGIN YOUR EXPERIMENTS NOW!\n"
               "\n"
               "Take all the time you want -- days even.\n"
               "When you have FINISHED your experiments, come back and hit the space bar.\n"
               "\n"
               "Phase 2 in progress...\n");

    Seen.Verifying = true;
    VerifyStart = seconds_now();
    wall_clock(Seen.VerifyStartAt, sizeof Seen.VerifyStartAt);
    for (unsigned long Pass = 1;; ++Pass) {
        start_pass(TempFile);
        for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk) {
            int Key = CheckForEsc();
            if (Key == NoOperator)
                return verify_ended(2, Cause::NoOperator, {Pass, Chunk, false});
            if (Key != NoKey)
                return ended_by_operator({Pass, Chunk, false});
            // What failed is looked at again once the phase is timed, before the results screen,
            // and once what was seen is told where it cannot disturb the screen.
            if (!read_item(TempFile, Buffer, ChunkBytes)) {
                verify_ended(1, Cause::Read, {Pass, Chunk, false});
                if (errors_apart_from_screen())
                    report_cause(Seen);
                look_at_read_error(Seen.Again, TempFile);
                return 1;
            }
            // The chunk check stays one quick compare: what is wrong is looked for once it fails.
            if (!ChunkHoldsPattern(Buffer)) {
                Seen.FirstFlaw = FindFlaw(Buffer);
                verify_ended(1, Cause::Flaw, {Pass, Chunk, true});
                long long ChunkOffset = static_cast<long long>(Chunk) * ChunkBytes;
                note_flaw(Seen.Again, Buffer, ChunkOffset);
                if (errors_apart_from_screen())
                    report_cause(Seen);
                look_at_flaw(Seen.Again, TempFile, Buffer, ChunkOffset);
                return 1;
            }
        }
    }
}

// ---------------------------------------------------------------- questions about the program

// Answers --help and --version (and the platform's own way to ask for help), given as the one
// argument, without a screen of the run and without touching a file; false for anything
// else, which is a drive.
static bool answered_a_question(int argc, char *argv[])
{
    if (argc != 2)
        return false;
    if (asks_for_help(argv[1])) {
        write_text("Usage: crossrun C:\n"
                   "\n"
                   "Tests whether the disk path returns wrong data while other I/O runs at the\n"
                   "same time: writes a 7,618,560-byte file of a known pattern, CROSSRUN.TMP,\n"
                   "then reads it back pass after pass, comparing every word, until you press\n"
                   "the space bar or a word comes back wrong.\n"
                   "\n");
        write_text(how_to_start());
        write_text("\n"
                   "Exit status: 0 passed, 1 failed, 2 not run.\n");
        write_text(where_the_manual_is());
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        write_text("crossrun " CROSSRUN_VERSION "\n"
                   "Copyright the Crossrun project authors.\n"
                   "Zero-clause BSD licence (0BSD): free to use, copy and share; no warranty.\n");
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- the run

int main(int argc, char *argv[])
{
    int RetCode = 0;
    start_console();
    if (answered_a_question(argc, argv))
        return 0;
    banner();

    Buffer = static_cast<std::uint16_t *>(alloc_block(ChunkBytes));
    if (Buffer == nullptr) {
        write_text("Oops!  not enough RAM to run the test.");
        end_process(2);
    }
    // A directory named as the drive would not be where the file goes: the run says so.
    bool Elsewhere = argc == 2 && names_another_directory(argv[1]);
    if (argc != 2 || Elsewhere) {
        write_text("Oops!  usage:  Crossrun  C:\nwhere C: is the EIDE hard drive to test.");
        if (Elsewhere)
            write_error_now("crossrun: the test file is made in the current directory, not in "
                            "the one named: cd there and run crossrun C:\n");
        end_process(2);
    }
    TempFileName[0] = argv[1][0];

    write_text("\n"
               "You must run Crossrun with background execution configured on.\n"
               "Abort now if you have not done so.\n");
    if (pause() == 2) {
        RetCode = stopped_at_prompt();
    } else {
        char Notice[256];
        std::snprintf(Notice, sizeof Notice,
                      "\n"
                      "Testing by writing and reading file %s\n"
                      "which will need %lu bytes.\n"
                      "The test will not prove anything unless this file is on an EIDE hard "
                      "disk.\n",
                      TempFileName, TestFileBytes);
        write_text(Notice);
        // Where the run can tell already that no pass will prove the disk, it says so.
        Place Where = file_place(TempFileName, Path, sizeof Path, Type, sizeof Type);
        if (Where != Place::Disk) {
            write_text("Here it would be ");
            write_text(Path);
            write_text(", on ");
            write_text(Type);
            write_text(Where == Place::Memory
                           ? ", which keeps files in memory: no pass would read a disk.\n"
                           : ", where a cache may answer the reads: passes may not read "
                             "the disk.\n");
        }
        if (pause() == 2)
            RetCode = stopped_at_prompt();
    }

    if (RetCode == 0)
        RetCode = Phase1();
    beep();
    if (RetCode == 0)
        RetCode = Phase2();
    beep();
    Seen.File = Path[0] != '\0' ? Path : TempFileName;
    Seen.Type = Type;
    // Lines that cannot disturb the screen go out with the verdict, so that a run ended at the
    // results screen keeps them; the others wait for it, as they would land on it.
    bool ToldNow = errors_apart_from_screen();
    if (ToldNow)
        report(Seen);
    DisplayResults(RetCode);
    if (!ToldNow)
        report(Seen);

    // A device that gave no answer still holds a read: the file is left to it, and the run ends.
    if (Seen.Again.NoAnswer) {
        report_unanswered(Seen.File);
        end_process(RetCode);
    }
    if (TempFile != nullptr)
        close_file(TempFile);
    int Left = delete_file(TempFileName);
    if (Left != 0)
        report_left(Seen.File, Left);
    free_block(Buffer);
    return RetCode;
}
