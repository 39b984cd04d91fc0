// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A script drives crossrun through pipes: keys in, the exact bytes of every screen out,
// the exit status, and what is left in the directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace screen;

namespace {

const std::string C = test_drive();  // the drive argument, C: unless set otherwise

const std::string Leftover = "an earlier run's leftover";

struct ScriptedRun : Named {
    std::vector<std::string> Args;
    std::string Keys;  // all written at once, then input ends
    std::string Expected;
    int Status;
    bool LeftoverDeleted;  // a CROSSRUN.TMP there before the run is gone after it
};

std::string aborted(const std::string &Shown)
{
    return Shown + Bells + Bells + results(2) + paused();
}

const std::string Path = C + "\\CROSSRUN.TMP";
const std::string Written = up_to_written() + Bells;

// One case a line or two reads best as a table.
// clang-format off
const ScriptedRun Runs[] = {
    {"NoArgument", {}, "", Banner + Usage, 2, false},
    {"TwoArguments", {"C:", "D:"}, "   y ", Banner + Usage, 2, false},
    {"EscAtFirstNotice", {C}, "\x1b", aborted(Banner + FirstNotice + paused()), 2, true},
    {"EndOfInputAtFirstNotice", {C}, "", aborted(Banner + FirstNotice + paused()), 2, true},
    {"EscAtSecondNotice", {C}, " \x1b",
     aborted(Banner + FirstNotice + paused() + second_notice(Path) + paused()), 2, true},
    {"EscAtPhase1", {C}, "  \x1b",
     aborted(Banner + FirstNotice + paused() + second_notice(Path) + paused() + Phase1 + paused()),
     2, true},
    {"EscAtQuestion", {C}, "   \x1b", Written + Question + Bells + results(2) + paused(), 2,
     true},
    {"EndOfInputAtQuestion", {C}, "   ", Written + Question + Bells + results(2) + paused(), 2,
     true},
    // Keys typed ahead end the verify phase at its first key poll, before anything is read.
    {"SpaceAfterYesEndsBeforeAnyRead", {C}, "   y ",
     Written + Question + ManyIO + Experiments + Bells + results(2, EndedEarly) + paused(), 2,
     true},
    {"CapitalYes", {C}, "   Y ",
     Written + Question + ManyIO + Experiments + Bells + results(2, EndedEarly) + paused(), 2,
     true},
    {"EscAfterNoEndsBeforeAnyRead", {C}, "   n\x1b",
     Written + Question + OneIO + Experiments + Bells + results(2, EndedEarly) + paused(), 2,
     true},
    {"CapitalNo", {C}, "   N ",
     Written + Question + OneIO + Experiments + Bells + results(2, EndedEarly) + paused(), 2,
     true},
    {"SpaceAtResults", {C}, "   y  ",
     Written + Question + ManyIO + Experiments + Bells + results(2, EndedEarly) + paused(), 2,
     true},
    {"StrayKeysRingOnceEach", {C}, "xq    yx ",
     Banner + FirstNotice + paused(2) + second_notice(Path) + paused() + Phase1 + paused() +
         InProgress + Bells + Question + Bell + ManyIO + Experiments + Bell + Bells +
         results(2, EndedEarly) + paused(),
     2, true},
    {"EscapeSequenceOnAPipeIsThreeKeys", {C}, "\x1b[A",
     Banner + FirstNotice + paused() + Bells + Bells + results(2) + paused(2), 2, true},
    {"LowerCaseDrive", {"d:"}, " \x1b",
     aborted(Banner + FirstNotice + paused() + second_notice("d:\\CROSSRUN.TMP") + paused()), 2,
     true},
    {"OnlyFirstCharacterCounts", {"E:\\SOME\\DIR"}, " \x1b",
     aborted(Banner + FirstNotice + paused() + second_notice("E:\\CROSSRUN.TMP") + paused()), 2,
     true},
    {"EmptyArgumentCannotCreate", {""}, "   ",
     aborted(Banner + FirstNotice + paused() + second_notice("") + paused() + Phase1 + paused() +
             InProgress),
     2, false},
};
// clang-format on

class Scripted : public testing::TestWithParam<ScriptedRun> {};

TEST_P(Scripted, ShowsEveryScreenAndCleansUp)
{
    const ScriptedRun &Case = GetParam();
    ScratchDir Dir;
    write_file(Dir.test_file(), Leftover);

    Crossrun Run(Case.Args, Dir.path());
    Run.send(Case.Keys);
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(Run.output(), Case.Expected);
    EXPECT_EQ(exit_code(Status), Case.Status);
    if (Case.LeftoverDeleted)
        EXPECT_FALSE(exists(Dir.test_file()));
    else
        EXPECT_EQ(read_file(Dir.test_file()), Leftover);
}

INSTANTIATE_TEST_SUITE_P(Keys, Scripted, testing::ValuesIn(Runs), case_name);

// --help and --version answer and end with status 0: no banner, no screen clear, no file.
TEST(Questions, AreAnsweredWithoutARun)
{
    struct Question {
        const char *Argument;
        std::string Begins;
        const char *Holds;
    };
    for (const Question &Asked :
         {Question{"--help", "Usage: crossrun C:\n", "man crossrun"},
          Question{"--version",
                   "crossrun " CROSSRUN_VERSION "\nCopyright the Crossrun project authors.\n",
                   "0BSD"}}) {
        SCOPED_TRACE(Asked.Argument);
        ScratchDir Dir;
        Crossrun Run({Asked.Argument}, Dir.path());
        int Status = Run.finish();
        EXPECT_EQ(exit_code(Status), 0);
        EXPECT_EQ(Run.output().substr(0, Asked.Begins.size()), Asked.Begins);
        EXPECT_NE(Run.output().find(Asked.Holds), std::string::npos);
        EXPECT_EQ(Run.output().find("PC-Tech"), std::string::npos) << "no banner";
        EXPECT_EQ(Run.output().find('\033'), std::string::npos) << "no screen clear";
        EXPECT_TRUE(std::filesystem::is_empty(Dir.path())) << "nothing made";
    }
}

TEST(Usage, CreatesNothing)
{
    ScratchDir Dir;
    Crossrun Run({}, Dir.path());
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 2);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// Starts a run and answers every prompt up to the verify phase.
void start_verifying(Crossrun &Run, const std::string &Answer = "y")
{
    Run.send("   " + Answer);
    ASSERT_TRUE(Run.wait_for(Experiments));
}

class EndedByOperator : public testing::TestWithParam<const char *> {};

TEST_P(EndedByOperator, AfterPassesIsAPass)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    start_verifying(Run);
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(GetParam());
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(Run.output(),
              Written + Question + ManyIO + Experiments + Bells + results(0) + paused());
    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Key, EndedByOperator, testing::Values(" ", "\x1b"), [](const auto &Info) {
    return std::string(Info.param[0] == ' ' ? "Space" : "Esc");
});

