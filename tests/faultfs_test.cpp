// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A disk whose data path goes wrong: crossrun runs on faultfs, which changes a word, flips
// a bit, cuts a read short or fails it with EIO on command. Every such fault must end the
// run as failed; with no fault armed the run passes.

#include <fcntl.h>
#include <termios.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include <regex>

#include <gtest/gtest.h>

#include "faultfs_mount.h"
#include "harness.h"
#include "screens.h"
#include "terminal_checks.h"

using namespace screen;

namespace {

class OnFaultFs : public testing::Test {
  protected:
    FaultFs Disk;

    // faultfs keeps its files in its own memory: a FUSE file system that is no disk the run
    // can reach, so the notice says a cache may answer.
    std::string written() const
    {
        return up_to_written(test_drive() + "\\CROSSRUN.TMP",
                             cache_may_answer(Disk.path() + "/CROSSRUN.TMP", "fuse.faultfs")) +
               Bells;
    }

    void SetUp() override
    {
        if (!Disk.mounted())
            GTEST_SKIP() << Disk.why_not();
    }

    // A run up to its verify phase, with the fault armed once the passes are going; its
    // standard error into Errors, where given.
    int run_with(const std::string &Command, std::string *Output, std::string *Errors = nullptr)
    {
        Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "",
                     Errors != nullptr ? Crossrun::Captured : Crossrun::Inherited);
        Run.send("   n");
        if (!Run.wait_for(Experiments))
            return -1;
        Disk.command(Command);
        if (Command == "none" || Command.rfind("short", 0) == 0) {
            passes_go_on(Run.pid(), 3);
            // A pass reads in fewer, larger requests where it reads past the cache: on to the
            // read that fires.
            for (int Pass = 0;
                 Pass < 100 && Command != "none" && Disk.state().rfind("fired", 0) != 0; ++Pass)
                passes_go_on(Run.pid(), 1);
            Run.send(" ");
        }
        Run.close_input();
        int Status = Run.finish();
        *Output = Run.output();
        if (Errors != nullptr)
            *Errors = Run.errors();
        return exit_code(Status);
    }
};

struct ArmedFault : Named {
    const char *Command;
    int Outcome;
    std::string Told;  // the first line on standard error, after "crossrun: " and the file
};

// No pass of faultfs can be shown to read a disk; a wrong word is told in the pattern's values,
// a failed read in the system's words.
const std::string NoDiskPass =
    "no pass could be shown to read the disk: FILE is on fuse\\.faultfs, where a cache the run "
    "cannot reach may answer the reads";
const std::string WrongWord = "FILE: first flaw in pass [0-9]+, chunk [0-9]+, at byte offset "
                              "[0-9]+: expected 0x[0-9A-F]{4}, read 0x[0-9A-F]{4}, bits "
                              "0x[0-9A-F]{4} differ; 1 of the chunk's 15872 words differ";
const ArmedFault Faults[] = {
    {"NoFault", "none", 2, NoDiskPass},
    {"ChangedWord", "word 497", 1, WrongWord},
    {"FlippedBit", "bit 497", 1, WrongWord},
    {"ShortReadIsFinished", "short 497", 2, NoDiskPass},
    {"ReadError", "eio 497", 1,
     "FILE: pass [0-9]+, chunk [0-9]+: pread at byte offset [0-9]+: Input/output error"},
    {"ChangedWordOnTheNextRead", "word 1", 1, WrongWord},
};

