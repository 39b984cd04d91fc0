// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The runner that makes the kernel answer as Linux 5.10 does: under it a call newer than that
// kernel is refused as a kernel without it refuses it, and an older one is still made.

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// What the probe printed, run under Runner where one is given.
std::string probe(const std::string &Runner)
{
    std::string Command = (Runner.empty() ? "" : "'" + Runner + "' ") + "'" KERNEL_CALLS "'";
    std::string Output;
    FILE *Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr)
        return Output;
    char Buffer[256];
    while (std::fgets(Buffer, sizeof Buffer, Pipe) != nullptr)
        Output += Buffer;
    pclose(Pipe);
    return Output;
}

TEST(OlderKernel, RefusesCachestatAndLeavesTheCallsOfLinux510)
{
    EXPECT_EQ(probe(OLDER_KERNEL_RUNNER), "cachestat: ENOSYS\nprocess_madvise: EBADF\n");
    // This kernel's own answers, to show that the refusal is the runner's where it has the call.
    std::string Here = probe("");
    if (Here.find("cachestat: ENOSYS") != std::string::npos)
        GTEST_SKIP() << "this kernel has no cachestat itself (Linux before 6.5)";
    EXPECT_EQ(Here, "cachestat: EBADF\nprocess_madvise: EBADF\n");
}

}  // namespace
