// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
#include "leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const char *const MarkVariable = "CROSSRUN_TEST_OWNER";

// Pid's start time, in clock ticks since boot; 0 where it is gone.
unsigned long long start_time(long Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    std::getline(In, Line);
    std::size_t Close = Line.rfind(')');
    if (Close == std::string::npos)
        return 0;
    std::istringstream Fields(Line.substr(Close + 1));
    std::string Field;
    for (int Number = 3; Fields >> Field; ++Number)  // the state is the third field
        if (Number == 22)
            return std::strtoull(Field.c_str(), nullptr, 10);
    return 0;
}

unsigned long long pid_namespace()
{
    struct stat Status;
    return stat("/proc/self/ns/pid", &Status) == 0 ? static_cast<unsigned long long>(Status.st_ino)
                                                   : 0;
}

// True only where the owner that Mark names has certainly gone: a mark made in another PID
// namespace cannot be judged from here, and is left alone.
bool owner_gone(const std::string &Mark)
{
    unsigned long long Namespace, Start;
    long Pid;
    if (std::sscanf(Mark.c_str(), "m%llu.%ld.%llu", &Namespace, &Pid, &Start) != 3)
        return false;
    return Namespace == pid_namespace() && start_time(Pid) != Start;
}

// The mark in a path made by a test process ("crossrun-WORD-MARK-XXXXXX"), or "".
std::string mark_in(const std::string &Path)
{
    static const std::regex Marked("crossrun-[a-z]+-(m[0-9]+\\.[0-9]+\\.[0-9]+)-");
    std::smatch Found;
    return std::regex_search(Path, Found, Marked) ? Found[1].str() : "";
}

std::string read_all(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
}

// The mount table's mount points, unescaped (a space is \040 there).
std::vector<std::string> mount_points()
{
    std::vector<std::string> Points;
    std::ifstream In("/proc/self/mountinfo");
    for (std::string Line; std::getline(In, Line);) {
        std::istringstream Fields(Line);
        std::string Id, Parent, Numbers, Root, Point;
        if (!(Fields >> Id >> Parent >> Numbers >> Root >> Point))
            continue;
        std::string Plain;
        for (std::size_t At = 0; At < Point.size(); ++At)
            if (Point[At] == '\\' && At + 3 < Point.size()) {
                Plain += static_cast<char>(std::stoi(Point.substr(At + 1, 3), nullptr, 8));
                At += 3;
            } else {
                Plain += Point[At];
            }
        Points.push_back(Plain);
    }
    return Points;
}

// Where test processes make folders and files: every ScratchDir's parent but those inside
// another scratch folder.
std::vector<std::string> parents()
{
    std::vector<std::string> Dirs = {"/var/tmp", "/tmp", "/dev/shm"};
#ifdef BUILD_DIR
    Dirs.push_back(BUILD_DIR);
#endif
    if (const char *Temporary = std::getenv("TMPDIR"); Temporary != nullptr && *Temporary != '\0')
        Dirs.push_back(Temporary);
    return Dirs;
}

// What the chosen marks left: processes, mounts, loop devices (by name) and paths.
struct Found {
    std::vector<long> Processes;
    std::vector<std::string> Mounts, Loops, Paths;
    bool empty() const
    {
        return Processes.empty() && Mounts.empty() && Loops.empty() && Paths.empty();
    }
};

class Chooser {
  public:
    explicit Chooser(bool OwnOnly) : OwnOnly(OwnOnly) {}
    bool operator()(const std::string &Mark)
    {
        if (Mark.empty())
            return false;
        if (OwnOnly)
            return Mark == owner_mark();
        auto Known = Judged.find(Mark);
        if (Known == Judged.end())
            Known = Judged.emplace(Mark, owner_gone(Mark)).first;
        return Known->second;
    }

  private:
    bool OwnOnly;
    std::map<std::string, bool> Judged;
};