// Text as a regular expression that matches it alone.
std::string literal_of(const std::string &Text)
{
    return std::regex_replace(Text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class Armed : public OnFaultFs, public testing::WithParamInterface<ArmedFault> {};

TEST_P(Armed, IsCaughtEveryTime)
{
    std::string Output, Errors;
    int Outcome = run_with(GetParam().Command, &Output, &Errors);

    // faultfs is no disk: no pass can be shown to read one, so a run the faults leave alone is
    // not run, and a failed one after a whole pass or more says so too.
    EXPECT_EQ(Outcome, GetParam().Outcome);
    std::smatch Counts;
    std::string Passes =
        Outcome == 2 || (std::regex_search(Errors, Counts,
                                           std::regex("crossrun: verify phase: ([0-9]+) whole "
                                                      "passes")) &&
                         std::stoul(Counts[1]) > 0)
            ? NoneShown
            : "";
    EXPECT_EQ(Output, written() + Question + OneIO + Experiments + Bells +
                          results(GetParam().Outcome, Passes) + paused());
    if (std::string(GetParam().Command) != "none") {
        EXPECT_EQ(Disk.state().substr(0, 5), "fired");
    }
    EXPECT_FALSE(exists(Disk.path() + "/CROSSRUN.TMP"));
    std::vector<std::string> Lines = crossrun_lines(Errors);
    ASSERT_FALSE(Lines.empty());
    std::string File = std::regex_replace(Disk.path() + "/CROSSRUN.TMP", std::regex("\\."), "\\.");
    std::string Told = std::regex_replace(GetParam().Told, std::regex("FILE"), File);
    EXPECT_TRUE(std::regex_match(Lines[0], std::regex("crossrun: " + Told))) << Lines[0];
    EXPECT_NE(Lines.back().find("crossrun: verify phase: "), std::string::npos) << Errors;
}

INSTANTIATE_TEST_SUITE_P(Fault, Armed, testing::ValuesIn(Faults), case_name);

// A disk that stops answering once a word came back wrong or a read failed, as a USB bridge that
// resets does: the lines of what failed are in the file of standard error while the run still
// waits on the read again, the results screen comes though the disk never answers, with a line
// that says so, and the verdict is failed. The run then ends with its status once its last request is let go of (the
// daemon ends); the file was left where it was.
struct Stalling : Named {
    const char *Command;
    std::string First;    // the first line, after "crossrun: ", FILE for the file
    std::string NoAnswer; // the line that says the device gave no answer, after the file's name
};

const Stalling Stalls[] = {
    {"AfterAWrongWord", "stall 3", WrongWord,
     ": read again, the device gave no answer in time: nothing more is known of the flaw, and the "
     "verdict stands"},
    {"AfterAFailedRead", "stalleio 3",
     "FILE: pass [0-9]+, chunk [0-9]+: pread at byte offset [0-9]+: Input/output error",
     ": read again, the device gave no answer in time, so the read error is not narrowed to its "
     "sector; the request that failed: pread at byte offset [0-9]+ of [0-9]+ bytes: "
     "Input/output error"},
};

class StopsAnswering : public OnFaultFs, public testing::WithParamInterface<Stalling> {};

TEST_P(StopsAnswering, HoldsUpNeitherTheLinesNorTheResults)
{
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for(Experiments));
    Disk.command(GetParam().Command);
    std::string Results = "Crossrun failed.";
    ASSERT_TRUE(Run.wait_for(Results)) << "the results screen never came";
    ASSERT_TRUE(Run.wait_for(Prompt));
    std::string Told = Run.errors();  // the disk still answers nothing
    std::string File = Disk.path() + "/CROSSRUN.TMP";
    std::vector<std::string> Lines = crossrun_lines(Told);
    ASSERT_GE(Lines.size(), 2u) << Told;
    EXPECT_TRUE(std::regex_match(
        Lines[0], std::regex("crossrun: " + std::regex_replace(GetParam().First,
                                                               std::regex("FILE"),
                                                               literal_of(File)))))
        << Told;
    std::regex NoAnswer("crossrun: " + literal_of(File) + GetParam().NoAnswer);
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string &Line) {
        return std::regex_match(Line, NoAnswer);
    })) << Told;
    EXPECT_EQ(Told.find("past the cache"), std::string::npos) << "nothing was read again";
    Run.send(" ");
    Run.close_input();
    Disk.end_daemon();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 1);
    std::smatch Counts;
    std::string Output = Run.output();
    std::string Passes =
        std::regex_search(Output, Counts, std::regex("0 of ([0-9]+) passes read the disk"))
            ? some_from_memory(0, std::stoul(Counts[1]))
            : "";
    EXPECT_EQ(Output, written() + Question + OneIO + Experiments + Bells + results(1, Passes) +
                          paused());
    EXPECT_NE(Run.errors().find("crossrun: " + File +
                                ": left on the disk: its device gave no answer in time, so the "
                                "run ends without waiting for it\n"),
              std::string::npos)
        << Run.errors();
}

