// Every pass of the verify phase must read the disk itself, not the page cache.

#include <signal.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <linux/magic.h>

#include "harness.h"
#include "screens.h"

namespace {

std::map<std::string, long long> process_io(pid_t Pid)
{
    std::map<std::string, long long> Fields;
    std::ifstream In("/proc/" + std::to_string(Pid) + "/io");
    std::string Key;
    long long Value;
    while (In >> Key >> Value)
        Fields[Key.substr(0, Key.size() - 1)] = Value;
    return Fields;
}

bool can_drop_cache(const std::string &Dir)
{
    struct statfs Fs;
    return statfs(Dir.c_str(), &Fs) == 0 && Fs.f_type != TMPFS_MAGIC && Fs.f_type != RAMFS_MAGIC;
}

TEST(PageCache, EveryPassReadsTheDevice)
{
    if (process_io(getpid()).count("read_bytes") == 0)
        GTEST_SKIP() << "/proc/<pid>/io is missing here, so device reads cannot be counted";
    std::string Parent = can_drop_cache(testing::TempDir()) ? testing::TempDir() : BUILD_DIR;
    if (!can_drop_cache(Parent))
        GTEST_SKIP() << "no directory here on a file system that can drop its cache";

    ScratchDir Dir(Parent);
    Crossrun Run({"C:"}, Dir.path());
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(screen::Experiments));
    Run.drain(0.5);  // past the first pass, which follows the write phase
    auto Before = process_io(Run.pid());
    Run.drain(1.5);
    auto After = process_io(Run.pid());
    Run.send(" ");
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 0);

    const double FileBytes = 7618560;
    double Passes = static_cast<double>(After["rchar"] - Before["rchar"]) / FileBytes;
    double DevicePerPass = static_cast<double>(After["read_bytes"] - Before["read_bytes"]) / Passes;
    ASSERT_GE(Passes, 2.0) << "too few passes to tell";
    EXPECT_GE(DevicePerPass, 0.98 * FileBytes)
        << "passes were served from memory: " << DevicePerPass << " device bytes a pass";
}

}  // namespace
