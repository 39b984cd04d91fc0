// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Runs the built crossrun as an operator or a script would: through pipes or a
// pseudo-terminal, in a scratch directory, and reads what it shows.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

// A case of a parameter table, named by its first field: the name shows in gtest's messages
// and, through case_name, in the test's own name.
namespace cases {
struct Named {
    const char *Name;
};
inline std::ostream &operator<<(std::ostream &Out, const Named &Case)
{
    return Out << Case.Name;
}
}  // namespace cases
using cases::Named;
inline constexpr auto case_name = [](const auto &Info) { return std::string(Info.param.Name); };

// The binary under test: the build's own, or CROSSRUN_BINARY (a wrapper that runs
// crossrun.exe under Wine, say).
std::string crossrun_binary();

// With CROSSRUN_KEYS_FROM_FILE set, keys reach crossrun through a file instead of a pipe.
bool keys_from_file();

// While it lives, keys reach the runs started through a pipe, even where
// CROSSRUN_KEYS_FROM_FILE says a file (under Wine, whose pipes crossrun.exe reads on a thread).
class KeysThroughAPipe {
  public:
    KeysThroughAPipe();
    ~KeysThroughAPipe();
    KeysThroughAPipe(const KeysThroughAPipe &) = delete;
    KeysThroughAPipe &operator=(const KeysThroughAPipe &) = delete;

  private:
    bool Had = false;
    std::string Saved;
};

// True when the binary under test is crossrun.exe under Wine (CROSSRUN_EXE is set).
bool under_wine();

// The drive argument the tests pass: C:, or CROSSRUN_TEST_DRIVE.
std::string test_drive();

// A copy of the binary that another user can run (nobody, through setpriv or su): in a folder
// of its own, mode 0755, on a file system where programs may run; the binary itself where
// CROSSRUN_BINARY names another.
std::string reachable_binary();

// The runner that makes the kernel refuse every call newer than Linux 5.10, as a copy every user
// can run, where CROSSRUN_OLDER_KERNEL is set: every run of crossrun is then started under it.
// "" where it is not set.
std::string older_kernel_runner();

// The wrapper that runs a command as nobody.
std::vector<std::string> as_nobody();

// A fresh directory, removed with its contents: under Parent, or else on a disk file system
// every user may reach (/var/tmp, else the build tree), whatever TMPDIR says.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string &Parent = "");
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return Path; }
    std::string file(const std::string &Name) const { return Path + "/" + Name; }
    std::string test_file() const { return file("CROSSRUN.TMP"); }

  private:
    std::string Path;
};

class Crossrun {
  public:
    enum Input { Pipe, Terminal };
    // Standard error: the test's own (or the terminal, with Terminal), a file that errors()
    // reads, closed, or a pipe whose reader has gone.
    enum Errors { Inherited, Captured, Closed, Broken };

    // Starts crossrun with Args in Dir. With Terminal, standard input and output are a
    // pseudo-terminal set to Settings (or the usual cooked defaults).
    // Wrapper, if given, runs first and is handed crossrun's command line (setpriv, say);
    // Binary, if given, is run in place of crossrun_binary() (reachable_binary(), say).
    Crossrun(const std::vector<std::string> &Args, const std::string &Dir, Input How = Pipe,
             const struct termios *Settings = nullptr, const std::vector<std::string> &Wrapper = {},
             const std::string &Binary = "", Errors Err = Inherited);
    ~Crossrun();
    Crossrun(const Crossrun &) = delete;
    Crossrun &operator=(const Crossrun &) = delete;

    void send(const std::string &Keys);
    void close_input();   // pipes only: the end of input (a keys file ends by itself)
    void close_output();  // pipes only: the reader of the run's output goes away
    void hang_up();       // a terminal only: its window closes, and nothing more is read

    // Reads output until Text appears past the last match; false after Seconds.
    bool wait_for(const std::string &Text, double Seconds = 60);
    // Reads output for a while, to see that nothing more arrives.
    void drain(double Seconds);
    // Waits for the process to end, reading all its output; returns the wait status.
    int finish(double Seconds = 120);

