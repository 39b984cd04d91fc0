// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Real faults, made for real: another program flipping bits in the file, a full disk, a
// disk that cannot be written, hostile names at CROSSRUN.TMP, hostile keys and arguments.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <map>
#include <iostream>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace screen;
namespace fs = std::filesystem;

namespace {

const std::string C = test_drive();  // the drive argument, C: unless set otherwise

const std::string Written = up_to_written() + Bells;
// What a run answered "   y " shows when the file cannot be written: the y rings at the end.
std::string unwritable(const std::string &Where = "")
{
    return Banner + FirstNotice + paused() + second_notice(C + "\\CROSSRUN.TMP", Where) + paused() +
           Phase1 + paused() + InProgress + Bells + Bells + results(2) + paused(1);
}
const std::string Unwritable = unwritable();

unsigned test_seed()
{
    const char *Given = std::getenv("CROSSRUN_SEED");
    unsigned Seed = Given != nullptr ? static_cast<unsigned>(std::strtoul(Given, nullptr, 10))
                                     : std::random_device{}();
    std::cout << "seed " << Seed << " (set CROSSRUN_SEED to repeat)\n";
    return Seed;
}

std::vector<std::string> names_in(const std::string &Dir)
{
    std::vector<std::string> Names;
    for (auto &Entry : fs::directory_iterator(Dir))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// ---------------------------------------------------------------- another program

TEST(AnotherProgram, FlippingOneBitAnywhereIsAlwaysCaught)
{
    unsigned Seed = test_seed();
    std::mt19937 Random(Seed);
    // The first and last words, a word in the middle, and random places.
    std::vector<long long> Offsets = {0, 1, 3809280 + 1000, 7618560 - 2, 7618560 - 1};
    while (Offsets.size() < 22)
        Offsets.push_back(static_cast<long long>(Random() % 7618560));

    for (long long Offset : Offsets) {
        ScratchDir Dir;
        Crossrun Run({C}, Dir.path());
        // The bit is flipped once the file is written, before the verify phase: a flip that
        // raced the first pass could land where it had read, and the screen would then tell
        // of a pass that came before the one that caught it.
        Run.send("   ");
        ASSERT_TRUE(Run.wait_for(Question));
        int Fd = open(Dir.test_file().c_str(), O_RDWR);
        ASSERT_GE(Fd, 0);
        unsigned char Byte;
        ASSERT_EQ(pread(Fd, &Byte, 1, Offset), 1);
        Byte = static_cast<unsigned char>(Byte ^ (1u << (Random() % 8)));
        ASSERT_EQ(pwrite(Fd, &Byte, 1, Offset), 1);
        close(Fd);
        Run.send("n");
        Run.close_input();
        int Status = Run.finish();

        EXPECT_EQ(exit_code(Status), 1) << "seed " << Seed << ", offset " << Offset;
        EXPECT_EQ(Run.output(),
                  Written + Question + OneIO + Experiments + Bells + results(1) + paused());
        EXPECT_FALSE(exists(Dir.test_file()));
    }
}

// ---------------------------------------------------------------- full and read-only disks

// Runs Script in a new user and mount namespace; false when namespaces are not allowed here.
bool in_namespace(const std::string &Script, std::string *Output)
{
    // --propagation unchanged: / need not be a mount point (a chroot); a user namespace's
    // mounts never reach the parent namespace.
    if (std::system("unshare -rm --propagation unchanged true >/dev/null 2>&1") != 0)
        return false;
    ScratchDir Dir;
    std::string ScriptFile = Dir.file("script.sh");
    write_file(ScriptFile, Script);
    std::string Command = "unshare -rm --propagation unchanged bash " + ScriptFile + " 2>&1";
    FILE *Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr)
        return false;
    char Chunk[4096];
    std::size_t Got;
    while ((Got = std::fread(Chunk, 1, sizeof Chunk, Pipe)) > 0)
        Output->append(Chunk, Got);
    pclose(Pipe);
    return true;
}

// A small tmpfs with one file of the operator's, a run on it, and what it left.
std::string script_on_tmpfs(const std::string &Mount, const std::string &Options,
                            const std::string &Screen)
{
    return "set -e\n"
           "mount -t tmpfs -o " +
           Options + " tmpfs '" + Mount +
           "'\n"
           "cd '" +
           Mount +
           "'\n"
           "echo mine > other 2>/dev/null || true\n"
           // A user namespace may not remount a tmpfs read-only, but may bind it read-only.
           "if [ \"${READONLY:-}\" ]; then\n"
           "  mkdir -p '" +
           Mount + ".ro' && mount --bind . '" + Mount +
           ".ro'\n"
           "  mount -o remount,bind,ro '" +
           Mount + ".ro' && cd '" + Mount +
           ".ro'\n"
           "fi\n"
           "before=$(stat -f -c %f .)\n"
           "set +e\n"
           "printf '   y ' | '" +
           crossrun_binary() + "' C: > '" + Screen +
           "'\n"
           "echo \"status=$?\"\n"
           "echo \"left=$(ls -A | tr '\\n' ' ')\"\n"
           "echo \"other=$(cat other 2>/dev/null)\"\n"
           "[ \"$before\" = \"$(stat -f -c %f .)\" ] && echo free=same || echo free=changed\n";
}

struct SmallDisk : Named {
    long long Bytes;  // the tmpfs size
    bool ReadOnly;
    std::string Told;  // the line on standard error after the file's name
};

// One page holds the operator's file; the rest is room for whole chunks and a bit more.
constexpr long long pages_for(long long Chunks)
{
    return ((Chunks * 31744 + 4095) / 4096 + 1) * 4096;
}

const std::string NoRoom = ": write at byte offset [0-9]+: No space left on device";
const SmallDisk SmallDisks[] = {
    {"RoomForNoChunk", pages_for(0) + 4096, false, NoRoom},
    {"RoomForSomeChunks", pages_for(20), false, NoRoom},
    {"RoomForAllButTheLast", pages_for(239), false, NoRoom},
    {"ReadOnly", pages_for(300), true, ": open: Read-only file system"},
};

class OnASmallDisk : public testing::TestWithParam<SmallDisk> {};

TEST_P(OnASmallDisk, IsNotRunAndLeavesNothing)
{
    ScratchDir Dir;
    std::string Mount = Dir.file("disk");
    std::string Screen = Dir.file("screen");
    ASSERT_EQ(mkdir(Mount.c_str(), 0755), 0);
    std::string Script = script_on_tmpfs(Mount, "size=" + std::to_string(GetParam().Bytes), Screen);
    if (GetParam().ReadOnly)
        Script = "READONLY=1\n" + Script;
    std::string Output;
    if (!in_namespace(Script, &Output))
        GTEST_SKIP() << "user and mount namespaces (unshare -rm) are not allowed here: allow "
                        "unprivileged user namespaces (a chroot refuses them)";

    EXPECT_NE(Output.find("status=2\n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("left=other \n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("other=mine\n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("free=same\n"), std::string::npos) << Output;
    std::string Where = Mount + (GetParam().ReadOnly ? ".ro" : "") + "/CROSSRUN.TMP";
    EXPECT_EQ(read_file(Screen), unwritable(in_memory(Where, "tmpfs")));
    // Standard error, in the script's output, names the file and says why in the system's words.
    EXPECT_TRUE(
        std::regex_search(Output, std::regex("(^|\n)crossrun: " + Where + GetParam().Told + "\n")))
        << Output;
}

INSTANTIATE_TEST_SUITE_P(Disk, OnASmallDisk, testing::ValuesIn(SmallDisks), case_name);

TEST(Unwritable, DirectoryTheUserMayNotWriteIsNotRun)
{
    ScratchDir Dir;
    std::vector<std::string> Wrapper;
    if (geteuid() == 0) {
        // Root may write anywhere: run as nobody in a directory of root's.
        chmod(Dir.path().c_str(), 0755);
        Wrapper = as_nobody();
    } else {
        chmod(Dir.path().c_str(), 0555);
    }
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, Wrapper, reachable_binary(),
                 Crossrun::Captured);
    Run.send("   y ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Run.output(), Unwritable);
    EXPECT_TRUE(names_in(Dir.path()).empty());
    EXPECT_EQ(
        crossrun_lines(Run.errors()),
        std::vector<std::string>{"crossrun: " + Dir.test_file() + ": open: Permission denied"});
}

TEST(Unwritable, ImmutableDirectoryIsNotRun)
{
    ScratchDir Dir;
    std::string Set = "chattr +i '" + Dir.path() + "' 2>/dev/null";
    if (std::system(Set.c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not possible here (needs root, chattr from e2fsprogs "
                        "(apt-get install e2fsprogs) and a file system that has it)";
    Crossrun Run({C}, Dir.path());
    Run.send("   y ");
    Run.close_input();
    int Status = Run.finish();
    std::string Unset = "chattr -i '" + Dir.path() + "'";
    ASSERT_EQ(std::system(Unset.c_str()), 0);

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Run.output(), Unwritable);
    EXPECT_TRUE(names_in(Dir.path()).empty());
}

// ---------------------------------------------------------------- hostile names

struct HostileName : Named {
    std::function<void(const ScratchDir &)> Plant;
};

const std::string Precious = "the operator's own data, not to be lost";

const HostileName HostileNames[] = {
    {"SymbolicLinkToAFile",
     [](const ScratchDir &Dir) {
         write_file(Dir.file("precious"), Precious);
         ASSERT_EQ(symlink("precious", Dir.test_file().c_str()), 0);
     }},
    {"SymbolicLinkToASameNamedFileElsewhere",
     [](const ScratchDir &Dir) {
         mkdir(Dir.file("elsewhere").c_str(), 0755);
         write_file(Dir.file("elsewhere/CROSSRUN.TMP"), Precious);
         ASSERT_EQ(symlink("elsewhere/CROSSRUN.TMP", Dir.test_file().c_str()), 0);
     }},
    {"DanglingSymbolicLink",
     [](const ScratchDir &Dir) { ASSERT_EQ(symlink("precious", Dir.test_file().c_str()), 0); }},
    {"SymbolicLinkToADirectory",
     [](const ScratchDir &Dir) {
         mkdir(Dir.file("precious").c_str(), 0755);
         ASSERT_EQ(symlink("precious", Dir.test_file().c_str()), 0);
     }},
    {"HardLink",
     [](const ScratchDir &Dir) {
         write_file(Dir.file("precious"), Precious);
         ASSERT_EQ(link(Dir.file("precious").c_str(), Dir.test_file().c_str()), 0);
     }},
    {"Fifo", [](const ScratchDir &Dir) { mkfifo(Dir.test_file().c_str(), 0644); }},
    {"DirectoryHoldingAFile",
     [](const ScratchDir &Dir) {
         mkdir(Dir.test_file().c_str(), 0755);
         write_file(Dir.test_file() + "/keep", Precious);
     }},
};

// Every name below Dir and what it is: a link's target, a file's bytes.
std::map<std::string, std::string> snapshot(const std::string &Dir)
{
    std::map<std::string, std::string> Files;
    for (auto &Entry : fs::recursive_directory_iterator(Dir)) {
        std::string Name = fs::relative(Entry.path(), Dir).string();
        auto Status = fs::symlink_status(Entry.path());
        if (fs::is_symlink(Status))
            Files[Name] = "link to " + fs::read_symlink(Entry.path()).string();
        else if (fs::is_regular_file(Status))
            Files[Name] = "file " + read_file(Entry.path().string());
        else
            Files[Name] = fs::is_directory(Status) ? "directory" : "other";
    }
    return Files;
}

class AtTheTestFileName : public testing::TestWithParam<HostileName> {};

TEST_P(AtTheTestFileName, NothingIsWrittenThroughItAndNothingOfTheOperatorsIsLost)
{
    ScratchDir Dir;
    GetParam().Plant(Dir);
    auto Before = snapshot(Dir.path());

    Crossrun Run({C}, Dir.path());
    Run.send("   y ");
    Run.close_input();
    int Status = Run.finish(30);

    EXPECT_EQ(exit_code(Status), 2) << "the run must neither block nor use the name";
    EXPECT_EQ(Run.output(), Unwritable);
    EXPECT_EQ(snapshot(Dir.path()), Before);
}

INSTANTIATE_TEST_SUITE_P(Planted, AtTheTestFileName, testing::ValuesIn(HostileNames), case_name);

// ---------------------------------------------------------------- input

class EndOfInput : public testing::TestWithParam<std::string> {};

TEST_P(EndOfInput, AtAPromptEndsTheRunWithoutSpinning)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    Run.send(GetParam());
    Run.close_input();
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_NE(Run.output().find(NotRun), std::string::npos);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Prompt, EndOfInput, testing::Values("", " ", "  ", "   "),
                         [](const auto &Info) {
                             return "After" + std::to_string(Info.param.size()) + "Spaces";
                         });

// A prompt waiting for a key from a pipe that stays open sleeps until the key comes.
TEST(Prompt, WaitsForAKeyFromAPipeWithoutSpinning)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    ASSERT_TRUE(Run.wait_for(Prompt));
    EXPECT_TRUE(waits_asleep(Run.pid())) << "a prompt spun while it waited";
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 2);
}

// The screen's descriptor, left closed, must not become the test file's: a bell would then
// land in the file and fail a sound disk. Also where there is no /dev/null to put there (a
// bare chroot), made here by hiding /dev in a mount namespace of the run's own.
struct ClosedOutput : Named {
    std::vector<std::string> Wrapper;
};

const ClosedOutput ClosedOutputs[] = {
    {"WithDevNull", {"sh", "-c", "exec \"$0\" \"$@\" >&-"}},
    {"WithoutDevNull",
     {"unshare", geteuid() == 0 ? "--mount" : "--map-root-user", "--mount", "--propagation",
      "unchanged", "sh", "-c",
      "mount --make-private /dev && mount -t tmpfs none /dev && exec \"$0\" \"$@\" >&-"}},
};

class StandardDescriptors : public testing::TestWithParam<ClosedOutput> {};

TEST_P(StandardDescriptors, ClosedOutputIsNotTakenByTheTestFile)
{
    if (GetParam().Wrapper[0] == std::string("unshare") &&
        std::system(
            "unshare --map-root-user --mount --propagation unchanged true >/dev/null 2>&1") != 0 &&
        std::system("unshare --mount --propagation unchanged true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare cannot make a mount namespace here: run as root, or allow "
                        "unprivileged user namespaces (a chroot refuses them)";
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, GetParam().Wrapper);
    Run.send("   y");  // no screen to wait for: wait for the passes
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    Run.send("x");
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    Run.send(" ");
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Output, StandardDescriptors, testing::ValuesIn(ClosedOutputs), case_name);

// Count random bytes, none of them in Accepted.
std::string burst(std::mt19937 &Random, std::size_t Count, const std::string &Accepted)
{
    std::string Keys;
    while (Keys.size() < Count) {
        char Byte = static_cast<char>(Random() % 256);
        if (Accepted.find(Byte) == std::string::npos)
            Keys += Byte;
    }
    return Keys;
}

TEST(RandomKeys, OnlyAcceptedKeysActAndEveryOtherRingsOnce)
{
    unsigned Seed = test_seed();
    std::mt19937 Random(Seed);
    const std::string AtPause = std::string(" \x1b");
    const std::string AtQuestion = std::string("\x1bNYny");
    std::string Keys = burst(Random, 3000, AtPause) + " " + burst(Random, 500, AtPause) + " " +
                       burst(Random, 500, AtPause) + " " + burst(Random, 2000, AtQuestion) + "Y" +
                       burst(Random, 1000, AtPause) + " " + burst(Random, 700, AtPause) + " ";
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    Run.send(Keys);
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0) << "seed " << Seed;
    EXPECT_EQ(Run.output(), Banner + FirstNotice + paused(3000) +
                                second_notice(C + "\\CROSSRUN.TMP") + paused(500) + Phase1 +
                                paused(500) + InProgress + Bells + Question +
                                std::string(2000, '\a') + ManyIO + Experiments +
                                std::string(1000, '\a') + Bells + results(0) + paused(700))
        << "seed " << Seed;
    EXPECT_FALSE(exists(Dir.test_file()));
}

// ---------------------------------------------------------------- arguments

struct Argument : Named {
    std::string Arg;
    std::string Shown;  // the path on the second notice
};

const Argument Arguments[] = {
    {"VeryLong", std::string(100000, 'Q'), "Q:\\CROSSRUN.TMP"},
    {"ByteAbove127", "\xE9t\xE9:", "\xE9:\\CROSSRUN.TMP"},
    {"LooksLikeAnOption", "-h", "-:\\CROSSRUN.TMP"},
    {"AbsolutePath", "/etc/passwd", "/:\\CROSSRUN.TMP"},
    {"ADotAndASlashIsTheCurrentDirectory", "./", ".:\\CROSSRUN.TMP"},
    {"Backslash", "\\", "\\:\\CROSSRUN.TMP"},
};

class OddArgument : public testing::TestWithParam<Argument> {};

TEST_P(OddArgument, IsShownAsGivenAndOnlyTheCurrentDirectoryIsUsed)
{
    ScratchDir Parent;
    std::string Here = Parent.file("here");
    ASSERT_EQ(mkdir(Here.c_str(), 0755), 0);
    write_file(Parent.file("beside"), "untouched");
    bool RootHadOne = exists("/CROSSRUN.TMP");

    Crossrun Run({GetParam().Arg}, Here);
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));
    EXPECT_EQ(names_in(Here), std::vector<std::string>{"CROSSRUN.TMP"});
    Run.send("\x1b");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    std::string Shown = up_to_written(GetParam().Shown) + Bells + Question;
    EXPECT_EQ(Run.output().substr(0, Shown.size()), Shown);
    EXPECT_TRUE(names_in(Here).empty());
    EXPECT_EQ(names_in(Parent.path()), (std::vector<std::string>{"beside", "here"}));
    EXPECT_EQ(exists("/CROSSRUN.TMP"), RootHadOne);
}

INSTANTIATE_TEST_SUITE_P(Argument, OddArgument, testing::ValuesIn(Arguments), case_name);

// An argument that names another directory, as "crossrun /mnt/usbdisk" would, is refused
// before anything is written, as a wrong argument is: the banner, the usage text, and a line on
// standard error that says where the file goes and to cd there; nothing made anywhere.
struct Elsewhere : Named {
    std::string Arg;  // "THERE" stands for the other directory's full path
};

const Elsewhere OtherDirectories[] = {
    {"ItsFullPath", "THERE"},
    {"ItsFullPathWithASlashAfter", "THERE/"},
    {"TheParentsParent", "../.."},
    {"ASiblingByARelativePath", "../there"},
};

class AnotherDirectory : public testing::TestWithParam<Elsewhere> {};

TEST_P(AnotherDirectory, IsRefusedBeforeAnythingIsWritten)
{
    ScratchDir Parent;
    std::string Here = Parent.file("here"), There = Parent.file("there");
    ASSERT_EQ(mkdir(Here.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(There.c_str(), 0755), 0);
    std::string Arg = GetParam().Arg;
    if (Arg.rfind("THERE", 0) == 0)
        Arg = There + Arg.substr(5);
    Crossrun Run({Arg}, Here, Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Run.output(), Banner + Usage);
    EXPECT_EQ(Run.errors(), "crossrun: the test file is made in the current directory, not in "
                            "the one named: cd there and run crossrun C:\n");
    EXPECT_TRUE(names_in(Here).empty());
    EXPECT_TRUE(names_in(There).empty());
    EXPECT_EQ(names_in(Parent.path()), (std::vector<std::string>{"here", "there"}));
}

INSTANTIATE_TEST_SUITE_P(Argument, AnotherDirectory, testing::ValuesIn(OtherDirectories),
                         case_name);

}  // namespace

// ---------------------------------------------------------------- a file-size limit

namespace {

class UnderAFileSizeLimit : public testing::TestWithParam<long long> {};

// ulimit -f is a full disk: the write past it fails, and the run ends as not run.
TEST_P(UnderAFileSizeLimit, IsNotRunAndLeavesNothing)
{
    if (std::system("command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "prlimit is not installed here (apt-get install util-linux)";
    ScratchDir Dir;
    std::string Limit = std::to_string(GetParam());
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr,
                 {"prlimit", "--fsize=" + Limit + ":" + Limit});
    Run.send("   y ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2) << "status " << Status;
    EXPECT_EQ(Run.output(), Unwritable);
    EXPECT_TRUE(names_in(Dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Bytes, UnderAFileSizeLimit,
                         testing::Values(0LL, 1000LL, 100LL * 31744, 100LL * 31744 + 5000,
                                         7618560LL - 1),
                         [](const auto &Info) { return std::to_string(Info.param); });

// ---------------------------------------------------------------- what the clean-up deletes

TEST(CleanUp, AFileMovedOntoTheNameDuringTheRunIsNotDeleted)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path());
    Run.send("   n");
    ASSERT_TRUE(Run.wait_for(Experiments));
    write_file(Dir.file("mine"), Precious);
    ASSERT_EQ(rename(Dir.file("mine").c_str(), Dir.test_file().c_str()), 0);
    ASSERT_TRUE(passes_go_on(Run.pid(), 1));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0) << "the run reads its own file to the end";
    EXPECT_EQ(Run.output(),
              Written + Question + OneIO + Experiments + Bells + results(0) + paused());
    EXPECT_EQ(read_file(Dir.test_file()), Precious);
}

struct ReadOnlyLeftover : Named {
    bool OthersFile;  // another user's, in a directory both may write
    mode_t Mode;
    bool AsRoot;       // run as root, who may open anything
    std::string Keys;  // ESC at the first notice, or on through the write phase
};

const ReadOnlyLeftover ReadOnlyLeftovers[] = {
    {"OwnFileEscAtFirstNotice", false, 0444, false, "\x1b"},
    {"OwnFileThroughPhase1", false, 0444, false, "   y "},
    {"OthersFileEscAtFirstNotice", true, 0644, false, "\x1b"},
    {"OthersFileThroughPhase1", true, 0644, false, "   y "},
    {"RootWithOthersReadOnlyFileEscAtFirstNotice", true, 0444, true, "\x1b"},
    {"RootWithOthersReadOnlyFileThroughPhase1", true, 0444, true, "   y "},
    {"RootWithOthersWritableFileThroughPhase1", true, 0666, true, "   y "},
    {"RootWithOwnReadOnlyFileThroughPhase1", false, 0444, true, "   y "},
};

class ALeftoverTheRunCannotOpen : public testing::TestWithParam<ReadOnlyLeftover> {};

TEST_P(ALeftoverTheRunCannotOpen, IsNotDeleted)
{
    const ReadOnlyLeftover &Case = GetParam();
    ScratchDir Dir;
    write_file(Dir.test_file(), Precious);
    std::vector<std::string> Wrapper;
    if (Case.AsRoot) {
        if (geteuid() != 0)
            GTEST_SKIP() << "running as root, with a file of another user, needs root: run the "
                            "tests as root";
        if (Case.OthersFile) {
            ASSERT_EQ(chown(Dir.test_file().c_str(), 65534, 65534), 0);
        }
    } else if (geteuid() == 0) {
        // Root may open anything: the run is nobody's, in a directory nobody may write.
        Wrapper = as_nobody();
        chmod(Dir.path().c_str(), 0777);
        if (!Case.OthersFile) {
            ASSERT_EQ(chown(Dir.test_file().c_str(), 65534, 65534), 0);
        }
    } else if (Case.OthersFile) {
        GTEST_SKIP() << "making another user's file needs root: run the tests as root";
    }
    chmod(Dir.test_file().c_str(), Case.Mode);

    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, Wrapper, reachable_binary());
    Run.send(Case.Keys);
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Run.output(), Case.Keys == "\x1b" ? Banner + FirstNotice + paused() + Bells + Bells +
                                                      results(2) + paused()
                                                : Unwritable);
    EXPECT_EQ(read_file(Dir.test_file()), Precious);
    struct stat After;
    ASSERT_EQ(stat(Dir.test_file().c_str(), &After), 0);
    EXPECT_EQ(After.st_mode & 07777, Case.Mode);
}

INSTANTIATE_TEST_SUITE_P(Leftover, ALeftoverTheRunCannotOpen, testing::ValuesIn(ReadOnlyLeftovers),
                         case_name);

}  // namespace
