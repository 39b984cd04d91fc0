// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun.exe on a console: under Wine, started from a terminal, it gets a console that
// Wine draws on that terminal. The heading glyphs must show as shade and block characters,
// keys must act at once, and lines on standard error kept in a file apart from the console go
// out with the verdict. Runs only when CROSSRUN_EXE names the Windows build.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "wine_screen.h"

namespace {

TEST(WineConsole, GlyphsShowAndKeysActAtOnce)
{
    if (std::getenv("CROSSRUN_EXE") == nullptr)
        GTEST_SKIP() << "CROSSRUN_EXE is not set: this case is for the Windows build under Wine";
    ScratchDir Dir;
    struct termios Settings = fresh_settings();
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Terminal, &Settings);
    std::size_t From = 0;
    ASSERT_TRUE(wait_shown(
        Run, "\u2591\u2592\u2593\u2588 Crossrun " CROSSRUN_VERSION " \u2588\u2593\u2592\u2591",
        &From));
    ASSERT_TRUE(wait_shown(Run, "hit ESC to abort", &From));
    Run.send(" ");
    ASSERT_TRUE(wait_shown(Run, "which will need 7618560 bytes.", &From));
    Run.send(" ");
    ASSERT_TRUE(
        wait_shown(Run, "\u2591\u2592\u2593\u2588 PHASE 1 \u2588\u2593\u2592\u2591", &From));
    Run.send("x ");  // a stray key first: it must not act
    ASSERT_TRUE(wait_shown(Run, "SCO XENIX or UNIX.", &From));
    Run.send("\x1b[Ay");  // an arrow key is one stray key, not an answer
    ASSERT_TRUE(wait_shown(Run, "- Scan a document with your scanner.", &From));
    ASSERT_TRUE(wait_shown(Run, "Phase 2 in progress...", &From));
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    EXPECT_TRUE(exists(Dir.test_file()));
    Run.send(" ");
    ASSERT_TRUE(wait_shown(Run, "Crossrun passed.  No flaws found.", &From));
    ASSERT_TRUE(wait_shown(Run, "hit ESC to abort", &From));
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// Standard error in a file of its own, the screen a console: the lines of a failed run are in
// the file while the results screen still waits for its key, so that a run ended there keeps
// them; the screen itself is the same.
TEST(WineConsole, LinesInAFileApartGoOutWithTheVerdict)
{
    if (std::getenv("CROSSRUN_EXE") == nullptr)
        GTEST_SKIP() << "CROSSRUN_EXE is not set: this case is for the Windows build under Wine";
    ScratchDir Dir;
    struct termios Settings = fresh_settings();
    Crossrun Run({test_drive()}, Dir.path(), Crossrun::Terminal, &Settings, {}, "",
                 Crossrun::Captured);
    std::size_t From = 0;
    ASSERT_TRUE(wait_shown(Run, "hit ESC to abort", &From));
    Run.send(" ");
    ASSERT_TRUE(wait_shown(Run, "which will need 7618560 bytes.", &From));
    Run.send(" ");
    ASSERT_TRUE(wait_shown(Run, "the test results will still be valid.", &From));
    Run.send(" ");
    ASSERT_TRUE(wait_shown(Run, "SCO XENIX or UNIX.", &From));
    Run.send("y");
    ASSERT_TRUE(wait_shown(Run, "Phase 2 in progress...", &From));
    ASSERT_TRUE(passes_go_on(Run.pid(), 1));
    // One bit of chunk 3 changed beneath the run.
    int Fd = open(Dir.test_file().c_str(), O_RDWR);
    ASSERT_GE(Fd, 0);
    unsigned char Byte = 0;
    ASSERT_EQ(pread(Fd, &Byte, 1, 2 * 31744 + 10), 1);
    Byte ^= 0x10;
    ASSERT_EQ(pwrite(Fd, &Byte, 1, 2 * 31744 + 10), 1);
    close(Fd);
    ASSERT_TRUE(wait_shown(Run, "Crossrun failed.", &From));
    ASSERT_TRUE(wait_shown(Run, "hit ESC to abort", &From));
    std::vector<std::string> Early = crossrun_lines(Run.errors());
    ASSERT_FALSE(Early.empty()) << "nothing in the file while the results screen waits";
    EXPECT_NE(Early[0].find(": first flaw in pass "), std::string::npos) << Early[0];
    EXPECT_EQ(Early.back().rfind("crossrun: verify phase: ", 0), 0u) << Early.back();
    Run.send(" ");
    EXPECT_EQ(exit_code(Run.finish()), 1);
    EXPECT_EQ(crossrun_lines(Run.errors()), Early) << "no line comes after the results screen";
}

}  // namespace
