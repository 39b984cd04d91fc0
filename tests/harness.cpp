// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
#include "harness.h"
#include "leftovers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// The variable counts as off when it is unset, empty or starts with the digit 0, so "0" turns the
// mode off and so does "01". The constructor of Crossrun asks this for each piped run.
bool keys_from_file()
{
    const char *Set = std::getenv("CROSSRUN_KEYS_FROM_FILE");
    return Set != nullptr && *Set != '\0' && *Set != '0';
}

// Takes the variable out of the environment for this object's lifetime, so that keys_from_file()
// answers false meanwhile. Being set to an empty string is kept apart from being unset, so the
// destructor can put back exactly what was there.
KeysThroughAPipe::KeysThroughAPipe()
{
    const char *Set = std::getenv("CROSSRUN_KEYS_FROM_FILE");
    Had = Set != nullptr;
    // The value is copied before unsetenv, because the pointer from getenv need not stay valid
    // once the environment changes.
    if (Had)
        Saved = Set;
    unsetenv("CROSSRUN_KEYS_FROM_FILE");
}

KeysThroughAPipe::~KeysThroughAPipe()
{
    if (Had)
        setenv("CROSSRUN_KEYS_FROM_FILE", Saved.c_str(), 1);
}

// Any non-empty value counts here, even "0", unlike in keys_from_file().
bool under_wine()
{
    const char *Set = std::getenv("CROSSRUN_EXE");
    return Set != nullptr && *Set != '\0';
}

std::string test_drive()
{
    const char *Set = std::getenv("CROSSRUN_TEST_DRIVE");
    return Set != nullptr && *Set != '\0' ? Set : "C:";
}

std::string crossrun_binary()
{
    const char *Override = std::getenv("CROSSRUN_BINARY");
    return Override != nullptr && *Override != '\0' ? Override : CROSSRUN_BUILT_BINARY;
}

// True where Dir is a directory of a disk file system that this process may write.
static bool on_a_disk(const std::string &Dir)
{
    // The test needs both write and search rights: without search rights nothing could be made or
    // opened inside the directory. An empty name or a failing statfs answers false.
    struct statfs Fs;
    return !Dir.empty() && statfs(Dir.c_str(), &Fs) == 0 && Fs.f_type != TMPFS_MAGIC &&
           Fs.f_type != RAMFS_MAGIC && access(Dir.c_str(), W_OK | X_OK) == 0;
}

// Runs that must read a disk are made on one, whatever TMPDIR says (a tmpfs on many systems):
// /var/tmp, which every user may reach, else the build tree.
static std::string disk_parent()
{
    for (const std::string &Dir : {std::string("/var/tmp"), std::string(BUILD_DIR)})
        if (on_a_disk(Dir))
            return Dir;
    // Last resort, which may itself be a memory file system. That is why disk_directory() checks
    // the result again instead of relying on it.
    return fs::temp_directory_path().string();
}

// An empty Parent means a directory on a disk is wanted. The owner mark in the name comes before
// the six characters that mkdtemp replaces.
ScratchDir::ScratchDir(const std::string &Parent)
{
    std::string Base = Parent.empty() ? disk_parent() : Parent;
    std::string Template = Base + "/crossrun-test-" + owner_mark() + "-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed in " + Base);
    // mkdtemp has written the real name over the X characters in Template, so Path may only be
    // taken from it after the call.
    Path = Template;
}

ScratchDir::~ScratchDir()
{
    // Errors are collected and dropped, since a destructor must not throw. Rights are added to a
    // directory before the iterator steps on, which is when it descends into it. Symbolic links
    // are skipped because changing their permissions would change the target, which may lie
    // outside this tree.
    std::error_code Ignored;
    // Tests may leave directories without write or search rights; give them back first.
    for (auto It = fs::recursive_directory_iterator(Path, Ignored);
         It != fs::recursive_directory_iterator(); It.increment(Ignored))
        if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
            fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
    // The walk yields only what is below Path, so the top directory needs its own rights back
    // before its entries can be removed.
    fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, Ignored);
    fs::remove_all(Path, Ignored);
}

