// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the operator is meant to see, piece by piece, as written to a pipe (no screen clears).
#pragma once

#include <initializer_list>
#include <string>

#include "harness.h"

namespace screen {

// Each listed line followed by one newline; "" is an empty line.
inline std::string lines(std::initializer_list<std::string> Lines)
{
    std::string Text;
    for (const std::string &Line : Lines)
        Text += Line + "\n";
    return Text;
}

// The heading line itself: shades, a space, the words, a space, the shades reversed.
inline std::string heading(const std::string &Words)
{
    return "\u2591\u2592\u2593\u2588 " + Words + " \u2588\u2593\u2592\u2591";
}

const std::string Banner =
    lines({"", heading("Crossrun " CROSSRUN_VERSION), "", "", "PC-Tech RZ-1000 and the CMD-640.",
           "Runs under DESQview, Windows, Windows For WorkGroups, Windows-95, NT",
           "and OS/2 all in DOS emulation mode.", "", "Made by the Crossrun project.",
           "Crossrun is free to use, copy and share.",
           "It comes with no warranty of any kind:", "use it at your own risk.", ""});

const std::string NoMemory = "Oops!  not enough RAM to run the test.";
const std::string Usage = "Oops!  usage:  Crossrun  C:\nwhere C: is the EIDE hard drive to test.";

const std::string Prompt = "\nWhen you are ready to proceed, hit the space bar; hit ESC to abort";
const std::string Erase = "\r" + std::string(66, ' ') + "\n\n";
const std::string Bell = "\a";
const std::string Bells = "\a\a\a\a";

// A pause prompt, the bells of Strays stray keys, and the blanking of the prompt line.
inline std::string paused(int Strays = 0)
{
    return Prompt + std::string(static_cast<std::size_t>(Strays), '\a') + Erase;
}

const std::string FirstNotice =
    lines({"", "You must run Crossrun with background execution configured on.",
           "Abort now if you have not done so."});

inline std::string second_notice(const std::string &Path, const std::string &Where = "")
{
    return lines({"", "Testing by writing and reading file " + Path,
                  "which will need 7618560 bytes.",
                  "The test will not prove anything unless this file is on an EIDE hard disk."}) +
           (Where.empty() ? "" : lines({Where}));
}

// The line that names where the file would be when no pass can read a disk there.
inline std::string in_memory(const std::string &RealPath, const std::string &Type)
{
    return "Here it would be " + RealPath + ", on " + Type +
           ", which keeps files in memory: no pass would read a disk.";
}
inline std::string cache_may_answer(const std::string &RealPath, const std::string &Type)
{
    return "Here it would be " + RealPath + ", on " + Type +
           ", where a cache may answer the reads: passes may not read the disk.";
}

const std::string Phase1 =
    lines({"", heading("PHASE 1"), "", "During phase 1, do not run any other programs.",
           "Especially avoid using the tape or floppy drive.",
           "Shutdown all background programs BEFORE you proceed.",
           "If you can't get them all, not to worry;", "the test results will still be valid."});

// A newline, the line, a newline.
const std::string InProgress = "\n" + lines({"Phase 1 in progress.  Please stand by..."});

// A newline, then three lines with a newline between them and none after the last.
const std::string Question =
    "\n" +
    lines({"Does your operating system do more than one I/O at a time?",
           "Answer N for DOS, DESQview, Windows, Windows for Workgroups or Windows-95."}) +
    "Answer Y for OS/2, Warp, NT, Linux, SCO XENIX or UNIX.";

const std::string Phase2Top =
    lines({"", heading("PHASE 2"), "", "DURING phase 2, do as many of these tests with as you can",
           "each with background execution configured ON,", "to generate simultaneous I/O:", ""});

const std::string OneIO =
    Phase2Top + lines({"- Backup some files to floppy with MWBackup, MSBackup, Norton Backup",
                       "  or other high performance floppy backup program with fast-mode",
                       "  simultaneous disk I/O configured.",
                       "- Backup a file using your mag tape backup software with fast-mode",
                       "  simultaneous disk I/O configured.",
                       "- Exercise any simultaneous I/O devices e.g. modem, mouse or sound card."});

const std::string ManyIO =
    Phase2Top +
    lines({"- Format a floppy.",
           "- Backup some files to floppy with MWBackup, MSBackup, Norton Backup",
           "  or other high performance floppy backup program with fast-mode",
           "  simultaneous disk I/O configured.",
           "- Backup a file using your mag tape backup software with fast-mode",
           "  simultaneous disk I/O configured.", "- Scan a document with your scanner.",
           "- Browse some files on other hard disks and CD-ROM.",
           "- Exercise any simultaneous I/O devices e.g. modem, mouse or sound card."});

const std::string Experiments =
    lines({"", "Your experiments may run slowly because of Crossrun's disk overhead.", "",
           "BEGIN YOUR EXPERIMENTS NOW!", "", "Take all the time you want -- days even.",
           "When you have FINISHED your experiments, come back and hit the space bar.", "",
           "Phase 2 in progress..."});

// Each verdict begins with two newlines.
const std::string Passed =
    "\n\n" +
    lines({"Crossrun passed.  No flaws found.",
           "You may still have a flawed EIDE controller chip with a", "successful software bypass.",
           "Keep in mind, that unless you carefully followed the instructions on the,",
           "screen, especially running all tests with background execution",
           "configured on, the results of this test are meaningless."});

// Every line but the last followed by a newline.
const std::string Failed =
    "\n\n" +
    lines({"Crossrun failed.",
           "If you have a PCI motherboard the failure is probably due to a faultly",
           "PC-Tech RZ-1000 or CMD-640 EIDE controller chip.",
           "It could also be due to overheating, a faulty DMA controller,", "or software bugs.",
           "Please ensure you have stopped all your experiments that were"}) +
    "generating background I/O activity.";

const std::string NotRun =
    "\n\n" + lines({"Crossrun could not be run.",
                    "Possibly a user abort or problems creating the test file.",
                    "Probably not enough room on the test disk drive."});

// The line after the verdict when some passes came from memory, and when all of them did.
inline std::string some_from_memory(unsigned long FromDisk, unsigned long Whole)
{
    return std::to_string(FromDisk) + " of " + std::to_string(Whole) +
           " passes read the disk; the others came from memory.";
}
// The line in its place where some passes that did not count were not seen in memory.
inline std::string some_shown(unsigned long FromDisk, unsigned long Whole)
{
    return std::to_string(FromDisk) + " of " + std::to_string(Whole) +
           " passes could be shown to read the disk.";
}
const std::string AllFromMemory = "No pass read the disk: the file stayed in memory.";
// The line in its place where nothing could tell what served the passes.
const std::string NoneShown = "No pass could be shown to read the disk.";
// The line after the not-run verdict when the operator ended the verify phase before its first
// whole pass.
const std::string EndedEarly = "The test was ended before its first pass was read.";

// The results screen up to its prompt, for outcome 0, 1 or 2: a newline, the heading line
// and two newlines, the verdict, then a newline and the closing line. A line on what the
// passes read, if given, stands on a line of its own after the verdict; the failed text,
// which ends without a newline, first gets one.
inline std::string results(int Outcome, const std::string &Passes = "")
{
    const std::string &Verdict = Outcome == 0 ? Passed : Outcome == 1 ? Failed : NotRun;
    std::string Read = Passes.empty() ? "" : (Outcome == 1 ? "\n" : "") + lines({Passes});
    return "\n" + heading("TEST RESULTS") + "\n\n" + Verdict + Read + "\n" +
           lines({"Please admire the test results."});
}

// Everything from the banner to the written test file, for a run whose keys get that far;
// Where is the notice's line on where the file is, if it has one.
inline std::string up_to_written(const std::string &Path = test_drive() + "\\CROSSRUN.TMP",
                                 const std::string &Where = "")
{
    return Banner + FirstNotice + paused() + second_notice(Path, Where) + paused() + Phase1 +
           paused() + InProgress;
}

}  // namespace screen
