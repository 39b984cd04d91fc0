// An operator at a real terminal (a pseudo-terminal): keys act without Enter, nothing is
// echoed, the screen is cleared, and the terminal is left as it was found.

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

namespace {

struct termios settings_now(const Crossrun &Run)
{
    struct termios Now {};
    tcgetattr(Run.terminal(), &Now);
    return Now;
}

class AtTheTerminal : public testing::Test {
  protected:
    ScratchDir Dir;
    struct termios Before = fresh_settings();

    // Sends Keys and returns what the screen showed in answer: at least Expected bytes if
    // they come within a generous time, and whatever follows them in a short while more.
    std::string answer_to(Crossrun &Run, const std::string &Keys, std::size_t Expected = 1)
    {
        std::size_t From = Run.output().size();
        Run.send(Keys);
        for (int Tries = 0; Tries < 200 && Run.output().size() < From + Expected; ++Tries)
            Run.drain(0.05);
        Run.drain(0.3);
        return Run.output().substr(From);
    }
};

TEST_F(AtTheTerminal, KeysActAtOnceUnechoedAndTheTerminalIsGivenBack)
{
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(Run.wait_for(screen::Prompt));
    EXPECT_EQ(Run.output().rfind("\033[H\033[2J", 0), 0u) << "the banner starts on a clear screen";
    Run.drain(0.3);
    EXPECT_FALSE(same_settings(settings_now(Run), Before)) << "no-echo mode is on";

    EXPECT_EQ(answer_to(Run, "x"), "\a");
    EXPECT_EQ(answer_to(Run, "\x1b[A"), "\a") << "an arrow key is one stray key";
    EXPECT_EQ(answer_to(Run, "\x1bOP"), "\a") << "so is a function key";
    EXPECT_EQ(answer_to(Run, "\x1b[15~"), "\a");
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Testing by writing and reading file C:\\CROSSRUN.TMP"));
    ASSERT_TRUE(Run.wait_for(screen::Prompt));
    Run.send("\x1b");  // a lone ESC is ESC
    ASSERT_TRUE(Run.wait_for("Crossrun could not be run."));
    ASSERT_TRUE(Run.wait_for("abort"));
    Run.send(" ");
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

TEST_F(AtTheTerminal, UsageErrorGivesTheTerminalBack)
{
    Crossrun Run({}, Dir.path(), Crossrun::Terminal, &Before);
    int Status = Run.finish();
    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_NE(Run.output().find("where C: is the EIDE hard drive to test."), std::string::npos);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

TEST_F(AtTheTerminal, WholeRunPasses)
{
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    Run.send("   ");  // typed ahead: the keys wait for their prompts
    ASSERT_TRUE(Run.wait_for("SCO XENIX or UNIX."));
    EXPECT_EQ(answer_to(Run, "y", 7).rfind("\033[H\033[2J", 0), 0u)
        << "the answer is not echoed before the screen clears";
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    Run.drain(1.0);
    EXPECT_EQ(answer_to(Run, "q"), "\a") << "a stray key during the passes";
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Run.wait_for("abort"));
    Run.send(" ");
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

// Printable keys none of which is accepted, and arrow, function and editing keys.
std::pair<std::string, int> stray_burst(std::mt19937 &Random, const std::string &Accepted)
{
    static const char *Sequences[] = {"\x1b[A", "\x1b[B",   "\x1b[1;5C", "\x1bOP",
                                      "\x1bOQ", "\x1b[15~", "\x1b[3~",   "\x1b[200~"};
    std::string Keys;
    int Count = 0;
    for (; Count < 200; ++Count) {
        if (Random() % 4 == 0) {
            Keys += Sequences[Random() % 8];
            continue;
        }
        char Key;
        do
            Key = static_cast<char>(33 + Random() % 94);
        while (Accepted.find(Key) != std::string::npos);
        Keys += Key;
    }
    return {Keys, Count};
}

TEST_F(AtTheTerminal, StrayKeysAndEscapeSequencesAtEveryPromptRingOnceEach)
{
    std::mt19937 Random(20261222);
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    const char *Prompts[] = {"ESC to abort", "ESC to abort", "ESC to abort", "UNIX."};
    const char *Answers[] = {" ", " ", " ", "y"};
    for (int Prompt = 0; Prompt < 4; ++Prompt) {
        ASSERT_TRUE(Run.wait_for(Prompts[Prompt]));
        auto [Keys, Count] = stray_burst(Random, Prompt == 3 ? "NYny" : "");
        std::string Shown = answer_to(Run, Keys, static_cast<std::size_t>(Count));
        EXPECT_EQ(Shown, std::string(static_cast<std::size_t>(Count), '\a')) << "prompt " << Prompt;
        Run.send(Answers[Prompt]);
    }
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    auto [Keys, Count] = stray_burst(Random, "");
    EXPECT_EQ(answer_to(Run, Keys, static_cast<std::size_t>(Count)),
              std::string(static_cast<std::size_t>(Count), '\a'))
        << "during the verify phase";
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
    EXPECT_EQ(answer_to(Run, "\x1b[A\x1b[D", 2), "\a\a");
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

TEST_F(AtTheTerminal, SignalTheShellIgnoresStaysIgnored)
{
    const std::vector<std::string> IgnoringInt = {"sh", "-c", "trap '' INT; exec \"$0\" \"$@\""};
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before, IgnoringInt);
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    kill(Run.pid(), SIGINT);
    Run.drain(0.3);
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

TEST_F(AtTheTerminal, CtrlCDuringVerifyEndsTheRunAndGivesTheTerminalBack)
{
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    Run.drain(0.3);
    Run.send("\x03");
    int Status = Run.finish();

    ASSERT_TRUE(WIFSIGNALED(Status));
    EXPECT_EQ(WTERMSIG(Status), SIGINT);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
    EXPECT_TRUE(exists(Dir.test_file()))
        << "a broken-off run leaves its file, as any program would";
}

}  // namespace
