// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun as PID 1 of its own PID namespace, as in a container started without an init:
// the kernel drops a signal that the run sends itself at its default action, so a run ended
// by a signal must still end, with the terminal given back.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "terminal_checks.h"

namespace {

// unshare runs the program as PID 1 of a new namespace; root needs no user namespace.
std::vector<std::string> as_pid_one()
{
    if (geteuid() == 0)
        return {"unshare", "--fork", "--pid", "--kill-child"};
    return {"unshare", "--map-root-user", "--fork", "--pid", "--kill-child"};
}

// The process that unshare started, the namespace's PID 1; -1 if none shows within 10 s.
pid_t pid_one_under(pid_t Unshare)
{
    std::string Children =
        "/proc/" + std::to_string(Unshare) + "/task/" + std::to_string(Unshare) + "/children";
    for (int Tries = 0; Tries < 500; ++Tries) {
        std::ifstream In(Children);
        long Pid = 0;
        if (In >> Pid && Pid > 0)
            return static_cast<pid_t>(Pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

class AsPidOne : public testing::Test {
  protected:
    void SetUp() override
    {
        std::string Check;
        for (const std::string &Word : as_pid_one())
            Check += Word + " ";
        if (std::system((Check + "true >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP()
                << "unshare cannot make a PID namespace here: run as root, or allow "
                   "unprivileged user namespaces (util-linux's unshare; a chroot refuses them)";
    }

    ScratchDir Dir;
};

// docker stop: SIGTERM, with input from a pipe.
TEST_F(AsPidOne, SigtermEndsTheRun)
{
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, as_pid_one());
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    pid_t One = pid_one_under(Run.pid());
    ASSERT_GT(One, 0);
    kill(One, SIGTERM);
    int Status = Run.finish(20);

    EXPECT_TRUE(exit_code(Status) == 128 + SIGTERM ||
                (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGTERM))
        << "status " << Status;
    EXPECT_TRUE(exists(Dir.test_file())) << "a run ended by a signal leaves its file";
}

// docker run -it, then Ctrl-C: the run ends and the terminal is as it was.
TEST_F(AsPidOne, CtrlCEndsTheRunAndGivesTheTerminalBack)
{
    struct termios Before = fresh_settings();
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Terminal, &Before, as_pid_one());
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for("Phase 2 in progress..."));
    Run.drain(0.3);
    Run.send("\x03");
    int Status = Run.finish(20);

    EXPECT_TRUE(exit_code(Status) == 128 + SIGINT ||
                (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGINT))
        << "status " << Status;
    EXPECT_TRUE(same_settings(settings_now(Run), Before));
}

}  // namespace