// The mark in a process's environment as it was started, or "".
std::string process_mark(long Pid)
{
    std::string Environment = read_all("/proc/" + std::to_string(Pid) + "/environ");
    std::string Key = std::string(MarkVariable) + "=";
    for (std::size_t At = 0; At < Environment.size();) {
        std::size_t End = Environment.find('\0', At);
        if (End == std::string::npos)
            End = Environment.size();
        if (Environment.compare(At, Key.size(), Key) == 0)
            return Environment.substr(At + Key.size(), End - At - Key.size());
        At = End + 1;
    }
    return "";
}

std::vector<long> marked_processes(Chooser &Chosen)
{
    std::vector<long> Pids;
    DIR *Proc = opendir("/proc");
    if (Proc == nullptr)
        return Pids;
    while (dirent *Entry = readdir(Proc)) {
        char *End;
        long Pid = std::strtol(Entry->d_name, &End, 10);
        if (*End == '\0' && Pid > 0 && Pid != getpid() && Chosen(process_mark(Pid)))
            Pids.push_back(Pid);
    }
    closedir(Proc);
    return Pids;
}

Found look(Chooser &Chosen)
{
    Found What;
    What.Processes = marked_processes(Chosen);
    for (const std::string &Point : mount_points())
        if (Chosen(mark_in(Point)))
            What.Mounts.push_back(Point);
    std::error_code Failed;
    for (auto &Entry : fs::directory_iterator("/sys/block", Failed)) {
        std::string Name = Entry.path().filename().string();
        if (Name.rfind("loop", 0) == 0 && Chosen(mark_in(read_all(Entry.path() / "loop/backing_file"))))
            What.Loops.push_back(Name);
    }
    for (const std::string &Parent : parents()) {
        DIR *Dir = opendir(Parent.c_str());
        if (Dir == nullptr)
            continue;
        while (dirent *Entry = readdir(Dir)) {
            std::string Name = Entry->d_name;
            if (Name.rfind("crossrun-", 0) == 0 && Chosen(mark_in(Name)))
                What.Paths.push_back(Parent + "/" + Name);
        }
        closedir(Dir);
    }
    return What;
}

// True once Pid is gone or has ended and waits to be reaped, within five seconds.
bool ended(long Pid)
{
    for (int Look = 0; Look < 500; ++Look) {
        std::string Stat = read_all("/proc/" + std::to_string(Pid) + "/stat");
        std::size_t Close = Stat.rfind(')');
        if (Close == std::string::npos || Close + 2 >= Stat.size() || Stat[Close + 2] == 'Z' ||
            Stat[Close + 2] == 'X')
            return true;
        usleep(10000);
    }
    return false;
}

// Kills Pid where it still carries a chosen mark: the process is pinned first, so a PID used
// again meanwhile by another process is never signalled.
void kill_marked(long Pid, Chooser &Chosen)
{
    int Pinned = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(Pid), 0));
    if (Pinned < 0)
        return;
    if (Chosen(process_mark(Pid)))
        syscall(SYS_pidfd_send_signal, Pinned, SIGKILL, nullptr, 0);
    close(Pinned);
}

