// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Checks of a run on a pseudo-terminal that more than one test file makes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

inline struct termios settings_now(const Crossrun &Run)
{
    struct termios Now {};
    tcgetattr(Run.terminal(), &Now);
    return Now;
}

// Sends Signal to Run, which holds the terminal in its own settings, and checks that the run
// ends by that signal and leaves the terminal as Before.
inline void expect_ended_by(Crossrun &Run, int Signal, const struct termios &Before)
{
    EXPECT_FALSE(same_settings(settings_now(Run), Before))
        << "keys are read one at a time, unechoed";
    kill(Run.pid(), Signal);
    int Status = Run.finish(60);

    ASSERT_TRUE(WIFSIGNALED(Status)) << "status " << Status;
    EXPECT_EQ(WTERMSIG(Status), Signal);
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

// Where a run is taken before something is done to it: its first prompt, the writing of phase
// 1, or the verify phase.
enum class Stage { Prompt, Writing, Verifying };

// Takes Run from its start to When, and a moment past it; false if it does not get there.
inline bool drive_to(Crossrun &Run, Stage When)
{
    if (!Run.wait_for(screen::Prompt))
        return false;
    if (When == Stage::Writing) {
        Run.send("   ");
        if (!Run.wait_for("Please stand by..."))
            return false;
    } else if (When == Stage::Verifying) {
        Run.send("   n");
        if (!Run.wait_for("Phase 2 in progress..."))
            return false;
    }
    Run.drain(0.2);
    return true;
}
