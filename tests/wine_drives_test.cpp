// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun.exe under Wine on the drives Windows types, with a file left read-only, and the reads
// of its passes as the host sees them: a pass counts only where Windows keeps its promise of
// unbuffered reads, a read-only file is left as it is, and a pass goes in requests of a
// megabyte. Runs only when CROSSRUN_EXE names the Windows build (tests/wine/run_suite.sh types
// the drives N: and R: in Wine's registry before its server starts).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace screen;

namespace {

// True when Wine's registry types Letter (lower case) as Type: the suite sets N: and R: so.
bool typed_as(char Letter, const std::string &Type)
{
    const char *Prefix = std::getenv("WINEPREFIX");
    if (Prefix == nullptr)
        return false;
    std::ifstream Registry(std::string(Prefix) + "/system.reg");
    std::string Line, Wanted = std::string("\"") + Letter + ":\"=\"" + Type + "\"";
    while (std::getline(Registry, Line))
        if (Line == Wanted)
            return true;
    return false;
}

// A drive whose passes cannot count, and what the run must say of it.
struct Untrusted : Named {
    char Letter;
    const char *Type;   // its type in Wine's registry
    const char *Words;  // how the notice and the lines name it
    bool InMemory;      // a RAM disk: the file stays in memory
    const char *Why;    // the line's reason after the drive's words
};

const Untrusted UntrustedDrives[] = {
    {"NetworkDrive", 'n', "network", "a network drive", false,
     ", where a cache the run cannot reach may answer the reads"},
    {"RamDisk", 'r', "ramdisk", "a RAM disk", true, ", which keeps files in memory"},
};

class OnADrive : public testing::TestWithParam<Untrusted> {};

TEST_P(OnADrive, NoPassCountsAndTheRunIsNotRun)
{
    const Untrusted &Case = GetParam();
    if (!under_wine())
        GTEST_SKIP() << "CROSSRUN_EXE is not set: this case is for the Windows build under Wine";
    if (!typed_as(Case.Letter, Case.Type))
        GTEST_SKIP() << "Wine's registry does not type " << Case.Letter << ": as " << Case.Type
                     << " (tests/wine/run_suite.sh sets it)";
    ScratchDir Dir;
    std::string Drive = std::string(1, static_cast<char>(Case.Letter - 'a' + 'A')) + ":";
    std::string File = Drive + "\\CROSSRUN.TMP";
    Crossrun Run({Drive}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    // Three passes' worth of reads: Wine's own reads count in the process's too, so that at
    // least two whole passes are behind the space.
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    // Both phases ran; the verdict is not run, with the line on what the passes read.
    EXPECT_EQ(exit_code(Status), 2);
    std::string Where =
        Case.InMemory ? in_memory(File, Case.Words) : cache_may_answer(File, Case.Words);
    EXPECT_EQ(Run.output(), up_to_written(File, Where) + Bells + Question + ManyIO + Experiments +
                                Bells + results(2, Case.InMemory ? AllFromMemory : NoneShown) +
                                paused());
    EXPECT_FALSE(exists(Dir.test_file()));
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    ASSERT_EQ(Lines.size(), 3u) << Run.errors();
    EXPECT_EQ(Lines[0],
              "crossrun: no pass counts here: " + File + " is on " + Case.Words + Case.Why);
    EXPECT_EQ(Lines[1].rfind("crossrun: tested " + File + ", on " + Case.Words + ", on ", 0), 0u)
        << Lines[1];
    std::smatch Counts;
    ASSERT_TRUE(std::regex_match(Lines[2], Counts,
                                 std::regex("crossrun: verify phase: ([0-9]+) whole passes read "
                                            "without the system cache, as Windows reads them, 0 "
                                            "counted, 0 bytes in those; .*")))
        << Lines[2];
    EXPECT_GE(std::stoul(Counts[1]), 2u);
}

INSTANTIATE_TEST_SUITE_P(WineDrive, OnADrive, testing::ValuesIn(UntrustedDrives), case_name);

// A read-only CROSSRUN.TMP, its owner's own: whether the operator stops at the first notice or
// goes on through the write phase, the file stays byte for byte and read-only, and the run says
// why it did not run.
class AReadOnlyFile : public testing::TestWithParam<bool> {};

TEST_P(AReadOnlyFile, IsLeftAlone)
{
    bool ThroughPhase1 = GetParam();
    if (!under_wine())
        GTEST_SKIP() << "CROSSRUN_EXE is not set: this case is for the Windows build under Wine";
    ScratchDir Dir;
    const std::string Precious = "the operator's own data, not to be lost";
    write_file(Dir.test_file(), Precious);
    ASSERT_EQ(chmod(Dir.test_file().c_str(), 0444), 0);
    struct stat Before;
    ASSERT_EQ(stat(Dir.test_file().c_str(), &Before), 0);
    std::string Drive = test_drive();
    Crossrun Run({Drive}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send(ThroughPhase1 ? "   y " : "\x1b");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    std::string Shown = Banner + FirstNotice + paused();
    Shown += ThroughPhase1 ? second_notice(Drive + "\\CROSSRUN.TMP") + paused() + Phase1 +
                                 paused() + InProgress + Bells + Bells + results(2) + paused(1)
                           : Bells + Bells + results(2) + paused();
    EXPECT_EQ(Run.output(), Shown);
    EXPECT_EQ(read_file(Dir.test_file()), Precious);
    struct stat After;
    ASSERT_EQ(stat(Dir.test_file().c_str(), &After), 0);
    EXPECT_EQ(After.st_mode & 07777, 0444u);
    EXPECT_EQ(After.st_mtim.tv_sec, Before.st_mtim.tv_sec);
    EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    if (ThroughPhase1) {
        EXPECT_EQ(Lines, std::vector<std::string>{"crossrun: " + Drive +
                                                  "\\CROSSRUN.TMP: is read-only, left alone"});
    } else {
        EXPECT_TRUE(Lines.empty()) << Run.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(WineDrive, AReadOnlyFile, testing::Values(false, true),
                         [](const auto &Info) {
                             return std::string(Info.param ? "ThroughPhase1" : "EscAtFirstNotice");
                         });

// The test file's reads as the host sees them: each pread64 of it, the bytes asked for and
// those that came, from strace's record (strace -y names each descriptor's file).
struct HostReads {
    long long Asked = 0, Came = 0, InLarge = 0;  // InLarge: what came in requests of 1,000,000 on
    unsigned long Requests = 0;
};

HostReads host_reads(const std::string &Trace)
{
    HostReads Reads;
    std::istringstream In(read_file(Trace));
    std::regex Read(R"(pread64\([0-9]+<[^>]*CROSSRUN\.TMP>, .*, ([0-9]+), [0-9]+\) = ([0-9]+))");
    for (std::string Line; std::getline(In, Line);) {
        std::smatch Parts;
        if (!std::regex_search(Line, Parts, Read))
            continue;
        long long Asked = std::stoll(Parts[1]), Came = std::stoll(Parts[2]);
        ++Reads.Requests;
        Reads.Asked += Asked;
        Reads.Came += Came;
        if (Asked >= 1000000)
            Reads.InLarge += Came;
    }
    return Reads;
}

// A passed run's passes go to the host in requests of a megabyte, and its lines say what they
// are under Wine: read without the system cache as Windows reads them, which the host's page
// cache may answer.
TEST(WineDrive, APassedRunReadsInRequestsOfAMegabyteAndSaysWhatItsPassesAre)
{
    if (!under_wine())
        GTEST_SKIP() << "CROSSRUN_EXE is not set: this case is for the Windows build under Wine";
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace (apt-get install strace)";
    // Wine's own services, started by the first program of a server, would live on under strace
    // and keep it waiting: a program that asks only for the version starts them first.
    {
        ScratchDir Before;
        Crossrun Version({"--version"}, Before.path());
        Version.close_input();
        ASSERT_EQ(exit_code(Version.finish()), 0);
    }
    ScratchDir Dir;
    ScratchDir Record;
    std::string Trace = Record.file("trace");
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Pipe, nullptr,
                 {"strace", "-f", "--seccomp-bpf", "-qq", "-y", "-e", "trace=pread64", "-o", Trace},
                 "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0);
    std::vector<std::string> Lines = crossrun_lines(Run.errors());  // checks the line on Wine
    ASSERT_EQ(Lines.size(), 2u) << Run.errors();
    EXPECT_EQ(Lines[0].rfind("crossrun: tested T:\\CROSSRUN.TMP, on ", 0), 0u) << Lines[0];
    std::smatch Counts;
    ASSERT_TRUE(std::regex_match(Lines[1], Counts,
                                 std::regex("crossrun: verify phase: ([0-9]+) whole passes read "
                                            "without the system cache, as Windows reads them, "
                                            "([0-9]+) counted, ([0-9]+) bytes in those; .*")))
        << Lines[1];
    EXPECT_GE(std::stoul(Counts[1]), 2u);
    EXPECT_EQ(Counts[2], Counts[1]) << "on a local drive every whole pass counts";
    EXPECT_NE(Run.errors().find("\ncrossrun: under Wine the host's page cache may answer these "
                                "reads; the Linux build proves its passes\n"),
              std::string::npos)
        << Run.errors();

    HostReads Reads = host_reads(Trace);
    ASSERT_GE(Reads.Came, 2LL * 7618560) << "strace saw too few reads of the test file";
    double Share = static_cast<double>(Reads.InLarge) / static_cast<double>(Reads.Came);
    std::printf("under Wine: %lu reads of the test file, %lld bytes, %.1f%% of them in requests "
                "of 1,000,000 bytes or more, %.0f bytes a request\n",
                Reads.Requests, Reads.Came, 100 * Share,
                static_cast<double>(Reads.Came) / static_cast<double>(Reads.Requests));
    EXPECT_GE(Share, 0.8);
}

}  // namespace
