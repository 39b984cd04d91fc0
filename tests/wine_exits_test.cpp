// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun.exe under Wine, ended every way a Windows user can end it: Ctrl-C on its console,
// the terminal that holds its console closed, ESC as Wine's terminal console gives it, keys
// from a pipe that Wine cannot peek, and a file that another program holds so that it cannot
// be deleted. Runs only when CROSSRUN_EXE names the Windows build.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"
#include "wine_screen.h"

using namespace screen;

namespace {

class WineExit : public testing::Test {
  protected:
    void SetUp() override
    {
        if (std::getenv("CROSSRUN_EXE") == nullptr || std::getenv("WINEPREFIX") == nullptr)
            GTEST_SKIP()
                << "CROSSRUN_EXE is not set: this case is for the Windows build under Wine";
    }
    ScratchDir Dir;
    struct termios Settings = fresh_settings();
};

// Takes a run on a terminal through the notices and the question into the verify phase,
// until it has read two passes.
bool into_the_verify_phase(Crossrun &Run, std::size_t *From)
{
    for (const char *Text : {"hit ESC to abort", "which will need 7618560 bytes.",
                             "the test results will still be valid."}) {
        if (!wait_shown(Run, Text, From))
            return false;
        Run.send(" ");
    }
    if (!wait_shown(Run, "SCO XENIX or UNIX.", From))
        return false;
    Run.send("y");
    return wait_shown(Run, "Phase 2 in progress...", From) && passes_go_on(Run.pid(), 2);
}

// True once Path is gone; the file goes as Wine's server closes a killed process's handles.
bool goes(const std::string &Path)
{
    for (int Looks = 0; Looks < 300 && exists(Path); ++Looks)
        usleep(100 * 1000);
    return !exists(Path);
}

// Ctrl-C ends a run as it ends any console program: with STATUS_CONTROL_C_EXIT, never the
// status of "passed", and its file left. Wine hands the Linux side that status's low byte.
TEST_F(WineExit, CtrlCEndsWithTheStatusWindowsGivesIt)
{
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Terminal, &Settings);
    std::size_t From = 0;
    ASSERT_TRUE(into_the_verify_phase(Run, &From));
    Run.send("\x03");
    int Status = Run.finish();
    EXPECT_EQ(exit_code(Status), 0xC000013A & 0xFF) << "wait status " << Status;
    EXPECT_TRUE(exists(Dir.test_file())) << "Ctrl-C leaves the file";
    EXPECT_EQ(shown(Run.output()).find("Crossrun passed."), std::string::npos);
}

// The terminal that holds the run's console closes in the verify phase: Wine ends the program
// with it, at once, and the file goes all the same.
TEST_F(WineExit, TheConsoleClosedTakesTheFileWithIt)
{
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Terminal, &Settings);
    std::size_t From = 0;
    ASSERT_TRUE(into_the_verify_phase(Run, &From));
    ASSERT_TRUE(exists(Dir.test_file()));
    Run.hang_up();
    Run.finish();
    EXPECT_TRUE(goes(Dir.test_file())) << "the file is left after its console closed";
}

// Wine's console on a terminal gives a lone ESC as the key with no character: it is ESC, and
// the run ends as not run at the first notice.
TEST_F(WineExit, EscWithoutItsCharacterIsEsc)
{
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Terminal, &Settings);
    std::size_t From = 0;
    ASSERT_TRUE(wait_shown(Run, "hit ESC to abort", &From));
    Run.send("\x1b");
    ASSERT_TRUE(wait_shown(Run, "Crossrun could not be run.", &From)) << shown(Run.output());
    ASSERT_TRUE(wait_shown(Run, "hit ESC to abort", &From));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 2);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// Wine's console on a terminal is the run's alone, but the terminal stays when it ends: the
// usage text ends at once, as on a console shared with a shell, and asks for no key.
TEST_F(WineExit, UsageOnATerminalEndsAtOnce)
{
    Crossrun Run({}, Dir.path(), Crossrun::Terminal, &Settings);
    std::size_t From = 0;
    ASSERT_TRUE(wait_shown(Run, "where C: is the EIDE hard drive to test.", &From));
    EXPECT_EQ(exit_code(Run.finish()), 2);
    EXPECT_EQ(shown(Run.output()).find("Press a key"), std::string::npos);
}

// Keys from a pipe made on the Linux side, which Wine cannot peek: the run reads them as they
// come, the verify phase goes on between them, and the run ends with the last space.
TEST_F(WineExit, KeysFromAPipeEndTheRun)
{
    KeysThroughAPipe Pipes;
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Pipe);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress...")) << Run.output();
    ASSERT_TRUE(passes_go_on(Run.pid(), 2)) << "the passes stand still while keys are awaited";
    Run.send("  ");
    EXPECT_EQ(exit_code(Run.finish()), 0) << Run.output();
    EXPECT_NE(Run.output().find(Passed), std::string::npos);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// A leftover test file that another program holds open, sharing reading and writing but not
// its delete (an indexer, a backup tool): the run passes on it, and the file it cannot delete
// is named with the reason and what to do.
TEST_F(WineExit, AFileHeldWithoutDeleteSharingIsNamed)
{
    std::string Exe = std::getenv("CROSSRUN_EXE");
    std::string Holder = Exe.substr(0, Exe.rfind('/') + 1) + "tests/wine/hold_file.exe";
    if (!exists(Holder))
        GTEST_SKIP() << "hold_file.exe is missing beside crossrun.exe: " << Holder;
    write_file(Dir.test_file(), std::string(4096, 'x'));
    // Wine's drive Z: is the Linux root.
    std::string WindowsPath = "Z:" + Dir.test_file();
    for (char &Char : WindowsPath)
        if (Char == '/')
            Char = '\\';
    auto Pipes = std::make_unique<KeysThroughAPipe>();  // the holder lets go when its input ends
    Crossrun Hold({WindowsPath}, Dir.path(), Crossrun::Pipe, nullptr, {"wine"}, Holder);
    Pipes.reset();
    ASSERT_TRUE(Hold.wait_for("holding", 120)) << Hold.output();

    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress...")) << Run.output();
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    Run.send("  ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
    EXPECT_TRUE(exists(Dir.test_file()));
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    ASSERT_FALSE(Lines.empty()) << Run.errors();
    const std::string Left = "crossrun: " + test_drive() + "\\CROSSRUN.TMP: left on the disk: ";
    EXPECT_EQ(Lines.back().rfind(Left, 0), 0u) << Lines.back();
    EXPECT_NE(Lines.back().find("another program has the file open"), std::string::npos)
        << Lines.back();
    Hold.close_input();
    EXPECT_EQ(exit_code(Hold.finish()), 0);
}

}  // namespace
