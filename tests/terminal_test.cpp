// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// An operator at a real terminal (a pseudo-terminal): keys act without Enter, nothing is
// echoed, the screen is cleared, and the terminal is left as it was found.

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"
#include "terminal_checks.h"

namespace {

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
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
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

// SIGINT ignored by the shell, and SIGHUP under nohup: the run goes on to its verdict.
TEST_F(AtTheTerminal, SignalTheShellIgnoresStaysIgnored)
{
    for (int Signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(Signal));
        ScratchDir Here;
        std::string Trap = std::string("trap '' ") + sigabbrev_np(Signal) + "; exec \"$0\" \"$@\"";
        Crossrun Run({"C:"}, Here.path(), Crossrun::Terminal, &Before, {"sh", "-c", Trap});
        Run.send("   n");
        ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
        kill(Run.pid(), Signal);
        Run.drain(0.3);
        Run.send(" ");
        ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
        Run.send(" ");
        EXPECT_EQ(exit_code(Run.finish()), 0);
        EXPECT_TRUE(same_settings(settings_now(Run), Before));
    }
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

// ---------------------------------------------------------------- every ending signal

namespace {

struct EndingSignal {
    int Signal;
    bool AtAPrompt;  // else during the verify phase
};

std::string ending_signal_name(const EndingSignal &Case)
{
    const char *Abbreviation = sigabbrev_np(Case.Signal);
    std::string Name =
        Abbreviation != nullptr ? Abbreviation : "RTMIN" + std::to_string(Case.Signal - SIGRTMIN);
    return Name + (Case.AtAPrompt ? "AtAPrompt" : "DuringVerify");
}

void PrintTo(const EndingSignal &Case, std::ostream *Out)
{
    *Out << ending_signal_name(Case);
}

// The signals whose default action ends a process, beyond those tried at every stage on
// faultfs (INT, TERM, HUP, QUIT, PIPE).
std::vector<EndingSignal> ending_signals()
{
    std::vector<EndingSignal> Cases;
    for (int Signal :
         {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS, SIGABRT, SIGTRAP, SIGSEGV,
          SIGBUS, SIGFPE, SIGILL, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX})
        for (bool AtAPrompt : {true, false})
            Cases.push_back({Signal, AtAPrompt});
    return Cases;
}

class EndedBy : public testing::TestWithParam<EndingSignal> {};

TEST_P(EndedBy, TheSignalGivesTheTerminalBackAndEndsTheRunAsItWould)
{
    ScratchDir Dir;
    struct termios Before = fresh_settings();
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(drive_to(Run, GetParam().AtAPrompt ? Stage::Prompt : Stage::Verifying));
    expect_ended_by(Run, GetParam().Signal, Before);
}

INSTANTIATE_TEST_SUITE_P(Signal, EndedBy, testing::ValuesIn(ending_signals()),
                         [](const auto &Info) { return ending_signal_name(Info.param); });

// ---------------------------------------------------------------- keys of real terminals

// Reads a terminfo string as infocmp writes it: \E, ^X, \\, \, and other escapes, octal.
std::string terminfo_bytes(const std::string &Text)
{
    std::string Bytes;
    for (std::size_t At = 0; At < Text.size(); ++At) {
        char Ch = Text[At];
        if (Ch == '^' && At + 1 < Text.size()) {
            char Next = Text[++At];
            Bytes += Next == '?' ? '\x7f' : static_cast<char>(Next & 0x1f);
        } else if (Ch == '\\' && At + 1 < Text.size()) {
            char Next = Text[++At];
            if (Next == 'E' || Next == 'e')
                Bytes += '\x1b';
            else if (Next >= '0' && Next <= '7') {
                int Value = 0;
                for (int Digits = 0;
                     Digits < 3 && At < Text.size() && Text[At] >= '0' && Text[At] <= '7'; ++Digits)
                    Value = Value * 8 + (Text[At++] - '0');
                --At;
                Bytes += static_cast<char>(Value == 0 ? 0x80 : Value);
            } else
                Bytes += Next == 'n'   ? '\n'
                         : Next == 'r' ? '\r'
                         : Next == 't' ? '\t'
                         : Next == 's' ? ' '
                         : Next == 'l' ? '\n'
                         : Next == 'b' ? '\b'
                         : Next == 'f' ? '\f'
                                       : Next;
        } else {
            Bytes += Ch;
        }
    }
    return Bytes;
}

// Every key sequence the terminfo database lists for common terminals, each once. Keys that
// are a terminal's signal character (Ctrl-Z as the Linux console's suspend key) are left out.
std::vector<std::string> terminal_keys(std::vector<std::string> *Missing)
{
    std::set<std::string> Keys;
    for (const char *Term : {"xterm", "rxvt", "linux", "screen", "tmux", "vt100", "vt220"}) {
        std::string Command = std::string("infocmp -1 -x ") + Term + " 2>/dev/null";
        FILE *Pipe = popen(Command.c_str(), "r");
        std::string Text;
        char Chunk[4096];
        std::size_t Got;
        while (Pipe != nullptr && (Got = std::fread(Chunk, 1, sizeof Chunk, Pipe)) > 0)
            Text.append(Chunk, Got);
        if (Pipe == nullptr || pclose(Pipe) != 0 || Text.empty()) {
            Missing->push_back(Term);
            continue;
        }
        std::istringstream Lines(Text);
        std::string Line;
        while (std::getline(Lines, Line)) {
            std::size_t Start = Line.find_first_not_of(" \t");
            std::size_t Equals = Line.find('=');
            if (Start == std::string::npos || Line[Start] != 'k' || Equals == std::string::npos)
                continue;
            std::string Value = Line.substr(Equals + 1);
            if (!Value.empty() && Value.back() == ',')
                Value.pop_back();
            std::string Bytes = terminfo_bytes(Value);
            if (Bytes.empty() || Bytes == "\x03" || Bytes == "\x1a" || Bytes == "\x1c")
                continue;
            Keys.insert(Bytes);
        }
    }
    return {Keys.begin(), Keys.end()};
}

// Alt with a key, as most terminals send it: ESC and the key's bytes.
std::vector<std::string> alt_keys()
{
    std::vector<std::string> Keys;
    for (char Key = 'a'; Key <= 'z'; ++Key)
        Keys.push_back(std::string("\x1b") + Key);
    for (const char *Key : {"Y", "N", " ", "\t", "0", ".", "\x1b", "\x1b[A", "\x1bOP", "[", "O"})
        Keys.push_back(std::string("\x1b") + Key);
    return Keys;
}

class AtTheTerminalKeys : public AtTheTerminal {
  protected:
    // Sends each key alone, waiting for its bell; true if every key rang exactly once.
    ::testing::AssertionResult each_rings_once(Crossrun &Run, const std::vector<std::string> &Keys)
    {
        std::size_t From = Run.output().size();
        for (const std::string &Key : Keys) {
            Run.send(Key);
            if (!Run.wait_for(screen::Bell, 30))
                break;
        }
        Run.drain(0.5);
        std::string Shown = Run.output().substr(From);
        if (Shown == std::string(Keys.size(), '\a'))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << Keys.size() << " keys, answered with " << testing::PrintToString(Shown);
    }
};

TEST_F(AtTheTerminalKeys, EveryTerminfoKeyAndAltKeyIsOneStrayKeyAtAPromptAndInTheVerifyPhase)
{
    std::vector<std::string> Missing;
    std::vector<std::string> Keys = terminal_keys(&Missing);
    if (Keys.empty())
        GTEST_SKIP() << "no terminfo database here (infocmp, ncurses-base, ncurses-term)";
    for (const std::string &Term : Missing)
        std::cout << "no terminfo entry for " << Term << " here\n";
    std::vector<std::string> Alt = alt_keys();

    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(Run.wait_for(screen::Prompt));
    Run.drain(0.2);
    EXPECT_TRUE(each_rings_once(Run, Keys)) << "at the first notice";
    EXPECT_TRUE(each_rings_once(Run, Alt)) << "at the first notice";
    Run.send("  ");
    ASSERT_TRUE(Run.wait_for(screen::Prompt));
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("SCO XENIX or UNIX."));
    Run.drain(0.2);
    EXPECT_TRUE(each_rings_once(Run, Alt)) << "at the question: Alt+Y and Alt+N are no answer";
    Run.send("y");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    Run.drain(0.2);
    EXPECT_TRUE(each_rings_once(Run, Keys)) << "in the verify phase";
    EXPECT_TRUE(each_rings_once(Run, Alt)) << "in the verify phase: Alt+space is no space";
    EXPECT_TRUE(exists(Dir.test_file())) << "the verify phase goes on";
    Run.send("\x1b");  // a lone ESC still ends it
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
}

// A terminal that reports the mouse (left on by an earlier program) or answers a query sends
// sequences that carry bytes of their own, a space among them: each is one stray key.
TEST_F(AtTheTerminalKeys, MouseReportsAndStringSequencesAreOneStrayKeyEach)
{
    const std::vector<std::string> Sequences = {
        "\x1b[M !!",                       // a click of the first button, top left
        "\x1b[M#!!",                       // its release
        "\x1b[M 5(",                       // a click further in
        "\x1bP1$r0m\x1b\\",                // a device control string, ended by ST
        "\x1b]11;rgb:0000/0000/0000\x07",  // an operating system command, ended by BEL
        "\x1b]0; a title \x1b\\",          // ... and by ST, with spaces in it
        "\x1b_an application command\x1b\\",
        "\x1b^a privacy message\x1b\\",
    };
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(Run.wait_for(screen::Prompt));
    EXPECT_TRUE(each_rings_once(Run, Sequences)) << "at the first notice";
    Run.send("   y");
    // The line's own newline is the last thing written before the passes start.
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress...\r\n"));
    EXPECT_TRUE(each_rings_once(Run, Sequences)) << "in the verify phase";
    EXPECT_TRUE(passes_go_on(Run.pid(), 2)) << "the verify phase goes on";
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
}

// A terminal's report of a mode (DECRPM, ESC [ ? 2026 ; 2 $ y) carries a '$' before its
// final byte, where rxvt's shifted keys end (ESC [ 2 $): at the question each is one stray
// key, and the report's 'y' answers nothing. Two shifted keys at once are two keys.
TEST_F(AtTheTerminalKeys, ReportsWithADollarAreOneStrayKeyAtTheQuestion)
{
    const std::vector<std::string> Reports = {
        "\x1b[?2026;2$y",  // synchronized output: reset
        "\x1b[?1;1$y",     // cursor keys mode: set
        "\x1b[4;2$y",      // insert mode, an ANSI mode: reset
        "\x1b[2$",         // rxvt: Shift+Insert
        "\x1b[8$",         // rxvt: Shift+End
    };
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for("SCO XENIX or UNIX."));
    Run.drain(0.2);
    EXPECT_TRUE(each_rings_once(Run, Reports)) << "at the question";
    EXPECT_EQ(answer_to(Run, "\x1b[2$\x1b[3$", 2), "\a\a");
    Run.send("n");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    EXPECT_EQ(Run.output().find("- Format a floppy."), std::string::npos)
        << "the question was answered n, not y";
    ASSERT_TRUE(passes_go_on(Run.pid(), 2)) << "a space before the first whole pass would not pass";
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
}