// Removes a folder or file, giving back the rights and clearing the immutable and append-only
// flags that a test may have left on what is in it.
void remove_tree(const std::string &Path)
{
    std::error_code Ignored;
    auto unlock = [](const fs::path &Name, bool Directory) {
        std::error_code Ignored;
        if (Directory)
            fs::permissions(Name, fs::perms::owner_all, fs::perm_options::add, Ignored);
        int Fd = open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        int Flags = 0;
        if (Fd >= 0 && ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0 &&
            (Flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
            Flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
            ioctl(Fd, FS_IOC_SETFLAGS, &Flags);
        }
        if (Fd >= 0)
            close(Fd);
    };
    struct stat Status;
    if (lstat(Path.c_str(), &Status) != 0)
        return;
    unlock(Path, S_ISDIR(Status.st_mode));
    if (S_ISDIR(Status.st_mode))
        for (auto It = fs::recursive_directory_iterator(Path, Ignored);
             It != fs::recursive_directory_iterator(); It.increment(Ignored)) {
            bool Directory = It->is_directory(Ignored) && !It->is_symlink(Ignored);
            if (Directory || It->is_regular_file(Ignored))
                unlock(It->path(), Directory);
        }
    fs::remove_all(Path, Ignored);
}

void remove_leftovers(bool OwnOnly)
{
    Chooser Chosen(OwnOnly);
    if (look(Chosen).empty())
        return;
    // One cleaner at a time: a loop device is detached only by whoever found it over a marked
    // image, never after another cleaner freed it and a live test took it.
    int Lock = open("/var/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Lock >= 0)
        flock(Lock, LOCK_EX);
    // Processes first: they may start others while they live, and hold the mounts.
    for (int Round = 0; Round < 100; ++Round) {
        std::vector<long> Pids = marked_processes(Chosen);
        if (Pids.empty())
            break;
        for (long Pid : Pids)
            kill_marked(Pid, Chosen);
        for (long Pid : Pids)
            ended(Pid);
    }
    Found What = look(Chosen);
    // The deepest first.
    std::sort(What.Mounts.begin(), What.Mounts.end(),
              [](const std::string &A, const std::string &B) { return A.size() > B.size(); });
    for (const std::string &Point : What.Mounts)
        if (umount2(Point.c_str(), 0) != 0 && umount2(Point.c_str(), MNT_DETACH) != 0 &&
            std::system(("fusermount3 -uz '" + Point + "' >/dev/null 2>&1").c_str()) != 0)
            std::fprintf(stderr, "could not unmount %s, left by a test\n", Point.c_str());
    for (const std::string &Loop : What.Loops) {
        int Fd = open(("/dev/" + Loop).c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd >= 0 && Chosen(mark_in(read_all("/sys/block/" + Loop + "/loop/backing_file"))))
            ioctl(Fd, LOOP_CLR_FD, 0);
        if (Fd >= 0)
            close(Fd);
        // A device still open (a lazy unmount's file system, a udev probe) is only marked to
        // go when its last user lets go: wait a while for that, so the next look finds it gone.
        for (int Tries = 0; Tries < 100 && !read_all("/sys/block/" + Loop + "/loop/backing_file").empty() &&
                            Chosen(mark_in(read_all("/sys/block/" + Loop + "/loop/backing_file")));
             ++Tries)
            usleep(100000);
    }
    // A folder that still has something mounted in it is left: removing it would reach into
    // that file system.
    std::vector<std::string> Points = mount_points();
    for (const std::string &Path : What.Paths) {
        bool Holds = std::any_of(Points.begin(), Points.end(), [&](const std::string &Point) {
            return Point == Path || Point.rfind(Path + "/", 0) == 0;
        });
        if (!Holds)
            remove_tree(Path);
    }
    if (Lock >= 0)
        close(Lock);
}

// Every test process clears what gone ones left as it starts, marks what it starts as its own,
// and clears what it left as it ends. Given CROSSRUN_TEST_TIMEOUT, ctest's limit, it clears its
// own things and ends a little before ctest would kill it.
class Leftovers : public testing::Environment {
  public:
    void SetUp() override
    {
        setenv(MarkVariable, owner_mark().c_str(), 1);
        remove_leftovers(false);
        const char *Limit = std::getenv("CROSSRUN_TEST_TIMEOUT");
        long Seconds = Limit != nullptr ? std::strtol(Limit, nullptr, 10) : 0;
        if (Seconds > 30)
            std::thread([Seconds] {
                std::this_thread::sleep_for(std::chrono::seconds(Seconds - 15));
                std::fprintf(stderr, "\nthe test ran out of its %ld s: what it made is removed\n",
                             Seconds);
                remove_own_leftovers();
                _exit(1);
            }).detach();
    }
    void TearDown() override { remove_own_leftovers(); }
};

[[maybe_unused]] testing::Environment *const Registered = testing::AddGlobalTestEnvironment(new Leftovers);

}  // namespace

const std::string &owner_mark()
{
    static const std::string Mark = "m" + std::to_string(pid_namespace()) + "." +
                                    std::to_string(getpid()) + "." +
                                    std::to_string(start_time(getpid()));
    return Mark;
}

void remove_leftovers_of_the_gone()
{
    remove_leftovers(false);
}

void remove_own_leftovers()
{
    remove_leftovers(true);
}