// A data path that returns a wrong word every second read: read again, the chunk comes back
// right, then wrong, and so on. The line says mixed, with each count, and since faultfs is no
// disk that a read past every cache reaches, it says these reads cannot tell a flaw in the
// transfer from one stored, and why; it never says "past the cache".
INSTANTIATE_TEST_SUITE_P(Disk, StopsAnswering, testing::ValuesIn(Stalls), case_name);

TEST_F(OnFaultFs, ReadsAgainThatDisagreeAreMixedAndNeverCalledPastTheCache)
{
    std::string Output, Errors;
    EXPECT_EQ(run_with("flaky 3", &Output, &Errors), 1);
    std::string File = Disk.path() + "/CROSSRUN.TMP";
    std::vector<std::string> Lines = crossrun_lines(Errors);
    std::smatch Again;
    std::string Read;
    for (const std::string &Line : Lines)
        if (Line.rfind("crossrun: read again", 0) == 0)
            Read = Line;
    ASSERT_TRUE(std::regex_match(
        Read, Again,
        std::regex("crossrun: read again ([0-9]+) times?: mixed \\(the right words ([0-9]+), the "
                   "same wrong words ([0-9]+), other wrong words ([0-9]+)\\); these reads cannot "
                   "tell a flaw in the transfer from one stored, as " +
                   literal_of(File) +
                   " is on fuse\\.faultfs, where a cache the run cannot reach may answer the "
                   "reads")))
        << Errors;
    unsigned Reads = std::stoul(Again[1]), Right = std::stoul(Again[2]),
             Same = std::stoul(Again[3]), Other = std::stoul(Again[4]);
    EXPECT_EQ(Right + Same + Other, Reads) << Read;
    EXPECT_GE(Right, 1u) << Read;
    EXPECT_GE(Same + Other, 1u) << Read;
    EXPECT_EQ(Errors.find("past the cache"), std::string::npos) << Errors;
    EXPECT_EQ(std::regex_search(Errors, std::regex(" on [0-9]+:[0-9]+")), false)
        << "no device by numbers where there is none: " << Errors;
}

TEST_F(OnFaultFs, RandomFaultAtARandomLaterPassIsAlwaysCaught)
{
    const char *Given = std::getenv("CROSSRUN_SEED");
    unsigned Seed = Given != nullptr ? static_cast<unsigned>(std::strtoul(Given, nullptr, 10))
                                     : std::random_device{}();
    std::cout << "seed " << Seed << " (set CROSSRUN_SEED to repeat)\n";
    RecordProperty("seed", std::to_string(Seed));
    std::mt19937 Random(Seed);
    const char *Kinds[] = {"word", "bit", "eio"};  // a short read is finished, not a fault

    for (int Round = 0; Round < 8; ++Round) {
        std::string Kind = Kinds[Random() % 3];
        unsigned Pass = 1 + Random() % 3, Chunk = Random() % 240;
        std::string Command = Kind + " " + std::to_string(Pass * 240 + Chunk);
        std::string Output;
        EXPECT_EQ(run_with(Command, &Output), 1) << "seed " << Seed << ": " << Command;
        EXPECT_NE(Output.find(Failed), std::string::npos) << Command;
        EXPECT_FALSE(exists(Disk.path() + "/CROSSRUN.TMP"));
    }
}

}  // namespace

// ---------------------------------------------------------------- signals

