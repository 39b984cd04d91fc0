// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A test killed mid-run (by SIGKILL, as ctest ends one that ran out of time) leaves a mount, a
// loop device, a run and a reader in a session of its own, and its folder: the next test
// process to start removes them all, and nothing of a test still running beside it.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "leftovers.h"
#include "screens.h"

namespace {

bool run(const std::string &Command)
{
    return std::system(("{ " + Command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// Run as a test process of its own by the test below, which kills it: an ext4 image on a loop
// device mounted in its scratch folder, a run in its verify phase there and a reader of the
// device in a new session, and then it waits. It tells what it made on one line.
TEST(Leftovers, DISABLED_MakesThemAndWaits)
{
    ScratchDir Dir;
    std::string Image = Dir.file("disk.img"), Mounted = Dir.file("mnt");
    std::string Device;
    if (run("mkdir '" + Mounted + "' && truncate -s 64M '" + Image + "' && mkfs.ext4 -q -F '" +
            Image + "'")) {
        std::FILE *Out = popen(("losetup -f --show '" + Image + "' 2>/dev/null").c_str(), "r");
        char Line[64] = {0};
        if (Out != nullptr && std::fgets(Line, sizeof Line, Out) != nullptr)
            Device = std::string(Line, std::strcspn(Line, "\n"));
        if (Out != nullptr)
            pclose(Out);
    }
    if (Device.empty() || !run("mount '" + Device + "' '" + Mounted + "'"))
        GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
    Crossrun Run({"C:"}, Mounted);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(screen::Experiments));
    pid_t Reader = fork();
    if (Reader == 0) {
        setsid();
        execl("/bin/sh", "sh", "-c",
              "while :; do dd if=\"$0\" of=/dev/null bs=1M iflag=direct status=none; done",
              Device.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::cout << "holding " << owner_mark() << " " << Dir.path() << " " << Mounted << " "
              << Device << " " << Run.pid() << " " << Reader << std::endl;
    // Killed long before this, by the test that started it; run by hand, it ends by itself.
    std::this_thread::sleep_for(std::chrono::seconds(300));
    kill(-Reader, SIGKILL);
    waitpid(Reader, nullptr, 0);
    run("umount '" + Mounted + "' && losetup -d " + Device);
}

// The start of a test process, and nothing more: the next run.
TEST(Leftovers, DISABLED_StartsAndEnds) {}

// A test process of this binary running the test named Name; its standard output (and its
// standard error too, with Errors) is read through Output. Limit, if given, is the time limit
// ctest would tell it.
pid_t start_test(const std::string &Name, int &Output, const std::string &Limit = "")
{
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return -1;
    pid_t Pid = fork();
    if (Pid == 0) {
        dup2(Pipe[1], STDOUT_FILENO);
        // The one test named runs, in whatever shard this test itself runs.
        for (const char *Shards : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
            unsetenv(Shards);
        unsetenv("CROSSRUN_TEST_TIMEOUT");
        if (!Limit.empty()) {
            setenv("CROSSRUN_TEST_TIMEOUT", Limit.c_str(), 1);
            dup2(Pipe[1], STDERR_FILENO);
        }
        std::string Filter = "--gtest_filter=" + Name;
        execl("/proc/self/exe", "crossrun_tests", Filter.c_str(),
              "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(Pipe[1]);
    Output = Pipe[0];
    return Pid;
}

struct Held {
    pid_t Test = -1;
    std::string Mark, Dir, Mounted, Device;
    pid_t Run = -1, Reader = -1;
    std::string Output;
};

// Starts a test process that makes its things and waits; false where it could not. Its
// output is read on from Output, with a Limit.
bool start_holding(Held &What, int *Output = nullptr, const std::string &Limit = "")
{
    int Own;
    int &Reading = Output != nullptr ? *Output : Own;
    What.Test = start_test("Leftovers.DISABLED_MakesThemAndWaits", Reading, Limit);
    if (What.Test < 0)
        return false;
    bool Ended = false;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t At;
    while ((At = What.Output.find("holding ")) == std::string::npos ||
           What.Output.find('\n', At) == std::string::npos) {
        std::chrono::duration<double> Left = Deadline - std::chrono::steady_clock::now();
        if (Ended || Left.count() <= 0) {
            close(Reading);
            return false;
        }
        read_output(Reading, What.Output, Left.count(), Ended);
    }
    if (Output == nullptr)
        close(Own);
    std::istringstream Line(What.Output.substr(At + 8));
    Line >> What.Mark >> What.Dir >> What.Mounted >> What.Device >> What.Run >> What.Reader;
    return !Line.fail();
}

bool mounted(const std::string &Point)
{
    return read_file("/proc/self/mountinfo").find(" " + Point + " ") != std::string::npos;
}

bool attached(const std::string &Device, const std::string &Dir)
{
    std::string Name = Device.substr(Device.rfind('/') + 1);
    return read_file("/sys/block/" + Name + "/loop/backing_file").find(Dir + "/") !=
           std::string::npos;
}

// How many processes carry Mark in their environment.
int carrying(const std::string &Mark)
{
    int Count = 0;
    std::string Wanted = std::string("CROSSRUN_TEST_OWNER=") + Mark + '\0';
    DIR *Proc = opendir("/proc");
    for (dirent *Entry; Proc != nullptr && (Entry = readdir(Proc)) != nullptr;) {
        std::string Name = Entry->d_name;
        if (Name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string Stat = read_file("/proc/" + Name + "/stat");
        std::size_t Close = Stat.rfind(')');
        if (Close == std::string::npos || Close + 2 >= Stat.size() || Stat[Close + 2] == 'Z')
            continue;
        std::string Environment = read_file("/proc/" + Name + "/environ") + '\0';
        Count += Environment.find(Wanted) != std::string::npos;
    }
    if (Proc != nullptr)
        closedir(Proc);
    return Count;
}

void expect_all_there(const Held &What)
{
    EXPECT_TRUE(exists(What.Dir)) << What.Dir;
    EXPECT_TRUE(mounted(What.Mounted)) << What.Mounted;
    EXPECT_TRUE(attached(What.Device, What.Dir)) << What.Device;
    EXPECT_GE(carrying(What.Mark), 2) << "the run and the reader of " << What.Mark;
    EXPECT_EQ(kill(What.Run, 0), 0);
    EXPECT_EQ(kill(What.Reader, 0), 0);
}

// Runs the next test process to the end; its exit status.
int next_run()
{
    int Output;
    pid_t Next = start_test("Leftovers.DISABLED_StartsAndEnds", Output);
    std::string Text;
    for (bool Ended = false; !Ended;)
        read_output(Output, Text, 120, Ended);
    close(Output);
    int Status = 0;
    waitpid(Next, &Status, 0);
    return exit_code(Status);
}

TEST(Leftovers, OfATestKilledMidRunAreGoneOnceTheNextRunHasStartedAndALiveOnesStay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!run("command -v losetup && command -v mkfs.ext4 && command -v dd >/dev/null"))
        GTEST_SKIP() << "needs losetup, mkfs.ext4 and dd (apt-get install mount e2fsprogs coreutils)";
    Held Killed, Live;
    if (!start_holding(Killed) || !start_holding(Live)) {
        for (pid_t Test : {Killed.Test, Live.Test})
            if (Test > 0) {
                kill(Test, SIGKILL);
                waitpid(Test, nullptr, 0);
            }
        next_run();
        if (Killed.Output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
        FAIL() << "the test that makes them did not say what it made: " << Killed.Output
               << Live.Output;
    }
    expect_all_there(Killed);
    expect_all_there(Live);

    kill(Killed.Test, SIGKILL);
    waitpid(Killed.Test, nullptr, 0);
    EXPECT_EQ(next_run(), 0);

    EXPECT_EQ(carrying(Killed.Mark), 0) << "a process of the killed test is left";
    EXPECT_FALSE(mounted(Killed.Mounted)) << "its mount is left: " << Killed.Mounted;
    EXPECT_FALSE(attached(Killed.Device, Killed.Dir)) << "its loop device is left: " << Killed.Device;
    EXPECT_FALSE(exists(Killed.Dir)) << "its folder is left: " << Killed.Dir;
    // What a test still running uses is its own.
    expect_all_there(Live);

    kill(Live.Test, SIGKILL);
    waitpid(Live.Test, nullptr, 0);
    EXPECT_EQ(next_run(), 0);
    EXPECT_EQ(carrying(Live.Mark), 0);
    EXPECT_FALSE(mounted(Live.Mounted));
    EXPECT_FALSE(exists(Live.Dir));
}

}  // namespace

namespace {

// Told ctest's time limit, a test that runs out of it removes what it made and ends before
// ctest would kill it: nothing needs the next run.
TEST(Leftovers, OfATestThatRunsOutOfItsTimeAreGoneAsItEnds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!run("command -v losetup && command -v mkfs.ext4 && command -v dd >/dev/null"))
        GTEST_SKIP() << "needs losetup, mkfs.ext4 and dd (apt-get install mount e2fsprogs coreutils)";
    Held Late;
    int Output = -1;
    // Its limit is 31 s: it ends 15 s before that, 16 s after it started.
    if (!start_holding(Late, &Output, "31")) {
        if (Late.Test > 0) {
            kill(Late.Test, SIGKILL);
            waitpid(Late.Test, nullptr, 0);
        }
        next_run();
        if (Late.Output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
        FAIL() << "the test that makes them did not say what it made: " << Late.Output;
    }
    expect_all_there(Late);
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool Ended = false;
    while (!Ended && std::chrono::steady_clock::now() < Deadline)
        read_output(Output, Late.Output, 1, Ended);
    close(Output);
    if (!Ended) {
        kill(Late.Test, SIGKILL);
        ADD_FAILURE() << "the test went on past its time limit";
    }
    int Status = 0;
    waitpid(Late.Test, &Status, 0);
    EXPECT_EQ(exit_code(Status), 1);
    EXPECT_NE(Late.Output.find("the test ran out of its 31 s: what it made is removed"),
              std::string::npos)
        << Late.Output;
    EXPECT_EQ(carrying(Late.Mark), 0) << "a process of the test is left";
    EXPECT_FALSE(mounted(Late.Mounted)) << "its mount is left: " << Late.Mounted;
    EXPECT_FALSE(attached(Late.Device, Late.Dir)) << "its loop device is left: " << Late.Device;
    EXPECT_FALSE(exists(Late.Dir)) << "its folder is left: " << Late.Dir;
}

}  // namespace
