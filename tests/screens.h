// What the operator is meant to see, piece by piece, as written to a pipe (no screen clears).
#pragma once

#include <string>

#include "harness.h"

namespace screen {

inline std::string heading(const std::string &Words)
{
    return "\u2591\u2592\u2593\u2588 " + Words + " \u2588\u2593\u2592\u2591\n";
}

const std::string Banner = "\n" + heading("Crossrun 2.0") +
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
                           "\n";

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

const std::string FirstNotice = "\n"
                                "You must run Crossrun with background execution configured on.\n"
                                "Abort now if you have not done so.\n";

inline std::string second_notice(const std::string &Path)
{
    return "\n"
           "Testing by writing and reading file " +
           Path +
           "\n"
           "which will need 7618560 bytes.\n"
           "The test will not prove anything unless this file is on an EIDE hard disk.\n";
}

const std::string Phase1 = "\n" + heading("PHASE 1") +
                           "\n"
                           "During phase 1, do not run any other programs.\n"
                           "Especially avoid using the tape or floppy drive.\n"
                           "Shutdown all background programs BEFORE you proceed.\n"
                           "If you can't get them all, not to worry;\n"
                           "the test results will still be valid.\n";

const std::string InProgress = "\nPhase 1 in progress.  Please stand by...\n";

const std::string Question =
    "\n"
    "Does your operating system do more than one I/O at a time?\n"
    "Answer N for DOS, DESQview, Windows, Windows for Workgroups or Windows-95.\n"
    "Answer Y for OS/2, Warp, NT, Linux, SCO XENIX or UNIX.";

const std::string Phase2Top = "\n" + heading("PHASE 2") +
                              "\n"
                              "DURING phase 2, do as many of these tests with as you can\n"
                              "each with background execution configured ON,\n"
                              "to generate simultaneous I/O:\n"
                              "\n";

const std::string OneIO =
    Phase2Top + "- Backup some files to floppy with MWBackup, MSBackup, Norton Backup\n"
                "  or other high performance floppy backup program with fast-mode\n"
                "  simultaneous disk I/O configured.\n"
                "- Backup a file using your mag tape backup software with fast-mode\n"
                "  simultaneous disk I/O configured.\n"
                "- Exercise any simultaneous I/O devices e.g. modem, mouse or sound card.\n";

const std::string ManyIO =
    Phase2Top + "- Format a floppy.\n"
                "- Backup some files to floppy with MWBackup, MSBackup, Norton Backup\n"
                "  or other high performance floppy backup program with fast-mode\n"
                "  simultaneous disk I/O configured.\n"
                "- Backup a file using your mag tape backup software with fast-mode\n"
                "  simultaneous disk I/O configured.\n"
                "- Scan a document with your scanner.\n"
                "- Browse some files on other hard disks and CD-ROM.\n"
                "- Exercise any simultaneous I/O devices e.g. modem, mouse or sound card.\n";

const std::string Experiments =
    "\n"
    "Your experiments may run slowly because of Crossrun's disk overhead.\n"
    "\n"
    "BEGIN YOUR EXPERIMENTS NOW!\n"
    "\n"
    "Take all the time you want -- days even.\n"
    "When you have FINISHED your experiments, come back and hit the space bar.\n"
    "\n"
    "Phase 2 in progress...\n";

const std::string Passed = "\n\n"
                           "Crossrun passed.  No flaws found.\n"
                           "You may still have a flawed EIDE controller chip with a\n"
                           "successful software bypass.\n"
                           "Keep in mind, that unless you carefully followed the instructions "
                           "on the,\n"
                           "screen, especially running all tests with background execution\n"
                           "configured on, the results of this test are meaningless.\n";

const std::string Failed = "\n\n"
                           "Crossrun failed.\n"
                           "If you have a PCI motherboard the failure is probably due to a "
                           "faultly\n"
                           "PC-Tech RZ-1000 or CMD-640 EIDE controller chip.\n"
                           "It could also be due to overheating, a faulty DMA controller,\n"
                           "or software bugs.\n"
                           "Please ensure you have stopped all your experiments that were\n"
                           "generating background I/O activity.";

const std::string NotRun = "\n\n"
                           "Crossrun could not be run.\n"
                           "Possibly a user abort or problems creating the test file.\n"
                           "Probably not enough room on the test disk drive.\n";

// The results screen up to its prompt, for outcome 0, 1 or 2.
inline std::string results(int Outcome)
{
    const std::string &Verdict = Outcome == 0 ? Passed : Outcome == 1 ? Failed : NotRun;
    return "\n" + heading("TEST RESULTS") + "\n\n" + Verdict +
           "\nPlease admire the test results.\n";
}

// Everything from the banner to the written test file, for a run whose keys get that far.
inline std::string up_to_written(const std::string &Path = test_drive() + "\\CROSSRUN.TMP")
{
    return Banner + FirstNotice + paused() + second_notice(Path) + paused() + Phase1 + paused() +
           InProgress;
}

}  // namespace screen