namespace {

struct SignalCase {
    int Signal;
    Stage When;
};

std::string signal_case_name(const SignalCase &Case)
{
    std::string Name = sigabbrev_np(Case.Signal);
    return Name + (Case.When == Stage::Prompt    ? "AtAPrompt"
                   : Case.When == Stage::Writing ? "DuringPhase1"
                                                 : "DuringVerify");
}

void PrintTo(const SignalCase &Case, std::ostream *Out)
{
    *Out << signal_case_name(Case);
}

std::vector<SignalCase> signal_cases()
{
    std::vector<SignalCase> Cases;
    for (int Signal : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
        for (Stage When : {Stage::Prompt, Stage::Writing, Stage::Verifying})
            Cases.push_back({Signal, When});
    return Cases;
}

class Signalled : public OnFaultFs, public testing::WithParamInterface<SignalCase> {};

TEST_P(Signalled, EndsByThatSignalAndGivesTheTerminalBack)
{
    struct termios Before = fresh_settings();
    if (GetParam().When == Stage::Writing)
        Disk.command("slow 20000");  // phase 1 takes seconds on this disk
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(drive_to(Run, GetParam().When));
    expect_ended_by(Run, GetParam().Signal, Before);
    EXPECT_EQ(Run.output().find("crossrun: "), std::string::npos) << "a signal's end tells nothing";
}

INSTANTIATE_TEST_SUITE_P(Signal, Signalled, testing::ValuesIn(signal_cases()),
                         [](const auto &Info) { return signal_case_name(Info.param); });

// SIGHUP is the terminal hanging up (its window closed, its connection dropped): at every
// stage the run goes on to its end as not run, deletes its file and gives the terminal back.
class HungUpBySignal : public OnFaultFs, public testing::WithParamInterface<Stage> {};

TEST_P(HungUpBySignal, EndsAsNotRunAndLeavesNothing)
{
    struct termios Before = fresh_settings();
    if (GetParam() == Stage::Writing)
        Disk.command("slow 20000");
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(drive_to(Run, GetParam()));
    kill(Run.pid(), SIGHUP);
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 2) << "status " << Status;
    EXPECT_NE(Run.output().find("Crossrun could not be run."), std::string::npos);
    // Standard error is the terminal, which is still there to take the cause.
    EXPECT_NE(Run.output().find("crossrun: the terminal hung up"), std::string::npos);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
    EXPECT_FALSE(exists(Disk.path() + "/CROSSRUN.TMP"));
}

INSTANTIATE_TEST_SUITE_P(Signal, HungUpBySignal,
                         testing::Values(Stage::Prompt, Stage::Writing, Stage::Verifying),
                         [](const auto &Info) {
                             return Info.param == Stage::Prompt    ? std::string("AtAPrompt")
                                    : Info.param == Stage::Writing ? std::string("DuringPhase1")
                                                                   : std::string("DuringVerify");
                         });

}  // namespace

// ---------------------------------------------------------------- a mount's source

