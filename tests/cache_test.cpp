// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Every pass of the verify phase must read the disk itself, not the page cache, whatever
// else holds the file; and only data that really arrived may pass the check.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace screen;

namespace {

const double FileBytes = 7618560;

enum class Other { Nothing, Maps, Reads };

struct Holding : Named {
    Other Else;
};

// Starts a run on Dir up to its verify phase, with the file held by another process from
// before the first pass on, as Case says.
std::unique_ptr<FileHolder> held_from_the_start(Crossrun &Run, const ScratchDir &Dir, Other Else)
{
    Run.send("   ");
    EXPECT_TRUE(Run.wait_for(Question));
    std::unique_ptr<FileHolder> Holder;
    if (Else != Other::Nothing) {
        Holder = std::make_unique<FileHolder>(
            Dir.test_file(), Else == Other::Maps ? FileHolder::Maps : FileHolder::Reads);
        EXPECT_TRUE(Holder->holding()) << "the other process could not hold the file";
    }
    Run.send("y");
    EXPECT_TRUE(Run.wait_for(Experiments));
    return Holder;
}

const Holding Holdings[] = {
    {"NothingElse", Other::Nothing},
    {"AnotherProcessMapsIt", Other::Maps},
    {"AnotherProcessReadsIt", Other::Reads},
};

class EveryPass : public testing::TestWithParam<Holding> {};

TEST_P(EveryPass, ReadsTheDevice)
{
    std::string Parent = disk_directory();
    if (Parent.empty())
        GTEST_SKIP() << "no /proc/<pid>/io (a kernel with task I/O accounting), or no directory on "
                        "a disk file system here (/var/tmp or the build tree)";
    ScratchDir Dir(Parent);
    Crossrun Run({"C:"}, Dir.path());
    auto Holder = held_from_the_start(Run, Dir, GetParam().Else);

    // Past the first pass, which may come from memory; then the passes of ten seconds are
    // counted, at least five and at most forty.
    IoCounters Before = after_passes(Run.pid(), process_io(Run.pid()), 1.5);
    IoCounters After = passes_for_a_while(Run.pid(), Before, 5, 40);
    ASSERT_FALSE(Before.empty() || After.empty()) << "the passes did not go on";
    Run.send(" ");
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 0);

    double Passes = static_cast<double>(After["rchar"] - Before["rchar"]) / FileBytes;
    double DevicePerPass = static_cast<double>(After["read_bytes"] - Before["read_bytes"]) / Passes;
    // A reader that goes on may serve a pass now and then before the run sees it and reads
    // past the cache again.
    double AtLeast = GetParam().Else == Other::Reads ? 0.95 : 0.98;
    std::cout << GetParam().Name << ": the device read " << DevicePerPass / FileBytes
              << " of the file a pass\n";
    EXPECT_GE(DevicePerPass, AtLeast * FileBytes)
        << "passes were served from memory: " << DevicePerPass << " device bytes a pass";
}

INSTANTIATE_TEST_SUITE_P(Holder, EveryPass, testing::ValuesIn(Holdings), case_name);

// ---------------------------------------------------------------- transfers that never land

struct LostTransfer : Named {
    const char *Keep;  // what each lost read delivers: none, or the first half
    Other Else;        // with another process mapping the file, passes are read direct
};

const LostTransfer LostTransfers[] = {
    {"NothingArrives", "none", Other::Nothing},
    {"HalfArrives", "half", Other::Nothing},
    {"NothingArrivesReadingDirect", "none", Other::Maps},
    {"HalfArrivesReadingDirect", "half", Other::Maps},
};