TEST(Verify, EndOfInputDoesNotEndIt)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    start_verifying(Run);
    Run.close_input();
    ASSERT_TRUE(passes_go_on(Run.pid(), 3)) << "the verify phase ended without a key";
    Run.drain(0.1);
    EXPECT_EQ(Run.output().size(), Run.seen()) << "the verify phase ended without a key";
    kill(Run.pid(), SIGTERM);
    Run.finish();
}

// Words changed anywhere are the bit-flip test's; here another program cuts the file short.
struct Damage : Named {
    long long Length;  // what the file is cut to
};

const Damage Damages[] = {
    {"ShortenedToNothing", 0},
    {"ShortenedMidChunk", 5000000},
    {"LastChunkShort", 7618560 - 2},
};

class ChangedByAnotherProcess : public testing::TestWithParam<Damage> {};

TEST_P(ChangedByAnotherProcess, Fails)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    start_verifying(Run, "n");
    ASSERT_TRUE(passes_go_on(Run.pid(), 1));
    ASSERT_EQ(truncate(Dir.test_file().c_str(), GetParam().Length), 0);
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish();

    EXPECT_EQ(Run.output(),
              Written + Question + OneIO + Experiments + Bells + results(1) + paused());
    EXPECT_EQ(exit_code(Status), 1);
    EXPECT_FALSE(exists(Dir.test_file()));
    // Standard error tells where the read came back short, and how much came, or the system's
    // words for a read past the end; a read under way as the file was cut may be the one.
    // When it was seen, and the summary, end the lines; a read that failed with the system's
    // words is looked at again between them.
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    ASSERT_GE(Lines.size(), 4u) << Run.errors();
    EXPECT_TRUE(std::regex_match(Lines[Lines.size() - 3],
                                 std::regex("crossrun: the read error was seen at [-0-9T:+]+")))
        << Run.errors();
    EXPECT_EQ(Lines.back().find("crossrun: verify phase: "), 0u) << Run.errors();
    std::smatch Read;
    ASSERT_TRUE(
        std::regex_match(Lines[0], Read,
                         std::regex("crossrun: .*CROSSRUN\\.TMP: pass [0-9]+, chunk ([0-9]+): "
                                    "[A-Za-z]+ at byte offset ([0-9]+)(: .+| came back "
                                    "short: ([0-9]+) of 31744 bytes)")))
        << Lines[0];
    long long Chunk = std::stoll(Read[1]), Offset = std::stoll(Read[2]);
    if (Read[4].matched) {
        EXPECT_EQ(Offset, (Chunk - 1) * 31744);
        EXPECT_LT(std::stoll(Read[4]), 31744);
    }
    if (Read[4].matched && Offset < GetParam().Length) {
        EXPECT_EQ(std::stoll(Read[4]), GetParam().Length - Offset) << "the bytes up to the cut";
    }
}