// Starts the program in Dir and leaves the parent with In and Out as its ends of the run.
// Everything that can be prepared, such as the argument list and files, is made before the fork;
// the child only rearranges descriptors and settings and then executes.
Crossrun::Crossrun(const std::vector<std::string> &Args, const std::string &Dir, Input How,
                   const struct termios *Settings, const std::vector<std::string> &Wrapper,
                   const std::string &Binary, Errors Err)
{
    // The command is built from the outside in: wrapper, kernel runner if asked for, binary,
    // arguments. With as_nobody() as the wrapper, setpriv therefore starts the runner, and the
    // runner gets the binary as its argument.
    std::vector<std::string> Argv = Wrapper;
    std::string Runner = older_kernel_runner();
    if (!Runner.empty())
        Argv.push_back(Runner);
    Argv.push_back(Binary.empty() ? crossrun_binary() : Binary);
    Argv.insert(Argv.end(), Args.begin(), Args.end());

    // The value -1 marks a pipe not made yet. Further down, InPipe is created only if the keys
    // file has not already filled it.
    int InPipe[2] = {-1, -1};
    int OutPipe[2] = {-1, -1};
    if (How == Pipe && keys_from_file()) {
        // Keys go into a file that grows as they are sent; its end is the end of input.
        std::string Template = "/tmp/crossrun-keys-" + owner_mark() + "-XXXXXX";
        int Fd = mkostemp(Template.data(), 0);
        if (Fd < 0)
            throw std::runtime_error("mkstemp failed");
        KeysFile = Template;
        InPipe[1] = Fd;
        // Opened a second time rather than duplicated, so that reader and writer have separate
        // file offsets. With a shared offset, the child would start reading where the last write
        // ended and see no keys.
        InPipe[0] = open(Template.c_str(), O_RDONLY | O_CLOEXEC);
    }
    int ErrorsFd = -1;
    if (Err == Captured) {
        std::string Template = "/tmp/crossrun-errors-" + owner_mark() + "-XXXXXX";
        ErrorsFd = mkostemp(Template.data(), O_CLOEXEC);
        if (ErrorsFd < 0)
            throw std::runtime_error("mkstemp failed");
        ErrorsFile = Template;
    }
    if (How == Terminal) {
        // 25 rows and 80 columns, fixed so that output does not depend on the terminal the tests
        // run in.
        struct winsize Size = {25, 80, 0, 0};
        // The child gets the new terminal as its controlling terminal and as all three standard
        // streams. A null Settings leaves the system's defaults in place.
        Pid = forkpty(&Master, nullptr, const_cast<struct termios *>(Settings), &Size);
    } else {
        // Close-on-exec keeps the original pipe ends out of the program. The copies that dup2
        // makes on descriptors 0 and 1 do not inherit the flag, so those survive the exec.
        if ((InPipe[0] < 0 && pipe2(InPipe, O_CLOEXEC) != 0) || pipe2(OutPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        Pid = fork();
    }
    if (Pid < 0)
        throw std::runtime_error("fork failed");
    if (Pid == 0) {
        if (How == Pipe) {
            dup2(InPipe[0], STDIN_FILENO);
            dup2(OutPipe[1], STDOUT_FILENO);
        }
        if (Err == Captured)
            dup2(ErrorsFd, STDERR_FILENO);
        if (Err == Closed)
            close(STDERR_FILENO);
        // A pipe whose reading end is closed makes every write to standard error fail with EPIPE,
        // or raise SIGPIPE where that is not ignored.
        int Gone[2];
        if (Err == Broken && pipe(Gone) == 0) {
            close(Gone[0]);
            dup2(Gone[1], STDERR_FILENO);
            close(Gone[1]);
        }
        // Exit code 126 stands for a directory that could not be entered and 127, below, for a
        // program that could not be started. _exit is used so the child does not run the exit
        // handlers it inherited, such as the one in reachable_binary() that deletes the shared
        // copy.
        if (chdir(Dir.c_str()) != 0)
            _exit(126);
        if (How == Terminal)
            setenv("TERM", "xterm", 1);  // a terminal that clears, whatever ran the tests
        std::vector<char *> Raw;
        for (auto &Arg : Argv)
            Raw.push_back(Arg.data());
        Raw.push_back(nullptr);
        // send() ignores SIGPIPE in the test process, and an ignored signal stays ignored across
        // exec. Without this reset, a run started after the first send() would behave differently
        // from one started before it.
        signal(SIGPIPE, SIG_DFL);
        struct rlimit NoCore = {0, 0};  // a run ended by SIGQUIT leaves no core behind
        setrlimit(RLIMIT_CORE, &NoCore);
        execvp(Raw[0], Raw.data());
        _exit(127);
    }
    if (ErrorsFd >= 0)
        close(ErrorsFd);
    // With a terminal, both directions share one descriptor. Code that closes In or Out must
    // therefore compare it with Master first, or the same descriptor would be closed twice.
    if (How == Terminal) {
        In = Out = Master;
    } else {
        // The parent must let go of the child's ends. While it held OutPipe[1] itself, reading Out
        // would never reach the end of the output.
        close(InPipe[0]);
        close(OutPipe[1]);
        In = InPipe[1];
        Out = OutPipe[0];
    }
}

Crossrun::~Crossrun()
{
    // A run that finish() has not collected is killed and reaped here, so a test that stops early
    // leaves neither a process nor a zombie. After finish() the Pid may belong to another process,
    // hence the check of Finished.
    if (!Finished && Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (In >= 0 && In != Master)
        close(In);
    if (Out >= 0 && Out != Master)
        close(Out);
    if (Master >= 0)
        close(Master);
    if (!KeysFile.empty())
        unlink(KeysFile.c_str());
    if (!ErrorsFile.empty())
        unlink(ErrorsFile.c_str());
}

// Gives everything written to standard error so far, and can be called while the program still
// runs. Without Captured there is no file and the result is empty.
std::string Crossrun::errors() const
{
    return ErrorsFile.empty() ? "" : read_file(ErrorsFile);
}

// Keeps only the lines that start with "crossrun: " and drops the rest. Under Wine it also checks
// the remarks on Wine and removes them, so callers can compare the same list on both platforms.
std::vector<std::string> crossrun_lines(const std::string &Errors)
{
    std::vector<std::string> Lines;
    std::istringstream In(Errors);
    bool Summary = false;  // the line before was the verify phase's summary
    for (std::string Line; std::getline(In, Line);) {
        if (Line.rfind("crossrun: ", 0) != 0)
            continue;
        if (under_wine()) {
            // Under Wine the host's page cache may answer every read: no line may say that a
            // pass read the disk, or that none did, and one line on Wine follows the summary.
            if (Line.find("read the disk") != std::string::npos)
                ADD_FAILURE() << "under Wine a line speaks of reading the disk: " << Line;
            bool OnWine = Line.find("Wine") != std::string::npos;
            // Exactly one of the two being true is an error. A summary followed by a Wine line
            // passes; a summary followed by another crossrun line fails, and so does a Wine line
            // with no summary just before it. Lines without the prefix were skipped earlier and do
            // not come between the two.
            if (Summary != OnWine)
                ADD_FAILURE() << (OnWine ? "a line on Wine where no summary comes before it: "
                                         : "no line on Wine after the summary, but: ")
                              << Line;
            Summary = Line.rfind("crossrun: verify phase: ", 0) == 0;
            if (OnWine)
                continue;
        }
        Lines.push_back(Line);
    }
    // Catches a summary that was the last crossrun line, which the loop could not judge because no
    // later line came.
    if (Summary)
        ADD_FAILURE() << "under Wine no line on Wine follows the summary";
    return Lines;
}

void Crossrun::send(const std::string &Keys)
{
    // Writing to a program that has already ended would otherwise kill the whole test process.
    // With the signal ignored, write fails instead and the rest of the keys is dropped without an
    // error.
    signal(SIGPIPE, SIG_IGN);
    std::size_t Done = 0;
    while (Done < Keys.size()) {
        ssize_t Wrote = write(In, Keys.data() + Done, Keys.size() - Done);
        if (Wrote <= 0)
            return;
        // A write may take only part of the data, so the next one goes on from where it stopped.
        Done += static_cast<std::size_t>(Wrote);
    }
}

// Ends a pipe's input by closing it. It does nothing for a terminal, whose descriptor also carries
// the output, nor for a keys file, where the reader meets the end of input at the end of the file.
void Crossrun::close_input()
{
    if (In >= 0 && In != Master && KeysFile.empty()) {
        close(In);
        In = -1;
    }
}

void Crossrun::close_output()
{
    if (Out >= 0 && Out != Master) {
        close(Out);
        Out = -1;
        // Marking the output as ended stops wait_for(), drain() and finish() from reading a
        // descriptor that is gone.
        OutputEnded = true;
    }
}

// Closing the master side hangs up the terminal, which the kernel reports to its session with
// SIGHUP. Each descriptor that shared it is set to -1, so the destructor will not close it again.
void Crossrun::hang_up()
{
    if (Master < 0)
        return;
    close(Master);
    if (In == Master)
        In = -1;
    if (Out == Master)
        Out = -1;
    Master = -1;
    OutputEnded = true;
}

// Returns true only when bytes were added. False covers a timeout, a failed poll and the end of
// output alike; Ended is what tells the end from the others.
bool read_output(int Fd, std::string &Output, double Seconds, bool &Ended)
{
    if (Ended || Fd < 0)
        return false;
    struct pollfd Ready = {Fd, POLLIN, 0};
    // poll takes whole milliseconds: 0.2 seconds becomes 200, and anything below 0.001 becomes 0,
    // which only looks without waiting.
    if (poll(&Ready, 1, static_cast<int>(Seconds * 1000)) <= 0)
        return false;
    char Chunk[4096];
    ssize_t Read = read(Fd, Chunk, sizeof Chunk);
    if (Read <= 0) {
        Ended = true;  // a pipe's end, or EIO once a terminal's last user has gone
        return false;
    }
    Output.append(Chunk, static_cast<std::size_t>(Read));
    return true;
}

bool Crossrun::read_some(double Seconds)
{
    return read_output(Out, Output, Seconds, OutputEnded);
}

// Searches from Seen, just past the previous match, so waiting twice for one text needs it to be
// printed twice. When the text does not come, Seen stays put and the same output can be searched
// for something else.
bool Crossrun::wait_for(const std::string &Text, double Seconds)
{
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    for (;;) {
        // The search comes before the time check, so text already collected is found even with no
        // time left. It starts at Seen each round, which also finds text split between two reads.
        std::size_t At = Output.find(Text, Seen);
        if (At != std::string::npos) {
            Seen = At + Text.size();
            return true;
        }
        std::chrono::duration<double> Left = Deadline - std::chrono::steady_clock::now();
        if (Left.count() <= 0 || OutputEnded)
            return false;
        read_some(Left.count());
    }
}

// Collects output for the full time unless it ends sooner. Seen is not moved, so wait_for() can
// still find what was gathered here.
void Crossrun::drain(double Seconds)
{
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    for (;;) {
        std::chrono::duration<double> Left = Deadline - std::chrono::steady_clock::now();
        if (Left.count() <= 0 || OutputEnded)
            return;
        read_some(Left.count());
    }
}

// Returns the raw wait status, which exit_code() decodes. A second call gives the stored status,
// because a process can be reaped only once.
int Crossrun::finish(double Seconds)
{
    if (Finished)
        return Status;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // Output is read before waiting for the exit: a program blocked on a full pipe would never
    // end. The same deadline covers this loop and the one that waits for the process.
    while (!OutputEnded && std::chrono::steady_clock::now() < Deadline)
        read_some(0.2);
    struct rusage Usage {};
    for (;;) {
        pid_t Done = wait4(Pid, &Status, WNOHANG, &Usage);
        if (Done == Pid)
            break;
        if (std::chrono::steady_clock::now() >= Deadline) {
            kill(Pid, SIGKILL);  // a hung run must not hang the suite
            wait4(Pid, &Status, 0, &Usage);
            break;
        }
        read_some(0.05);
    }
    Finished = true;
    // User and system time added together: 1.5 s of user time and 0.25 s of system time give 1.75.
    CpuSeconds = static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                 static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
    return Status;
}

// An exit with code 3 gives 3. A process ended by a signal, as by the SIGKILL in finish(), gives
// -1, which no real exit code can be.
int exit_code(int WaitStatus)
{
    return WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
}

// Reads the settings a new terminal starts with by opening one and closing it again. If none can
// be opened, the result is all zeros.
struct termios fresh_settings()
{
    int Master, Slave;
    struct termios Settings {};
    if (openpty(&Master, &Slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(Slave, &Settings);
        close(Slave);
        close(Master);
    }
    return Settings;
}

// Compares the four flag words and the control characters. Line speeds are not looked at, so two
// terminals that differ only there count as the same.
bool same_settings(const struct termios &A, const struct termios &B)
{
    return A.c_iflag == B.c_iflag && A.c_oflag == B.c_oflag && A.c_cflag == B.c_cflag &&
           A.c_lflag == B.c_lflag && std::memcmp(A.c_cc, B.c_cc, sizeof A.c_cc) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file; exists() tells
// the two apart.
std::string read_file(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
}

void write_file(const std::string &Path, const std::string &Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// lstat does not follow links, so a symbolic link whose target is missing still exists here, while
// file_size() follows it and gives -1.
bool exists(const std::string &Path)
{
    struct stat Status;
    return lstat(Path.c_str(), &Status) == 0;
}

long long file_size(const std::string &Path)
{
    struct stat Status;
    return stat(Path.c_str(), &Status) == 0 ? static_cast<long long>(Status.st_size) : -1;
}

// The pattern is 240 blocks of 31744 bytes, each holding 16-bit words that count up from 0, low
// byte first. At offset 514 the word is 257, so bytes 514 and 515 are both 1. At offset 31744 the
// count starts again at 0.
bool holds_test_pattern(const std::string &Bytes)
{
    if (Bytes.size() != 7618560)
        return false;
    for (std::size_t Offset = 0; Offset < Bytes.size(); ++Offset) {
        unsigned Word = static_cast<unsigned>((Offset % 31744) / 2);
        unsigned Expected = Offset % 2 == 0 ? Word % 256 : Word / 256;
        if (static_cast<unsigned char>(Bytes[Offset]) != Expected)
            return false;
    }
    return true;
}

// Empty when the kernel reports no read_bytes for this process or when no disk can be written, so
// a caller can tell that disk reads cannot be measured here.
std::string disk_directory()
{
    if (process_io(getpid()).count("read_bytes") == 0)
        return "";
    std::string Parent = disk_parent();
    return on_a_disk(Parent) ? Parent : "";
}

std::string reachable_binary()
{
    static std::string Copy;
    // A binary chosen through the environment is used where it is and never copied.
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        return crossrun_binary();
    if (!Copy.empty())
        return Copy;
    // A folder of its own, mode 0755, on a file system where programs may run: never /dev/shm,
    // and never the build tree, which may be in a folder only its owner may enter.
    for (const std::string &Parent : {std::string("/var/tmp"), std::string("/tmp")}) {
        std::string Template = Parent + "/crossrun-binary-" + owner_mark() + "-XXXXXX";
        if (mkdtemp(Template.data()) == nullptr)
            continue;
        std::string Target = Template + "/crossrun";
        std::error_code Failed;
        fs::copy_file(CROSSRUN_BUILT_BINARY, Target, Failed);
        // Running the copy once proves that programs may run from this file system; on one mounted
        // noexec the copy succeeds but the start fails, and the next parent is tried.
        if (!Failed && chmod(Template.c_str(), 0755) == 0 && chmod(Target.c_str(), 0755) == 0 &&
            std::system(("'" + Target + "' --version >/dev/null 2>&1").c_str()) == 0) {
            // The exit handler captures nothing, so the name has to be in a static variable.
            // older_kernel_runner() may put its program in this folder too, and it is removed
            // along with it.
            static std::string Folder;
            Folder = Template;
            std::atexit([] {
                std::error_code Ignored;
                fs::remove_all(Folder, Ignored);
            });
            Copy = Target;
            return Copy;
        }
        std::error_code Ignored;
        fs::remove_all(Template, Ignored);
    }
    return crossrun_binary();
}

std::string older_kernel_runner()
{
    static std::string Copy;
    // The environment is read before the cached path, so turning the variable off takes effect
    // even after a copy was made.
    const char *Asked = std::getenv("CROSSRUN_OLDER_KERNEL");
    if (Asked == nullptr || *Asked == '\0')
        return "";
    if (!Copy.empty())
        return Copy;
    // Beside a copy of the binary every user can run, where there is one.
    std::string Binary = reachable_binary();
    // A folder is used only when reachable_binary() really made a copy. With an overridden binary,
    // or when no copy could be made, the runner stays where it was built.
    std::string Folder = Binary != CROSSRUN_BUILT_BINARY && Binary != crossrun_binary()
                             ? fs::path(Binary).parent_path().string()
                             : "";
    std::error_code Failed;
    if (!Folder.empty()) {
        std::string Target = Folder + "/older_kernel";
        fs::copy_file(OLDER_KERNEL_RUNNER, Target, fs::copy_options::overwrite_existing, Failed);
        if (!Failed && chmod(Target.c_str(), 0755) == 0)
            return Copy = Target;
    }
    return Copy = OLDER_KERNEL_RUNNER;
}

// To be given to Crossrun as its wrapper. Clearing the groups matters because supplementary groups
// would otherwise keep granting access, and the final "--" makes setpriv take what follows as the
// command.
std::vector<std::string> as_nobody()
{
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// The counters of one process alone.
static IoCounters own_io(pid_t Pid)
{
    IoCounters Fields;
    std::ifstream In("/proc/" + std::to_string(Pid) + "/io");
    std::string Key;
    long long Value;
    // Each line has a name with a colon and a number, so "rchar: 4096" is stored under "rchar" as
    // 4096. A process that has gone, or whose file may not be read, gives an empty map.
    while (In >> Key >> Value)
        Fields[Key.substr(0, Key.size() - 1)] = Value;
    return Fields;
}

// Sums the counters of Pid and, by calling itself, of its descendants. An empty result means that
// Pid itself could not be read, which after_passes() takes as the end of the run.
IoCounters process_io(pid_t Pid)
{
    IoCounters Sum = own_io(Pid);
    if (Sum.empty())
        return Sum;
    // A wrapper (Wine's, say) runs the program in processes of its own below Pid.
    std::ifstream Children("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) +
                           "/children");
    pid_t Child;
    while (Children >> Child)
        for (auto [Key, Value] : process_io(Child))
            Sum[Key] += Value;
    return Sum;
}

// Nanoseconds Pid has been runnable, on a processor or waiting for one; -1 where the kernel
// keeps no scheduler statistics.
static long long runnable_ns(pid_t Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/schedstat");
    long long OnCpu, Waiting;
    return In >> OnCpu >> Waiting ? OnCpu + Waiting : -1;
}

// Takes 20 looks 10 ms apart, about 0.2 seconds in all, and needs 15 of them to find the process
// sleeping. Only if that fails does the scheduler's own accounting decide.
bool waits_asleep(pid_t Pid)
{
    int Asleep = 0;
    auto Start = std::chrono::steady_clock::now();
    long long RunnableBefore = runnable_ns(Pid);
    for (int Look = 0; Look < 20; ++Look) {
        std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
        std::string Line;
        std::getline(In, Line);
        // The state letter follows the program name, which is in parentheses and may contain some
        // itself. Searching for the last one works for "42 (a) b) S 1" too, where the letter is
        // two characters after it.
        std::size_t Close = Line.rfind(')');
        Asleep += Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] == 'S';
        usleep(10000);
    }
    if (Asleep >= 15)
        return true;
    // On a busy processor a process that wakes now and then waits long for it each time, and
    // shows as running: it is asleep if it was runnable, on a processor or queued for one,
    // for less than half of the time looked at. A process that spins is runnable throughout.
    long long Runnable = runnable_ns(Pid) - RunnableBefore;
    auto Looked = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - Start)
                      .count();
    // With 200 ms looked at, 80 ms runnable means asleep and 120 ms does not. A -1 from either
    // reading, or a process gone in between, answers false.
    return RunnableBefore >= 0 && Runnable >= 0 && Runnable < Looked / 2;
}

// Measures from the counters at the time of the call, so passes made earlier do not count.
bool passes_go_on(pid_t Pid, double Passes)
{
    return !after_passes(Pid, process_io(Pid), Passes).empty();
}

// Waits until the bytes read since From reach the given number of passes over a file of 7618560
// bytes; 2.5 passes are 19046400 bytes. Empty means the time ran out or the process has gone.
IoCounters after_passes(pid_t Pid, const IoCounters &From, double Passes, double Seconds)
{
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    const double FileBytes = 7618560;
    while (std::chrono::steady_clock::now() < Deadline) {
        IoCounters Now = process_io(Pid);
        if (Now.empty())
            break;
        // rchar counts what read calls returned, whether from the disk or the page cache, so
        // progress shows even when the disk is not touched. From is const, which rules out the []
        // operator and calls for the check before at().
        if (From.count("rchar") != 0 && Now["rchar"] - From.at("rchar") >= Passes * FileBytes)
            return Now;
        usleep(10000);
    }
    return {};
}

// Waits for at least Least passes, then goes on until Most passes or until Seconds have gone by
// since the start. Only failing to reach Least gives an empty result.
IoCounters passes_for_a_while(pid_t Pid, const IoCounters &From, double Least, double Most,
                              double Seconds)
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    IoCounters Now = after_passes(Pid, From, Least);
    if (Now.empty() || std::chrono::steady_clock::now() >= Until)
        return Now;
    std::chrono::duration<double> Left = Until - std::chrono::steady_clock::now();
    IoCounters More = after_passes(Pid, From, Most, Left.count());
    if (!More.empty())
        return More;
    // Most was not reached in time, so the newest counters are taken. If the process has ended
    // meanwhile, those from the first wait still hold.
    More = process_io(Pid);
    return More.empty() ? Now : More;
}

// Forks a process that keeps using the file's pages, by reading, through a mapping or by locking
// its start, until the destructor kills it. The constructor returns only after one full round over
// the file, or with Pid at -1 if that failed.
FileHolder::FileHolder(const std::string &Path, How Way)
{
    int Ready[2];
    if (pipe(Ready) != 0)
        return;
    Pid = fork();
    if (Pid == 0) {
        // Nothing of the test's may stay open here: a run's input must end when the test closes it.
        for (int Fd = 3; Fd < 1024; ++Fd)
            if (Fd != Ready[1])
                close(Fd);
        int Fd = open(Path.c_str(), O_RDONLY);
        struct stat Status;
        if (Fd < 0 || fstat(Fd, &Status) != 0)
            _exit(1);
        // A block device tells its size only by its end.
        std::size_t Bytes = static_cast<std::size_t>(
            S_ISBLK(Status.st_mode) ? lseek(Fd, 0, SEEK_END) : Status.st_size);
        // volatile makes the compiler carry out each read of a page, although the sum is hardly
        // used.
        const volatile unsigned char *Pages = nullptr;
        // At most the first 64 KiB are locked, which keeps the request small against the limit on
        // locked memory; a shorter file is locked whole.
        if (Way == LocksStart)
            Bytes = Bytes < 65536 ? Bytes : 65536;
        // An empty file cannot be mapped, so for the mapping ways the child exits and the
        // constructor reports failure through Pid.
        if (Way != Reads) {
            void *Map = mmap(nullptr, Bytes, PROT_READ, MAP_SHARED, Fd, 0);
            if (Map == MAP_FAILED || (Way == LocksStart && mlock(Map, Bytes) != 0))
                _exit(1);
            Pages = static_cast<const unsigned char *>(Map);
        }
        static char Block[1 << 20];
        for (bool First = true;; First = false) {
            unsigned Sum = 0;
            if (Way != Reads)
                for (std::size_t At = 0; At < Bytes; At += 4096)
                    Sum += Pages[At];
            else
                for (off_t At = 0; pread(Fd, Block, sizeof Block, At) > 0; At += sizeof Block)
                    Sum += static_cast<unsigned char>(Block[0]);
            // The byte goes out after the first round only and its value has no meaning; its
            // arrival says that each page was touched once.
            if (First && write(Ready[1], &Sum, 1) != 1)
                _exit(1);
        }
    }
    // With the parent's writing end closed, a child that exits early makes the read return 0 at
    // once, rather than leaving the parent to wait out the 60 seconds.
    close(Ready[1]);
    struct pollfd Wait = {Ready[0], POLLIN, 0};
    char Byte;
    if (Pid < 0 || poll(&Wait, 1, 60000) != 1 || read(Ready[0], &Byte, 1) != 1) {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        // Set after the child is reaped, so the destructor does not signal a process number that
        // may have been given to another.
        Pid = -1;
    }
    close(Ready[0]);
}

FileHolder::~FileHolder()
{
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
}
