// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The delete at the end of a run: the test file goes whatever already has the names it moves
// it to for a moment, nothing found at those names is replaced or deleted, a file that cannot
// be deleted is named on standard error, and a run stopped under a shell inside a shell still
// deletes its file when its terminal goes.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

bool run(const std::string &Command)
{
    return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

// Text as one word of the shell, quoted.
std::string shell_word(const std::string &Text)
{
    std::string Word = "'";
    for (char Letter : Text)
        Word += Letter == '\'' ? std::string("'\\''") : std::string(1, Letter);
    return Word + "'";
}

// The first name the run moves its file to before it unlinks it.
std::string aside_name(pid_t Pid)
{
    char Name[16];
    std::snprintf(Name, sizeof Name, "CR%06X.TMP", static_cast<unsigned>(Pid) & 0xFFFFFF);
    return Name;
}

// Takes a run from its start into the verify phase, ends it there with a space after a pass
// and answers the results screen; returns the wait status.
int through_a_run(
    Crossrun &Run, const std::function<void()> &AtTheResults = [] {})
{
    Run.send("   n");
    EXPECT_TRUE(Run.wait_for("Phase 2 in progress..."));
    EXPECT_TRUE(passes_go_on(Run.pid(), 1));
    Run.send(" ");
    EXPECT_TRUE(Run.wait_for("TEST RESULTS"));
    EXPECT_TRUE(Run.wait_for("ESC to abort"));
    AtTheResults();
    Run.send(" ");
    return Run.finish();
}

bool says_left_on_the_disk(const Crossrun &Run)
{
    for (const std::string &Line : crossrun_lines(Run.errors()))
        if (Line.find("left on the disk") != std::string::npos)
            return true;
    return false;
}

// ---------------------------------------------------------------- the aside name taken

struct Squatter : Named {
    std::function<void(const std::string &)> Plant;   // puts something at the name
    std::function<bool(const std::string &)> Intact;  // it is there as it was put
};

const std::string Precious = "the operator's own data, not to be lost\n";

const Squatter Squatters[] = {
    {"File", [](const std::string &At) { write_file(At, Precious); },
     [](const std::string &At) { return exists(At) && read_file(At) == Precious; }},
    {"Folder",
     [](const std::string &At) {
         mkdir(At.c_str(), 0755);
         write_file(At + "/inside", Precious);
     },
     [](const std::string &At) {
         return fs::is_directory(At) && read_file(At + "/inside") == Precious;
     }},
    {"LinkToTheTestFile",
     [](const std::string &At) { ASSERT_EQ(symlink("CROSSRUN.TMP", At.c_str()), 0); },
     [](const std::string &At) {
         return fs::is_symlink(At) && fs::read_symlink(At) == "CROSSRUN.TMP";
     }},
    {"Fifo", [](const std::string &At) { ASSERT_EQ(mkfifo(At.c_str(), 0644), 0); },
     [](const std::string &At) { return fs::is_fifo(fs::symlink_status(At)); }},
};

class AsideNameTaken : public testing::TestWithParam<Squatter> {};

TEST_P(AsideNameTaken, TheTestFileIsStillDeletedAndTheOtherLeftAsItWas)
{
    ScratchDir Dir;
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    const std::string Aside = Dir.file(aside_name(Run.pid()));
    GetParam().Plant(Aside);
    int Status = through_a_run(Run);

    EXPECT_EQ(exit_code(Status), 0) << Run.output();
    EXPECT_FALSE(exists(Dir.test_file())) << "the test file is deleted";
    EXPECT_TRUE(GetParam().Intact(Aside)) << "what stood at " << Aside << " is left as it was";
    EXPECT_FALSE(says_left_on_the_disk(Run)) << Run.errors();
}

INSTANTIATE_TEST_SUITE_P(Delete, AsideNameTaken, testing::ValuesIn(Squatters), case_name);

// ---------------------------------------------------------------- a file that cannot go

// A folder made append-only while the results screen waits: nothing can be unlinked or moved
// out of it, not even by root.
TEST(Undeletable, AFileThatCannotBeDeletedIsNamedOnStandardError)
{
    ScratchDir Dir;
    const std::string Set = "chattr +a '" + Dir.path() + "'";
    // Only root may make a folder append-only: an ordinary user's chattr +a is refused.
    if (!run(Set + " && chattr -a '" + Dir.path() + "'"))
        GTEST_SKIP() << "chattr +a is not possible here (needs root, a file system that has it, "
                        "and chattr from e2fsprogs)";
    Crossrun Run({"C:"}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    int Status = through_a_run(Run, [&] { ASSERT_TRUE(run(Set)); });
    ASSERT_TRUE(run("chattr -a '" + Dir.path() + "'"));

    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_TRUE(holds_test_pattern(read_file(Dir.test_file()))) << "left whole, where it was";
    std::vector<std::string> Names;
    for (auto &Entry : fs::directory_iterator(Dir.path()))
        Names.push_back(Entry.path().filename().string());
    EXPECT_EQ(Names, std::vector<std::string>{"CROSSRUN.TMP"}) << "under no other name";
    std::string Expected = "crossrun: " + fs::canonical(Dir.path()).string() +
                           "/CROSSRUN.TMP: left on the disk: " + std::strerror(EPERM);
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), Expected), Lines.end()) << Run.errors();
}