// The reader of the output goes away (crossrun C: | tee log, and tee killed): the run goes
// on, ends with its verdict and deletes its file.
TEST(Verify, OutputWhoseReaderHasGoneIsIgnored)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    start_verifying(Run);
    Run.close_output();
    Run.send("x");  // its bell goes nowhere
    ASSERT_TRUE(passes_go_on(Run.pid(), 2)) << "the run must go on";
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// ssh without a terminal, its client gone: input has ended and the output has no reader.
// Nobody can end the run or read its verdict, so it ends as not run and deletes its file.
TEST(Verify, InputEndedAndOutputGoneEndsAsNotRun)
{
    if (keys_from_file())
        GTEST_SKIP() << "keys from a file that may still grow never end: this case is for a pipe";
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    start_verifying(Run);
    ASSERT_TRUE(passes_go_on(Run.pid(), 1));
    Run.close_input();
    Run.close_output();
    int Status = Run.finish(10);

    EXPECT_EQ(exit_code(Status), 2) << "status " << Status;
    EXPECT_FALSE(exists(Dir.test_file()));
}

// A space sent just before the input closes is still the operator's answer.
TEST(Verify, SpaceBeforeInputAndOutputGoIsAPass)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    start_verifying(Run);
    ASSERT_TRUE(passes_go_on(Run.pid(), 1));
    kill(Run.pid(), SIGSTOP);
    Run.send(" ");
    Run.close_input();
    Run.close_output();
    kill(Run.pid(), SIGCONT);
    EXPECT_EQ(exit_code(Run.finish(10)), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Damage, ChangedByAnotherProcess, testing::ValuesIn(Damages), case_name);

TEST(WritePhase, LeftoverIsCutAndRewrittenWithThePattern)
{
    ScratchDir Dir;
    write_file(Dir.test_file(), std::string(9000000, '\xAA'));
    // A keys file at its end is ESC at the question, and the file would go at once: the run
    // waits there on a pipe.
    auto Pipe = keys_from_file() ? std::make_unique<KeysThroughAPipe>() : nullptr;
    Crossrun Run({C}, Dir.path());
    Pipe.reset();
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));

    EXPECT_TRUE(holds_test_pattern(read_file(Dir.test_file())));
    Run.send("\x1b");
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 2);
    EXPECT_FALSE(exists(Dir.test_file()));
}

}  // namespace