namespace {

// A FUSE mount whose source names a FIFO: the run looks at the source before it would open
// it as a disk, so a writer waiting on the FIFO for a reader never wakes (a tape device would
// rewind, a watchdog arm). No disk the run can reach: the notice says a cache may answer.
TEST(MountSource, NamingAFifoNeverWakesItsWriter)
{
    ScratchDir Place;
    std::string Fifo = Place.file("source");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    FaultFs Disk(Fifo);
    if (!Disk.mounted())
        GTEST_SKIP() << Disk.why_not();
    pid_t Writer = fork();
    if (Writer == 0) {
        int Fd = open(Fifo.c_str(), O_WRONLY);  // waits for a reader
        _exit(Fd >= 0 ? 0 : 1);
    }
    Crossrun Run({"C:"}, Disk.path());
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(waitpid(Writer, nullptr, WNOHANG), 0) << "the FIFO was opened";
    kill(Writer, SIGKILL);
    waitpid(Writer, nullptr, 0);
    EXPECT_EQ(exit_code(Status), 2) << "no pass can be shown to read a disk here";
    EXPECT_EQ(Run.output(),
              up_to_written(test_drive() + "\\CROSSRUN.TMP",
                            cache_may_answer(Disk.path() + "/CROSSRUN.TMP", "fuse.faultfs")) +
                  Bells + Question + OneIO + Experiments + Bells + results(2, NoneShown) +
                  paused());
}

// A FUSE mount whose source names the device of a FUSE disk (ntfs-3g on a loop device) that
// other programs read all along: a fuse.* mount's source is only a label, so that disk's
// daemon's reads never count for the run, and it is never passed. faultfs is slowed, so that
// the readers make the daemon read more than the file in every pass.
TEST(MountSource, NamingAFuseDisksDeviceIsNeverPassed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (std::system(
            "{ command -v losetup && command -v mkntfs && command -v ntfs-3g; } >/dev/null") != 0)
        GTEST_SKIP() << "needs losetup (mount), mkntfs and ntfs-3g (ntfs-3g)";
    ScratchDir Place;
    struct NtfsDisk {
        std::string Device, Mounted;
        pid_t Readers = -1;
        ~NtfsDisk()
        {
            if (Readers > 0) {
                kill(-Readers, SIGKILL);
                waitpid(Readers, nullptr, 0);
            }
            std::string Undo =
                Mounted.empty() ? ":" : "umount '" + Mounted + "' || umount -l '" + Mounted + "'";
            if (!Device.empty())
                Undo += "; losetup -d " + Device;
            if (std::system(Undo.c_str()) != 0)
                std::cerr << "could not undo: " << Undo << "\n";
        }
    } Ntfs;
    std::string Image = Place.file("ntfs.img");
    std::FILE *Out = popen(("truncate -s 512M '" + Image + "' && mkntfs -q -Q -F '" + Image +
                            "' >/dev/null 2>&1 && losetup -f --show --direct-io=on '" + Image + "'")
                               .c_str(),
                           "r");
    char Line[64] = {0};
    if (Out != nullptr && std::fgets(Line, sizeof Line, Out) != nullptr)
        Ntfs.Device = std::string(Line, std::strcspn(Line, "\n"));
    if (Out != nullptr)
        pclose(Out);
    mkdir(Place.file("ntfs").c_str(), 0755);
    if (Ntfs.Device.empty() ||
        std::system(("ntfs-3g " + Ntfs.Device + " '" + Place.file("ntfs") + "'").c_str()) != 0)
        GTEST_SKIP() << "could not make and mount an NTFS image on a loop device here";
    Ntfs.Mounted = Place.file("ntfs");
    std::string Big = Ntfs.Mounted + "/big";
    ASSERT_EQ(std::system(("dd if=/dev/zero of='" + Big + "' bs=1M count=64 status=none").c_str()),
              0);
    FaultFs Disk(Ntfs.Device);
    if (!Disk.mounted())
        GTEST_SKIP() << Disk.why_not();
    Disk.command("slow 10000");
    Ntfs.Readers = fork();
    if (Ntfs.Readers == 0) {
        setpgid(0, 0);
        execlp("sh", "sh", "-c",
               "for Reader in 1 2 3; do while :; do dd if=\"$0\" of=/dev/null bs=1M iflag=direct "
               "status=none; done & done; wait",
               Big.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    setpgid(Ntfs.Readers, Ntfs.Readers);
    Crossrun Run({"C:"}, Disk.path());
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2) << "another disk's daemon's reads made the passes";
    EXPECT_EQ(Run.output(),
              up_to_written(test_drive() + "\\CROSSRUN.TMP",
                            cache_may_answer(Disk.path() + "/CROSSRUN.TMP", "fuse.faultfs")) +
                  Bells + Question + OneIO + Experiments + Bells + results(2, NoneShown) +
                  paused());
}

}  // namespace

// ---------------------------------------------------------------- a write the disk refuses late

namespace {

class SyncFails : public OnFaultFs, public testing::WithParamInterface<const char *> {};

// A network or thin-provisioned disk often reports a failed write only when the data is
// put on the device: the test could not be run, whatever the reads would have said.
TEST_P(SyncFails, IsNotRunAndLeavesNothing)
{
    Disk.command(std::string("sync ") + GetParam());
    Crossrun Run({"C:"}, Disk.path());
    Run.send("   n");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Run.output(), written() + Bells + results(2) + paused(1));
    EXPECT_FALSE(exists(Disk.path() + "/CROSSRUN.TMP"));
}

INSTANTIATE_TEST_SUITE_P(Error, SyncFails, testing::Values("EIO", "ENOSPC", "EDQUOT"),
                         [](const auto &Info) { return std::string(Info.param); });

}  // namespace