// The wrapper that runs crossrun with lost_reads preloaded, set as Settings say; under a
// sanitizer build the preloaded library comes first and leaks are not looked for.
std::vector<std::string> with_lost_reads(const std::vector<std::string> &Settings)
{
    std::vector<std::string> Wrapper = {"env", std::string("LD_PRELOAD=") + LOST_READS_LIBRARY,
                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    Wrapper.insert(Wrapper.end(), Settings.begin(), Settings.end());
    return Wrapper;
}

class ReadReportingSuccess : public testing::TestWithParam<LostTransfer> {};

// Every chunk holds the same words, so a transfer that leaves the buffer as the previous
// read left it would pass unless the buffer is spoilt before each read.
TEST_P(ReadReportingSuccess, ButNotLandingFails)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "reads are lost by a library preloaded into the native build";
    std::string Parent = disk_directory();
    if (GetParam().Else != Other::Nothing && Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    ScratchDir Dir(Parent);
    // From read 300 on: in the second pass, after the switch to direct reads where one comes.
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr,
                 with_lost_reads(
                     {"LOST_READS_FROM=300", std::string("LOST_READS_KEEP=") + GetParam().Keep}));
    auto Holder = held_from_the_start(Run, Dir, GetParam().Else);
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish();

    EXPECT_EQ(Run.output(), up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                                results(1) + paused());
    EXPECT_EQ(exit_code(Status), 1);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// A read cut short by a signal, then one that moves only half of its chunk, as FUSE and
// network file systems return them (after Ctrl-Z and fg, say): neither is the disk failing.
class ReadInterrupted : public testing::TestWithParam<Holding> {};

TEST_P(ReadInterrupted, ThenHalfAChunkIsFinishedAndPasses)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "reads are cut short by a library preloaded into the native build";
    std::string Parent = disk_directory();
    if (GetParam().Else != Other::Nothing && Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    ScratchDir Dir(Parent);
    // Read 300 is in the second pass: after the switch to direct reads where one comes.
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr,
                 with_lost_reads({"LOST_READS_INTERRUPT=300"}));
    auto Holder = held_from_the_start(Run, Dir, GetParam().Else);
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(Run.output(), up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                                results(0) + paused());
    EXPECT_EQ(exit_code(Status), 0);
}

INSTANTIATE_TEST_SUITE_P(Holder, ReadInterrupted, testing::Values(Holdings[0], Holdings[1]),
                         case_name);

// True when the last mount at Place, in the mount table, is a tmpfs.
bool tmpfs_mounted_at(const std::string &Place)
{
    std::ifstream Mounts("/proc/self/mounts");
    std::string Source, Point, Type, Rest;
    bool Found = false;
    while (Mounts >> Source >> Point >> Type && std::getline(Mounts, Rest))
        if (Point == Place)
            Found = Type == "tmpfs";
    return Found;
}

// A file system that keeps its files in memory: the notice says so, the run goes on, and
// since no pass read a disk, the test was not run. On /dev/shm where it is a tmpfs this user
// may write, else on a tmpfs mounted in a user and mount namespace of the run's own (a fresh
// root's /dev/shm may be a folder of the host's devtmpfs).
TEST(InMemory, NoticeSaysNoPassWouldReadADiskAndNoPassDid)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "the place is named by the native build";
    bool Shm = tmpfs_mounted_at("/dev/shm") && access("/dev/shm", W_OK | X_OK) == 0;
    // Root's own mount namespace makes / private; a user namespace's mounts never reach the
    // parent namespace, so it leaves / alone, which need not be a mount point (a chroot).
    std::vector<std::vector<std::string>> Namespaces = {
        {"unshare", "--map-root-user", "--mount", "--propagation", "unchanged"}};
    if (geteuid() == 0)
        Namespaces.insert(Namespaces.begin(), {"unshare", "--mount"});
    std::vector<std::string> Wrapper;
    for (const auto &Words : Namespaces) {
        std::string Tried;
        for (const std::string &Word : Words)
            Tried += Word + " ";
        if (!Shm && Wrapper.empty() && std::system((Tried + "true >/dev/null 2>&1").c_str()) == 0) {
            Wrapper = Words;
            Wrapper.insert(Wrapper.end(), {"sh", "-c",
                                           "mount -t tmpfs none . && cd \"$PWD\" && "
                                           "exec \"$0\" \"$@\""});
        }
    }
    if (!Shm && Wrapper.empty())
        GTEST_SKIP() << "no tmpfs here to test on: /dev/shm is not a tmpfs this user may write, "
                        "and unshare (util-linux) may not make a mount namespace to mount one "
                        "(user namespaces are refused in a chroot, and where unprivileged ones "
                        "are not allowed)";
    ScratchDir Dir(Shm ? "/dev/shm" : "");
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, Wrapper);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    std::string Notice = second_notice("C:\\CROSSRUN.TMP", in_memory(Dir.test_file(), "tmpfs"));
    EXPECT_EQ(Run.output(), Banner + FirstNotice + paused() + Notice + paused() + Phase1 +
                                paused() + InProgress + Bells + Question + ManyIO + Experiments +
                                Bells + results(2, AllFromMemory) + paused());
    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Lost, ReadReportingSuccess, testing::ValuesIn(LostTransfers), case_name);

}  // namespace