    pid_t pid() const { return Pid; }
    int terminal() const { return Master; }  // the pseudo-terminal's master side
    const std::string &output() const { return Output; }
    std::string errors() const;  // what it wrote to standard error, where Captured
    double cpu_seconds() const { return CpuSeconds; }  // user + system, once finished
    std::size_t seen() const { return Seen; }

  private:
    bool read_some(double Seconds);

    pid_t Pid = -1;
    int In = -1;
    int Out = -1;
    int Master = -1;
    bool OutputEnded = false;
    bool Finished = false;
    int Status = 0;
    double CpuSeconds = 0;
    std::string Output;
    std::size_t Seen = 0;
    std::string KeysFile;
    std::string ErrorsFile;
};

// The lines of Errors that crossrun wrote ("crossrun: ..."), each without its newline; lines of
// a wrapper's own (Wine's) are left out. Under Wine, where no line may speak of reading the
// disk and one line on Wine follows the verify phase's summary, that is checked (a failure of
// the calling test where it does not hold) and the line on Wine is left out too.
std::vector<std::string> crossrun_lines(const std::string &Errors);

// Reads what Fd has within Seconds onto Output; false when nothing came. At the end of the
// output (a pipe's end, a terminal whose last user has gone) sets Ended, and reads no more.
bool read_output(int Fd, std::string &Output, double Seconds, bool &Ended);

// Exit status of a wait status, or -1 if the process did not exit normally.
int exit_code(int WaitStatus);

// The settings a new terminal starts with: cooked, echoing, signal keys on.
struct termios fresh_settings();
bool same_settings(const struct termios &A, const struct termios &B);

std::string read_file(const std::string &Path);
void write_file(const std::string &Path, const std::string &Bytes);
bool exists(const std::string &Path);  // as a name, without following a link
long long file_size(const std::string &Path);

// True when Bytes is 7,618,560 bytes of the test pattern.
bool holds_test_pattern(const std::string &Bytes);

// A directory on a file system whose reads the kernel counts as storage reads (/var/tmp,
// else the build folder), or "" where there is none or no counts.
std::string disk_directory();

// The counters of /proc/PID/io (rchar, read_bytes, ...) of Pid and every process below it;
// empty where they cannot be read.
using IoCounters = std::map<std::string, long long>;
IoCounters process_io(pid_t Pid);

// Waits until Pid has read Passes more passes of the test file (by rchar) than it had in
// From, and returns its counters then; empty if that does not happen within Seconds.
IoCounters after_passes(pid_t Pid, const IoCounters &From, double Passes, double Seconds = 120);

// For a figure per pass, where the number of passes is not the point: waits until Pid has read
// Least more passes than in From (empty if not within 120 s), then goes on until Most passes
// or Seconds from the start, whichever comes first, and returns its counters then. A busy
// disk gives fewer passes, not a test near its time limit.
IoCounters passes_for_a_while(pid_t Pid, const IoCounters &From, double Least, double Most,
                              double Seconds = 10);

// True once Pid has read Passes more passes from now, false if it does not within 120 s.
bool passes_go_on(pid_t Pid, double Passes);

// True when Pid is found asleep in most of twenty looks, or was runnable for less than half
// of them (a busy processor keeps a waking process queued): it waits, and does not spin.
bool waits_asleep(pid_t Pid);

// Another process that keeps the test file's pages (or a block device's) in memory while a run
// reads it: one
// that maps the file and touches every page, one that reads it whole, over and over, or one
// that maps and locks its first 64 KiB alone (a desktop indexer holding part of a file).
class FileHolder {
  public:
    enum How { Maps, Reads, LocksStart };
    // Returns once every page has been touched or read once.
    FileHolder(const std::string &Path, How Way);
    ~FileHolder();
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;
    bool holding() const { return Pid > 0; }

  private:
    pid_t Pid = -1;
};
