// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The delete against other programs at its narrowest moments: one waiting for the file's lock,
// files moved onto the names the run uses while a call of its delete is held up (strace's
// delay_enter), the run killed in the middle of its delete, the terminal while the delete waits.
// The moments are made with strace; the files, names and file system are real.

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

bool run(const std::string &Command)
{
    return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// strace, able to trace here (ptrace may be refused in a container).
bool strace_works()
{
    return run("strace -o /dev/null -e trace=none true");
}

// strace before crossrun: Calls held up at their entry for Delay, as the injection Extra (such
// as ":error=EPERM" or ":when=2") says; only those calls stop the run. (In a sanitizer build
// leaks are not looked for: LeakSanitizer cannot work under ptrace.)
std::vector<std::string> slowed(const std::string &Calls, const std::string &Extra = "",
                                const std::string &Delay = "4s")
{
    return {"env",
            "ASAN_OPTIONS=detect_leaks=0",
            "strace",
            "-f",
            "--seccomp-bpf",
            "-o",
            "/dev/null",
            "-e",
            "trace=" + Calls,
            "-e",
            "inject=" + Calls + ":delay_enter=" + Delay + Extra};
}

// The process strace started: its one child.
pid_t tracee_of(pid_t Strace)
{
    for (int Tries = 0; Tries < 500; ++Tries) {
        std::ifstream In("/proc/" + std::to_string(Strace) + "/task/" + std::to_string(Strace) +
                         "/children");
        long Child = 0;
        if (In >> Child && Child > 0)
            return static_cast<pid_t>(Child);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The system calls of each name that this machine has.
const std::vector<long> Unlinks = {
    SYS_unlinkat,
#if defined(SYS_unlink)
    SYS_unlink,
#endif
#if defined(SYS_rmdir)
    SYS_rmdir,
#endif
};
const std::vector<long> FolderMade = {
    SYS_mkdirat,
    SYS_renameat2,
#if defined(SYS_mkdir)
    SYS_mkdir,
#endif
#if defined(SYS_rename)
    SYS_rename,
#endif
};

// True once Pid is held at the entry of one of the system calls Calls (strace keeps it in a
// tracing stop for the delay), within two minutes.
bool held_in(pid_t Pid, const std::vector<long> &Calls)
{
    const std::string Proc = "/proc/" + std::to_string(Pid);
    for (int Tries = 0; Tries < 6000; ++Tries) {
        std::ifstream Syscall(Proc + "/syscall"), Stat(Proc + "/stat");
        long Number = -1;
        std::string Line;
        std::getline(Stat, Line);
        std::size_t Close = Line.rfind(')');
        char State = Close != std::string::npos && Close + 2 < Line.size() ? Line[Close + 2] : '-';
        if (Syscall >> Number && State == 't' &&
            std::find(Calls.begin(), Calls.end(), Number) != Calls.end())
            return true;
        if (State == '-' || State == 'Z')
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True once Pid waits in system call Call (a flock that waits for a lock), within two minutes.
bool waits_in(pid_t Pid, long Call)
{
    for (int Tries = 0; Tries < 6000; ++Tries) {
        std::ifstream Syscall("/proc/" + std::to_string(Pid) + "/syscall");
        long Number = -1;
        if (Syscall >> Number && Number == Call)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts Args in Dir as a process group of the test's own; its pid.
pid_t start(const std::vector<std::string> &Args, const std::string &Dir)
{
    pid_t Pid = fork();
    if (Pid == 0) {
        setpgid(0, 0);
        if (chdir(Dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> Argv;
        for (const std::string &Arg : Args)
            Argv.push_back(const_cast<char *>(Arg.c_str()));
        Argv.push_back(nullptr);
        execvp(Argv[0], Argv.data());
        _exit(127);
    }
    setpgid(Pid, Pid);  // whichever of the two comes first
    return Pid;
}

// Ends what start began, the command flock runs too.
void end(pid_t Pid)
{
    killpg(Pid, SIGKILL);
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}

// Takes a run into its verify phase and ends it there with a space after a pass; the results
// screen waits for its key.
void to_the_results(Crossrun &Run)
{
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    ASSERT_TRUE(passes_go_on(Run.pid(), 1));
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("TEST RESULTS"));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
}

// Every name under Dir, relative to it, folders too.
std::set<std::string> names_in(const std::string &Dir)
{
    std::set<std::string> Names;
    for (auto &Entry : fs::recursive_directory_iterator(Dir))
        Names.insert(fs::relative(Entry.path(), Dir).string());
    return Names;
}

// The files under Dir that hold the whole test pattern.
std::vector<std::string> test_files_in(const std::string &Dir)
{
    std::vector<std::string> Found;
    for (auto &Entry : fs::recursive_directory_iterator(Dir))
        if (fs::is_regular_file(fs::symlink_status(Entry.path())) &&
            holds_test_pattern(read_file(Entry.path().string())))
            Found.push_back(Entry.path().string());
    return Found;
}

std::vector<std::string> lines_left_on_the_disk(const Crossrun &Run)
{
    std::vector<std::string> Left;
    for (const std::string &Line : crossrun_lines(Run.errors()))
        if (Line.find(": left on the disk: ") != std::string::npos)
            Left.push_back(Line);
    return Left;
}

// The name the run of process Pid would once have moved its file to beside it: CR and the
// process id in six hex digits, .TMP. Another program may well have a file of that name.
std::string pid_name(pid_t Pid)
{
    char Name[16];
    std::snprintf(Name, sizeof Name, "CR%06X.TMP", static_cast<unsigned>(Pid) & 0xFFFFFF);
    return Name;
}

const std::string First = "the operator's first file, not to be lost\n";
const std::string Second = "the operator's second file, not to be lost\n";

// ---------------------------------------------------------------- another program waits

struct Waiter : Named {
    const char *Mode;  // flock's option: a shared lock, as a reader takes, or an exclusive one
};

const Waiter Waiters[] = {{"Shared", "-s"}, {"Exclusive", "-x"}};

class AnotherProgramWaitsForTheLock : public testing::TestWithParam<Waiter> {};

// A program that waits for the file's lock during the verify phase (a backup tool that locks
// what it reads) gets it only once the file is deleted: the run never lets it go before.
TEST_P(AnotherProgramWaitsForTheLock, TheFileIsDeletedAllTheSame)
{
    if (!run("command -v flock"))
        GTEST_SKIP() << "needs flock (util-linux)";
    ScratchDir Dir;
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    to_the_results(Run);
    pid_t Flock = start({"flock", GetParam().Mode, "CROSSRUN.TMP", "sleep", "600"}, Dir.path());
    ASSERT_TRUE(waits_in(Flock, SYS_flock)) << "flock waits for the run's lock";
    Run.send(" ");
    int Status = Run.finish();
    bool Gone = !exists(Dir.test_file());
    end(Flock);

    EXPECT_EQ(exit_code(Status), 0) << Run.output();
    std::vector<std::string> Left = lines_left_on_the_disk(Run);
    EXPECT_TRUE(Gone || Left.size() == 1) << "gone, or named on standard error";
    EXPECT_TRUE(Gone) << Run.errors();
    EXPECT_EQ(names_in(Dir.path()), std::set<std::string>{}) << "nothing of the run is left";
}

INSTANTIATE_TEST_SUITE_P(Delete, AnotherProgramWaitsForTheLock, testing::ValuesIn(Waiters),
                         case_name);

// A lock held by another program when the run starts is called that, not another run's.
TEST(AnotherProgramHoldsTheLock, TheRunSaysSoAndLeavesTheFileAlone)
{
    if (!run("command -v flock"))
        GTEST_SKIP() << "needs flock (util-linux)";
    ScratchDir Dir;
    write_file(Dir.test_file(), First);
    pid_t Flock = start({"flock", "CROSSRUN.TMP", "sleep", "600"}, Dir.path());
    ASSERT_GT(tracee_of(Flock), 0) << "flock holds the lock once it has started its command";
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y ");
    Run.close_input();
    int Status = Run.finish();
    end(Flock);

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(read_file(Dir.test_file()), First) << "neither cut nor deleted";
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    std::string Expected = "crossrun: " + fs::canonical(Dir.path()).string() +
                           "/CROSSRUN.TMP: is locked by another "
                           "program, left alone";
    EXPECT_EQ(Lines, std::vector<std::string>{Expected}) << Run.errors();
}

// ---------------------------------------------------------------- names taken meanwhile

// While the unlink of the delete is held up, the operator's files are moved onto the names the
// run could be thought to use: the name its file had, and the one a run once moved it to, CR and
// its process id. The run's file goes; both of the operator's stay, whole.
TEST(NamesTakenWhileTheUnlinkWaits, OnlyTheRunsOwnFileGoes)
{
    if (!strace_works())
        GTEST_SKIP() << "needs strace, allowed to trace here (apt-get install strace)";
    ScratchDir Dir;
    write_file(Dir.file("first"), First);
    write_file(Dir.file("second"), Second);
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, slowed("?unlink,unlinkat", ":when=1"),
                 "", Crossrun::Captured);
    pid_t Tracee = tracee_of(Run.pid());
    ASSERT_GT(Tracee, 0);
    to_the_results(Run);
    Run.send(" ");
    ASSERT_TRUE(held_in(Tracee, Unlinks));
    const std::string ByPid = pid_name(Tracee);
    ASSERT_EQ(std::rename(Dir.file("first").c_str(), Dir.file(ByPid).c_str()), 0);
    ASSERT_EQ(std::rename(Dir.file("second").c_str(), Dir.test_file().c_str()), 0);
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0) << Run.output();
    EXPECT_EQ(names_in(Dir.path()), (std::set<std::string>{ByPid, "CROSSRUN.TMP"}));
    EXPECT_EQ(read_file(Dir.file(ByPid)), First);
    EXPECT_EQ(read_file(Dir.test_file()), Second);
    EXPECT_TRUE(lines_left_on_the_disk(Run).empty()) << Run.errors();
}

// The unlink fails (as on a file system gone wrong) and, while it is held up, the operator
// moves a file of theirs onto CROSSRUN.TMP: the run's own file cannot go back under that name.
// Each keeps a name of its own, the line names where the run's file is, and the next run
// removes it, leaving the operator's (read-only) file alone.
TEST(AFileMovedOntoTheNameWhileTheUnlinkFails, EachKeepsANameOfItsOwn)
{
    if (!strace_works())
        GTEST_SKIP() << "needs strace, allowed to trace here (apt-get install strace)";
    ScratchDir Dir;
    write_file(Dir.file("mine"), First);
    chmod(Dir.file("mine").c_str(), 0444);
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr,
                 slowed("?unlink,unlinkat", ":error=EPERM"), "", Crossrun::Captured);
    pid_t Tracee = tracee_of(Run.pid());
    ASSERT_GT(Tracee, 0);
    to_the_results(Run);
    Run.send(" ");
    ASSERT_TRUE(held_in(Tracee, {-1})) << "held up at the unlink, whose number strace has taken "
                                          "away to fail it";
    ASSERT_EQ(std::rename(Dir.file("mine").c_str(), Dir.test_file().c_str()), 0);
    int Status = Run.finish(240);

    EXPECT_EQ(exit_code(Status), 0) << Run.output();
    EXPECT_EQ(read_file(Dir.test_file()), First) << "the operator's file keeps the name";
    std::vector<std::string> Runs = test_files_in(Dir.path());
    ASSERT_EQ(Runs.size(), 1u) << "the run's file is left whole, under one name";
    std::string Where = fs::canonical(Runs[0]).string();
    EXPECT_EQ(lines_left_on_the_disk(Run),
              std::vector<std::string>{"crossrun: " + Where +
                                       ": left on the disk: " + std::strerror(EPERM)})
        << "the line names where the run's file is";

    Crossrun Next({"C:"}, Dir.path(), Crossrun::Pipe);
    Next.send("\x1b ");
    EXPECT_EQ(exit_code(Next.finish()), 2);
    EXPECT_EQ(names_in(Dir.path()), std::set<std::string>{"CROSSRUN.TMP"})
        << "the next run removes what the run left, and nothing else";
    EXPECT_EQ(read_file(Dir.test_file()), First);
}

// ---------------------------------------------------------------- killed in the middle

// What an operator may have beside the test file that looks like what a delete leaves: a folder
// of that form with a file of theirs in it, one whose mode is not the delete's, and one that
// holds a read-only CROSSRUN.TMP. No run removes any of them.
void plant_look_alikes(const ScratchDir &Dir)
{
    mkdir(Dir.file("CROSSRUN-Notes1").c_str(), 0700);
    chmod(Dir.file("CROSSRUN-Notes1").c_str(), 0700);
    write_file(Dir.file("CROSSRUN-Notes1/notes.txt"), First);
    mkdir(Dir.file("CROSSRUN-Open22").c_str(), 0755);
    chmod(Dir.file("CROSSRUN-Open22").c_str(), 0755);
    mkdir(Dir.file("CROSSRUN-Kept33").c_str(), 0700);
    chmod(Dir.file("CROSSRUN-Kept33").c_str(), 0700);
    write_file(Dir.file("CROSSRUN-Kept33/CROSSRUN.TMP"), Second);
    chmod(Dir.file("CROSSRUN-Kept33/CROSSRUN.TMP").c_str(), 0444);
}

const std::set<std::string> LookAlikes = {"CROSSRUN-Notes1", "CROSSRUN-Notes1/notes.txt",
                                          "CROSSRUN-Open22", "CROSSRUN-Kept33",
                                          "CROSSRUN-Kept33/CROSSRUN.TMP"};

struct Moment : Named {
    const char *Calls;       // the calls held up, one of which the kill comes in
    const char *Extra;       // which of them
    std::vector<long> Held;  // the call the kill comes in
};

const Moment Moments[] = {
    {"AtTheMove", "?rename,renameat,renameat2", ":when=1", {SYS_renameat2}},
    {"AtTheUnlink", "?unlink,unlinkat", ":when=1", Unlinks},
    {"AtTheFolderRemoval", "unlinkat,?rmdir", ":when=2", Unlinks},
};

class KilledMidDelete : public testing::TestWithParam<Moment> {};

// SIGKILL in the middle of the delete, then a run that ends at its first notice: nothing of
// the first run is left, and nothing else is removed.
TEST_P(KilledMidDelete, TheNextRunRemovesWhatItLeft)
{
    if (!strace_works())
        GTEST_SKIP() << "needs strace, allowed to trace here (apt-get install strace)";
    const Moment &At = GetParam();
    std::unique_ptr<ScratchDir> Scratch;
    // Now and then, on a loaded machine, strace lets the held call through: the run is then
    // made again, saying so, rather than killed somewhere else.
    bool Held = false;
    for (int Attempt = 1; Attempt <= 3 && !Held; ++Attempt) {
        Scratch = std::make_unique<ScratchDir>();
        plant_look_alikes(*Scratch);
        Crossrun Run({"C:"}, Scratch->path(), Crossrun::Pipe, nullptr,
                     slowed(At.Calls, At.Extra, "60s"), "", Crossrun::Captured);
        pid_t Tracee = tracee_of(Run.pid());
        ASSERT_GT(Tracee, 0);
        to_the_results(Run);
        Run.send(" ");
        Held = held_in(Tracee, At.Held);
        kill(Tracee, SIGKILL);
        kill(Run.pid(), SIGKILL);  // strace, which would wait out its delay
        Run.finish();
        if (!Held)
            std::cout << "attempt " << Attempt << ": the run was not held up in its delete:\n"
                      << Run.errors() << "\n";
    }
    ASSERT_TRUE(Held) << "the run was held up in its delete";
    const ScratchDir &Dir = *Scratch;
    Crossrun Next({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Next.send("\x1b ");
    EXPECT_EQ(exit_code(Next.finish()), 2);

    EXPECT_EQ(names_in(Dir.path()), LookAlikes) << "nothing of the first run is left";
    EXPECT_EQ(read_file(Dir.file("CROSSRUN-Notes1/notes.txt")), First);
    EXPECT_EQ(read_file(Dir.file("CROSSRUN-Kept33/CROSSRUN.TMP")), Second);
    EXPECT_TRUE(lines_left_on_the_disk(Next).empty()) << Next.errors();
}

INSTANTIATE_TEST_SUITE_P(Delete, KilledMidDelete, testing::ValuesIn(Moments), case_name);

// ---------------------------------------------------------------- the terminal meanwhile

// A delete that waits (its first call on the folder held up, as on a file system that stops
// answering) waits with the terminal given back: the operator's own settings are in effect.
TEST(ADeleteThatWaits, WaitsWithTheTerminalGivenBack)
{
    if (!strace_works())
        GTEST_SKIP() << "needs strace, allowed to trace here (apt-get install strace)";
    ScratchDir Dir;
    struct termios Before = fresh_settings();
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before,
                 slowed("?mkdir,mkdirat,?rename,renameat,renameat2", ":when=1"), "",
                 Crossrun::Captured);
    pid_t Tracee = tracee_of(Run.pid());
    ASSERT_GT(Tracee, 0);
    to_the_results(Run);
    struct termios During;
    ASSERT_EQ(tcgetattr(Run.terminal(), &During), 0);
    ASSERT_FALSE(same_settings(During, Before)) << "the run has the terminal at its prompt";
    Run.send(" ");
    ASSERT_TRUE(held_in(Tracee, FolderMade));
    ASSERT_EQ(tcgetattr(Run.terminal(), &During), 0);
    EXPECT_TRUE(same_settings(During, Before)) << "the terminal is the operator's while it waits";
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    ASSERT_FALSE(Lines.empty()) << "the lines are still written";
    EXPECT_EQ(Lines.back().rfind("crossrun: verify phase: ", 0), 0u) << Lines.back();
}

}  // namespace