// Ctrl-S and Ctrl-Q are keys like any other: they ring, and nothing stops the output, so a
// stray key's bell never holds up the passes.
TEST_F(AtTheTerminal, FlowControlKeysAreStrayKeysAndNeverStopThePasses)
{
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before);
    ASSERT_TRUE(Run.wait_for(screen::Prompt));
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    EXPECT_EQ(answer_to(Run, "\x13"), "\a") << "Ctrl-S";
    EXPECT_EQ(answer_to(Run, "x"), "\a") << "a stray key after Ctrl-S";
    EXPECT_TRUE(passes_go_on(Run.pid(), 3)) << "the passes go on";
    EXPECT_EQ(answer_to(Run, "\x11"), "\a") << "Ctrl-Q";
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Crossrun passed.  No flaws found."));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
    EXPECT_TRUE(same_settings(settings_now(Run), Before)) << "flow control is the operator's again";
}

// ---------------------------------------------------------------- a terminal that cannot clear

struct TermSetting : Named {
    std::vector<std::string> Wrapper;
    bool Clears;
};

const TermSetting TermSettings[] = {
    {"Dumb", {"env", "TERM=dumb"}, false},
    {"Unset", {"env", "-u", "TERM"}, false},
    {"Empty", {"env", "TERM="}, false},
    {"Xterm", {"env", "TERM=xterm"}, true},
};

class WithTerm : public testing::TestWithParam<TermSetting> {};

TEST_P(WithTerm, TheScreenIsClearedOnlyWhereTheTerminalCan)
{
    ScratchDir Dir;
    struct termios Before = fresh_settings();
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before, GetParam().Wrapper);
    Run.send("\x1b");
    ASSERT_TRUE(Run.wait_for("Crossrun could not be run."));
    ASSERT_TRUE(Run.wait_for("ESC to abort"));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 2);
    bool Cleared = Run.output().find("\033[H\033[2J") != std::string::npos;
    EXPECT_EQ(Cleared, GetParam().Clears);
    EXPECT_NE(Run.output().find("Crossrun " CROSSRUN_VERSION), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Term, WithTerm, testing::ValuesIn(TermSettings), case_name);

}  // namespace