// ---------------------------------------------------------------- a file put there meanwhile

// FUSE file systems without a rename that refuses to replace: they answer RENAME_NOREPLACE with
// EINVAL. exfat-fuse has no hard links either; ntfs-3g has. The moment the rename is refused,
// plant_aside puts a file at the name it was to take, as another process that found the run's
// folder could: that file, and every other put there, is neither replaced nor deleted, and the
// test file still goes. (In a
// sanitizer build the preloaded library comes first and leaks are not looked for.)
struct FuseDisk : Named {
    const char *Make;   // makes the file system in the image named by $1
    const char *Mount;  // mounts device $1 on directory $2
    const char *Tools;  // what it needs, for the skip message
};

const FuseDisk FuseDisks[] = {
    {"ExfatFuse", "mkfs.exfat \"$1\"", "mount.exfat-fuse \"$1\" \"$2\"",
     "mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse)"},
    {"Ntfs3g", "mkfs.ntfs -F -q \"$1\"", "ntfs-3g \"$1\" \"$2\"",
     "mkfs.ntfs and ntfs-3g (ntfs-3g)"},
};

class WithoutARenameThatRefuses : public testing::TestWithParam<FuseDisk> {};

TEST_P(WithoutARenameThatRefuses, AFilePutAtTheAsideNameMeanwhileIsNeverReplacedOrDeleted)
{
    const FuseDisk &Disk = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!run("command -v losetup") || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs losetup (mount), /dev/fuse and " << Disk.Tools;
    ScratchDir Dir;
    const std::string Image = Dir.file("disk.img"), Mounted = Dir.file("mnt");
    mkdir(Mounted.c_str(), 0755);
    std::string Device;
    if (run("truncate -s 64M " + shell_word(Image) + " && sh -c " + shell_word(Disk.Make) + " sh " +
            shell_word(Image))) {
        std::FILE *Out = popen(("losetup -f --show " + shell_word(Image)).c_str(), "r");
        char Line[64] = {0};
        if (Out != nullptr && std::fgets(Line, sizeof Line, Out) != nullptr)
            Device = std::string(Line, std::strcspn(Line, "\n"));
        if (Out != nullptr)
            pclose(Out);
    }
    if (Device.empty() || !run("sh -c " + shell_word(Disk.Mount) + " sh " + shell_word(Device) +
                               " " + shell_word(Mounted))) {
        if (!Device.empty())
            run("losetup -d " + Device);
        GTEST_SKIP() << "could not make and mount " << Disk.Name << " on a loop device here; needs "
                     << Disk.Tools;
    }

    int Status;
    std::string Errors;
    {
        Crossrun Run({"C:"}, Mounted, Crossrun::Pipe, nullptr,
                     {"env", std::string("LD_PRELOAD=") + PLANT_ASIDE_LIBRARY,
                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                     "", Crossrun::Captured);
        Status = through_a_run(Run);
        Errors = Run.errors();
    }
    // A folder the run made for its delete stays only where something was put in it meanwhile.
    std::vector<std::string> Planted, Others;
    for (auto &Entry : fs::recursive_directory_iterator(Mounted)) {
        std::string Name = fs::relative(Entry.path(), Mounted).string();
        if (fs::is_directory(fs::symlink_status(Entry.path())))
            continue;
        (read_file(Entry.path().string()) == "planted\n" ? Planted : Others).push_back(Name);
    }
    for (auto &Entry : fs::directory_iterator(Mounted))
        if (fs::is_directory(fs::symlink_status(Entry.path())) && fs::is_empty(Entry.path()))
            Others.push_back(Entry.path().filename().string());
    run("umount " + shell_word(Mounted)) || run("umount -l " + shell_word(Mounted));
    run("losetup -d " + Device);

    EXPECT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_FALSE(Planted.empty()) << "a file put at the aside name is still there, unchanged";
    EXPECT_TRUE(Others.empty()) << "nothing else is left, the test file neither: " << Others[0];
    EXPECT_EQ(Errors.find("left on the disk"), std::string::npos) << Errors;
}

INSTANTIATE_TEST_SUITE_P(OnAFuseDisk, WithoutARenameThatRefuses, testing::ValuesIn(FuseDisks),
                         case_name);

// ---------------------------------------------------------------- a shell inside a shell

// A tmux session of its own (its own server, no configuration), driven as an operator would.
// Its shell is sh whatever SHELL says: a build daemon's environment may have none, and then
// tmux takes the user's login shell, nologin for such a user.
class TmuxSession {
  public:
    TmuxSession(const std::string &Dir, const std::string &Command)
        : Tmux("SHELL=/bin/sh tmux -f /dev/null -S '" + Dir + "/tmux.sock' ")
    {
        Started = run("cd " + shell_word(Dir) + " && " + Tmux + "new-session -d -x 80 -y 25 " +
                      shell_word(Command));
    }
    ~TmuxSession() { run(Tmux + "kill-server"); }
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    bool started() const { return Started; }
    // Keys as tmux names them (C-z, Enter), or text typed as it is.
    void key(const std::string &Name) { run(Tmux + "send-keys " + Name); }
    void type(const std::string &Text) { run(Tmux + "send-keys -l " + shell_word(Text)); }
    void kill_session() { run(Tmux + "kill-session"); }

    // True once the pane shows Text, within Seconds.
    bool shows(const std::string &Text, double Seconds = 30) const
    {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
        while (std::chrono::steady_clock::now() < Deadline) {
            std::FILE *Pane = popen((Tmux + "capture-pane -p 2>/dev/null").c_str(), "r");
            std::string Shown;
            char Block[4096];
            for (std::size_t Got;
                 Pane != nullptr && (Got = std::fread(Block, 1, sizeof Block, Pane)) > 0;)
                Shown.append(Block, Got);
            if (Pane != nullptr)
                pclose(Pane);
            if (Shown.find(Text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string Tmux;
    bool Started = false;
};

// Reads Path once it holds a whole line, within Seconds; "" if it does not.
std::string line_in(const std::string &Path, double Seconds)
{
    for (int Tries = 0; Tries < static_cast<int>(Seconds * 50); ++Tries) {
        std::string Text = exists(Path) ? read_file(Path) : "";
        if (Text.find('\n') != std::string::npos)
            return Text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// bash inside bash in a tmux pane, the run stopped with Ctrl-Z in its verify phase, then the
// session killed: the inner bash sends its stopped job SIGTERM and SIGCONT as its terminal
// goes, before any hang-up reaches the job. The run ends as after a hang-up, exit status 2,
// and its file is gone, every time.
TEST(NestedShell, CtrlZThenTheSessionKilledEndsTheRunAndDeletesItsFile)
{
    if (!run("command -v tmux >/dev/null && command -v bash"))
        GTEST_SKIP() << "needs tmux and bash (apt-get install tmux bash)";
    const std::string Bash = "bash --norc --noprofile -i";
    for (int Round = 1; Round <= 4; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        ScratchDir Dir;
        TmuxSession Tmux(Dir.path(), "env PS1='outer> ' " + Bash);
        ASSERT_TRUE(Tmux.started());
        ASSERT_TRUE(Tmux.shows("outer>"));
        Tmux.type("PS1='in''ner> ' " + Bash);  // the prompt, not the line typed, says inner>
        Tmux.key("Enter");
        ASSERT_TRUE(Tmux.shows("inner>"));
        // The job's first process keeps SIGHUP and SIGTERM off itself until the run has ended,
        // and then writes down how it ended: the shells that would tell it are gone by then.
        Tmux.type("sh -c 'trap : HUP TERM; echo $$ >group; \"$0\" C:; echo $? >status' " +
                  crossrun_binary());
        Tmux.key("Enter");
        ASSERT_TRUE(Tmux.shows("ESC to abort"));
        Tmux.type("   n");
        ASSERT_TRUE(Tmux.shows("Phase 2 in progress..."));
        pid_t Group = static_cast<pid_t>(std::stol(line_in(Dir.file("group"), 10)));
        ASSERT_TRUE(exists(Dir.test_file()));
        Tmux.key("C-z");
        ASSERT_TRUE(Tmux.shows("Stopped")) << "the shell saw the job stop";

        Tmux.kill_session();
        std::string Status = line_in(Dir.file("status"), 60);
        if (Status.empty()) {
            killpg(Group, SIGKILL);
            FAIL() << "the run went on after its terminal went";
        }
        EXPECT_EQ(Status, "2\n") << "ended as after a hang-up, not by the SIGTERM";
        EXPECT_FALSE(exists(Dir.test_file())) << "the file, and with it the lock, is gone";
    }
}

}  // namespace
