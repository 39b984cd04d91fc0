// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Two runs in one directory: while one run holds the test file, another neither cuts,
// writes nor deletes it and ends as not run; the live run goes on and passes. A run that
// was killed holds nothing: the next run reuses its leftover.

#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace screen;

namespace {

const std::string C = test_drive();

struct Identity {
    dev_t Device;
    ino_t Inode;
    long long Size;
    bool operator==(const Identity &) const = default;
};

Identity identity(const std::string &Path)
{
    struct stat Status {};
    lstat(Path.c_str(), &Status);
    return {Status.st_dev, Status.st_ino, static_cast<long long>(Status.st_size)};
}

struct SecondRun : Named {
    std::string Keys;
    std::string Expected;
};

const std::string Path = C + "\\CROSSRUN.TMP";

// clang-format off
const SecondRun SecondRuns[] = {
    {"ThroughPhase1", "   y ", up_to_written() + Bells + Bells + results(2) + paused(1)},
    {"EscAtFirstNotice", "\x1b",
     Banner + FirstNotice + paused() + Bells + Bells + results(2) + paused()},
};
// clang-format on

class WhileARunHoldsTheFile : public testing::TestWithParam<SecondRun> {};

TEST_P(WhileARunHoldsTheFile, ASecondRunIsNotRunAndTheLiveRunPasses)
{
    ScratchDir Dir;
    struct termios Settings = fresh_settings();
    Crossrun Live({C}, Dir.path(), Crossrun::Terminal, &Settings);
    Live.send("   y");
    ASSERT_TRUE(Live.wait_for("Phase 2 in progress..."));
    ASSERT_TRUE(passes_go_on(Live.pid(), 2));
    Identity Before = identity(Dir.test_file());
    ASSERT_EQ(Before.Size, 7618560);

    Crossrun Second({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Second.send(GetParam().Keys);
    Second.close_input();
    int Status = Second.finish();

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Second.output(), GetParam().Expected);
    EXPECT_EQ(identity(Dir.test_file()), Before);
    EXPECT_TRUE(holds_test_pattern(read_file(Dir.test_file())));
    // A run that got to its file says whose it is; Windows says it in its own words.
    std::vector<std::string> Lines = crossrun_lines(Second.errors());
    if (GetParam().Keys == "\x1b") {
        EXPECT_TRUE(Lines.empty()) << Second.errors();
    } else {
        ASSERT_EQ(Lines.size(), 1u) << Second.errors();
        EXPECT_TRUE(
            std::regex_match(Lines[0], std::regex("crossrun: .*CROSSRUN\\.TMP: (is another "
                                                  "run's: a live run holds it|CreateFile: .+)")))
            << Lines[0];
    }

    ASSERT_TRUE(
        passes_go_on(Live.pid(), 2));  // more passes over the file the second run left alone
    Live.send(" ");
    ASSERT_TRUE(Live.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Live.wait_for("ESC to abort"));
    Live.send(" ");
    EXPECT_EQ(exit_code(Live.finish()), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Second, WhileARunHoldsTheFile, testing::ValuesIn(SecondRuns), case_name);

class AfterAKilledRun : public testing::TestWithParam<SecondRun> {};

TEST_P(AfterAKilledRun, TheLeftoverIsReusedOrDeleted)
{
    ScratchDir Dir;
    {
        // The Windows build marks its file for deleting on its own handle from the verify
        // phase on, so a run killed there takes it along: there it is killed at the
        // question, its file whole, its keys through a pipe that keeps it waiting.
        auto Pipe = under_wine() ? std::make_unique<KeysThroughAPipe>() : nullptr;
        Crossrun Killed({C}, Dir.path());
        Pipe.reset();
        if (under_wine()) {
            Killed.send("   ");
            ASSERT_TRUE(Killed.wait_for(Question));
        } else {
            Killed.send("   y");
            ASSERT_TRUE(Killed.wait_for(Experiments));
        }
        kill(Killed.pid(), SIGKILL);
        Killed.finish();
    }
    ASSERT_EQ(file_size(Dir.test_file()), 7618560) << "a killed run leaves its file";

    Crossrun Next({C}, Dir.path());
    Next.send(GetParam().Keys);
    Next.close_input();
    int Status = Next.finish();

    // Keys typed ahead end the verify phase before its first pass: not run, whatever the file.
    bool Aborted = GetParam().Keys == "\x1b";
    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Next.output(), Aborted ? GetParam().Expected
                                     : up_to_written() + Bells + Question + ManyIO + Experiments +
                                           Bells + results(2, EndedEarly) + paused());
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Next, AfterAKilledRun, testing::ValuesIn(SecondRuns), case_name);

}  // namespace
