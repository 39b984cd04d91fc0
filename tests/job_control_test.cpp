// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun run from an interactive shell with job control on a pseudo-terminal, as the
// operator runs it: started in the background, stopped with Ctrl-Z, sent on with bg,
// brought back with fg, ended with kill. The terminal is the shell's whenever the run is not
// in the foreground, and keys act at once again when it is.

#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// An interactive shell on a fresh pseudo-terminal, started in Dir.
class Shell {
  public:
    Shell(const std::vector<std::string> &Command, const std::string &Dir)
    {
        Settings = fresh_settings();
        struct winsize Size = {25, 80, 0, 0};
        Pid = forkpty(&Master, nullptr, &Settings, &Size);
        if (Pid == 0) {
            if (chdir(Dir.c_str()) != 0)
                _exit(126);
            setenv("PS1", "$ ", 1);
            setenv("TERM", "xterm", 1);
            unsetenv("ENV");
            std::vector<char *> Argv;
            for (const std::string &Arg : Command)
                Argv.push_back(const_cast<char *>(Arg.c_str()));
            Argv.push_back(nullptr);
            execvp(Argv[0], Argv.data());
            _exit(127);
        }
    }
    ~Shell()
    {
        if (Job > 0)
            kill(Job, SIGKILL);
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        if (Master >= 0)
            close(Master);
    }

    // The terminal hangs up: its window is closed, its connection dropped.
    void hang_up()
    {
        close(Master);
        Master = -1;
    }

    // After a hang-up: true once the shell has ended of itself, doing to its jobs what it
    // does when its window closes; false if it is still there after Seconds.
    bool ends_by_itself(double Seconds = 30)
    {
        for (int Tries = 0; Tries < static_cast<int>(Seconds * 50); ++Tries) {
            if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
                Pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The job is ended and reaped by the caller: the destructor leaves it alone.
    void forget_job() { Job = -1; }
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;

    void type(const std::string &Keys)
    {
        [[maybe_unused]] ssize_t Ignored = write(Master, Keys.data(), Keys.size());
    }

    // Reads until Text appears past what was already found; false after Seconds.
    bool wait_for(const std::string &Text, double Seconds = 30)
    {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
        for (;;) {
            std::size_t At = Output.find(Text, Seen);
            if (At != std::string::npos) {
                Seen = At + Text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= Deadline || Ended)
                return false;
            read_some(0.05);
        }
    }

    // Reads until a line that starts with Start has ended, and returns the rest of it; "" if
    // none comes within Seconds.
    std::string rest_of_line(const std::string &Start, double Seconds = 30)
    {
        if (!wait_for(Start, Seconds))
            return "";
        std::size_t From = Seen;
        if (!wait_for("\r\n", 10))
            return "";
        return Output.substr(From, Seen - 2 - From);
    }

    // What arrives within Seconds.
    std::string drain(double Seconds)
    {
        std::size_t From = Output.size();
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
        while (std::chrono::steady_clock::now() < Deadline)
            read_some(0.05);
        Seen = Output.size();
        return Output.substr(From);
    }

    // Sends Keys to the job and returns what the screen showed in answer: at least one byte
    // if it comes within a generous time, and whatever follows it in a short while more.
    std::string answer_to(const std::string &Keys)
    {
        quiet(0.2);  // what the shell was still writing (fg's echo of the job) is not the answer
        std::size_t From = Output.size();
        type(Keys);
        for (int Tries = 0; Tries < 200 && Output.size() == From; ++Tries)
            read_some(0.05);
        quiet(0.3);
        return Output.substr(From);
    }

    // Reads until nothing has come for Seconds, so that a late second bell is seen too.
    void quiet(double Seconds)
    {
        for (std::size_t Before = Output.size() + 1; Before != Output.size();) {
            Before = Output.size();
            drain(Seconds);
        }
    }

    // Types a command that prints "pid=N" for the job it starts, and takes N. What follows is
    // looked for from the end of the line's echo on: a job in the background may write before
    // the shell's "pid=" line, when the shell is slower to run than the job.
    pid_t start(const std::string &Command)
    {
        type(Command + "\n");
        std::regex Pattern("pid=([0-9]+)\r?\n");
        const std::string Echo = Command + "\r\n";
        for (int Tries = 0; Tries < 600; ++Tries) {
            std::size_t Echoed = Output.find(Echo, Seen);
            std::size_t From = Echoed == std::string::npos ? Seen : Echoed + Echo.size();
            std::smatch Found;
            std::string Text = Output.substr(From);
            if (std::regex_search(Text, Found, Pattern)) {
                Seen = Echoed == std::string::npos
                           ? From + static_cast<std::size_t>(Found.position(0) + Found.length(0))
                           : From;
                Job = static_cast<pid_t>(std::stol(Found[1].str()));
                return Job;
            }
            read_some(0.05);
        }
        return -1;
    }

    struct termios settings() const
    {
        struct termios Now {};
        tcgetattr(Master, &Now);
        return Now;
    }
    const struct termios &before() const { return Settings; }

  private:
    void read_some(double Seconds)
    {
        // A pseudo-terminal whose side is gone reads nothing more: wait out the rest instead.
        if (!read_output(Master, Output, Seconds, Ended) && Ended)
            std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    }

    pid_t Pid = -1;
    pid_t Job = -1;
    int Master = -1;
    bool Ended = false;
    struct termios Settings;
    std::string Output;
    std::size_t Seen = 0;
};

// The state letter of /proc/PID/stat: R running, S sleeping, T stopped, Z gone but not reaped.
char state_of(pid_t Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    std::getline(In, Line);
    std::size_t Close = Line.rfind(')');
    return Close == std::string::npos || Close + 2 >= Line.size() ? '-' : Line[Close + 2];
}

// Waits for Pid to be in State; Z (ended) is also met once the shell has reaped it.
bool becomes(pid_t Pid, char State, double Seconds = 10)
{
    for (int Tries = 0; Tries < static_cast<int>(Seconds * 50); ++Tries) {
        char Now = state_of(Pid);
        if (Now == State || (State == 'Z' && Now == '-'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// True when Pid is asleep or stopped in most of twenty looks: it spends no processor.
bool rests(pid_t Pid)
{
    int Resting = 0;
    for (int Look = 0; Look < 20; ++Look) {
        char State = state_of(Pid);
        Resting += State == 'S' || State == 'T';
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Resting >= 15;
}

// Waits until the terminal has the run's own settings (keys one at a time, unechoed).
bool run_has_the_terminal(const Shell &Sh, double Seconds = 10)
{
    for (int Tries = 0; Tries < static_cast<int>(Seconds * 50); ++Tries) {
        if (!same_settings(Sh.settings(), Sh.before()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits until the terminal has the shell's settings again.
bool shell_has_the_terminal(const Shell &Sh, double Seconds)
{
    for (int Tries = 0; Tries < static_cast<int>(Seconds * 50); ++Tries) {
        if (same_settings(Sh.settings(), Sh.before()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits for Job, a run that outlived its shell and was taken in by this process as subreaper,
// and returns its wait status; a run still going after 60 s is killed, and the test fails.
int reaped(pid_t Job)
{
    int Status = -1;
    for (int Tries = 0; Tries < 3000 && waitpid(Job, &Status, WNOHANG) == 0; ++Tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!WIFEXITED(Status) && !WIFSIGNALED(Status)) {
        kill(Job, SIGKILL);
        waitpid(Job, &Status, 0);
        ADD_FAILURE() << "the run went on after its terminal hung up";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return Status;
}

// Ctrl-Z: true once the job is stopped and the terminal has the shell's settings.
bool ctrl_z(Shell &Sh, pid_t Job)
{
    Sh.type("\x1a");
    return becomes(Job, 'T') && same_settings(Sh.settings(), Sh.before());
}

// fg: true once the shell has named the job it brings back and the run has the terminal.
bool fg(Shell &Sh)
{
    Sh.type("fg\n");
    return Sh.wait_for("C:") && run_has_the_terminal(Sh);
}

// Ends the run with Key at the verify phase or a prompt, answers the results prompt, and
// checks the verdict shown, the exit status and that the terminal is the shell's again.
void ends_with(Shell &Sh, const std::string &Key, const std::string &Verdict, int Status)
{
    Sh.type(Key);
    EXPECT_TRUE(Sh.wait_for(Verdict));
    EXPECT_TRUE(Sh.wait_for("ESC to abort"));
    Sh.type(" ");
    Sh.type("echo status=$?\n");
    EXPECT_TRUE(Sh.wait_for("status=" + std::to_string(Status)));
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before()));
}

// Types Command (a job that tells its pid) at the shell's prompt and takes the run into its
// verify phase; the job's pid, or -1.
pid_t verifying_job(Shell &Sh, const std::string &Command)
{
    pid_t Job = Sh.wait_for("$ ") ? Sh.start(Command) : -1;
    if (Job <= 0 || !Sh.wait_for("ESC to abort"))
        return -1;
    Sh.type("   n");
    return Sh.wait_for("Phase 2 in progress...") ? Job : -1;
}

struct ShellKind : Named {
    std::vector<std::string> Command;
};

// dash sends SIGCONT with every fg; bash sends it only to a stopped job.
const ShellKind Shells[] = {
    {"Dash", {"dash", "-i"}},
    {"Bash", {"bash", "--norc", "--noprofile", "--noediting", "-i"}},
};

class FromAShell : public testing::TestWithParam<ShellKind> {
  protected:
    void SetUp() override
    {
        std::string Check = "command -v " + GetParam().Command[0] + " >/dev/null";
        if (std::system(Check.c_str()) != 0)
            GTEST_SKIP() << GetParam().Command[0]
                         << " is not installed here (apt-get install dash bash)";
    }

    ScratchDir Dir;
    const std::string Binary = crossrun_binary();
    // A job that tells its own process id before it becomes crossrun.
    const std::string Foreground = "sh -c 'echo pid=$$; exec \"$0\" C:' " + Binary;
    const std::string Background = Binary + " C: & echo pid=$!";

    // A run in its verify phase, holding the terminal, then stopped by a SIGSTOP from another
    // terminal, which it cannot see, and the shell's prompt back; its pid, or -1.
    pid_t stopped_from_elsewhere(Shell &Sh)
    {
        pid_t Job = start_verifying(Sh);
        if (Job <= 0 || !run_has_the_terminal(Sh))
            return -1;
        kill(Job, SIGSTOP);
        return becomes(Job, 'T') && Sh.wait_for("$ ") ? Job : -1;
    }

    // Starts a run in the foreground and takes it into its verify phase; its pid, or -1.
    pid_t start_verifying(Shell &Sh) { return verifying_job(Sh, Foreground); }
};

TEST_P(FromAShell, StartedInTheBackgroundWaitsAtItsPromptAndEndsOnKill)
{
    Shell Sh(GetParam().Command, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    pid_t Job = Sh.start(Background);
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    EXPECT_TRUE(becomes(Job, 'S')) << "a prompt reached in the background waits";
    EXPECT_TRUE(waits_asleep(Job)) << "without spinning";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "the terminal is the shell's";

    Sh.type("kill %1; wait %1; echo status=$?\n");
    EXPECT_TRUE(Sh.wait_for("status=143")) << "ended at once by SIGTERM";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before()));
    EXPECT_FALSE(exists(Dir.test_file()));
}

TEST_P(FromAShell, StartedInTheBackgroundGoesOnAfterFg)
{
    Shell Sh(GetParam().Command, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    pid_t Job = Sh.start(Background);
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));

    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("x"), "\a");
    Sh.type(" ");
    ASSERT_TRUE(Sh.wait_for("which will need 7618560 bytes."));
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));

    // Ctrl-Z at a prompt, and fg again.
    ASSERT_TRUE(ctrl_z(Sh, Job)) << "stopped, and the terminal is the shell's";
    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("q"), "\a");
    ends_with(Sh, "\x1b", "Crossrun could not be run.", 2);
}

TEST_P(FromAShell, CtrlZThenBgKeepsVerifyingAndFgThenSpacePasses)
{
    Shell Sh(GetParam().Command, Dir.path());
    pid_t Job = start_verifying(Sh);
    ASSERT_GT(Job, 0);
    EXPECT_TRUE(run_has_the_terminal(Sh));

    ASSERT_TRUE(ctrl_z(Sh, Job)) << "stopped, and the terminal is the shell's";

    Sh.type("bg\n");
    EXPECT_TRUE(passes_go_on(Job, 2)) << "the passes go on in the background";
    EXPECT_NE(state_of(Job), 'T') << "bg: the run must not stop itself again";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "nothing set from the background";
    Sh.type("echo still here\n");
    EXPECT_TRUE(Sh.wait_for("still here")) << "the shell reads its own keys meanwhile";

    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("x"), "\a");
    ends_with(Sh, " ", "Crossrun passed.  No flaws found.", 0);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// bash's kill of a stopped job; dash sends SIGTERM alone, which waits, as for any program,
// until the job is sent on.
TEST_P(FromAShell, StoppedRunEndsOnTermAndCont)
{
    Shell Sh(GetParam().Command, Dir.path());
    pid_t Job = start_verifying(Sh);
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(ctrl_z(Sh, Job)) << "stopped, and the terminal is the shell's";

    kill(Job, SIGTERM);
    kill(Job, SIGCONT);
    EXPECT_TRUE(becomes(Job, 'Z', 5)) << "still " << state_of(Job);
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before()));
    EXPECT_TRUE(exists(Dir.test_file())) << "a run ended by a signal leaves its file";
}

// A SIGSTOP the run cannot see, then fg: the shell had put its own settings back, and the
// run takes the terminal again; Ctrl-D is then a stray key, not the end of input.
TEST_P(FromAShell, KillStopThenFgGivesTheRunItsKeysAgain)
{
    Shell Sh(GetParam().Command, Dir.path());
    pid_t Job = stopped_from_elsewhere(Sh);
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("x"), "\a");
    EXPECT_EQ(Sh.answer_to("\x04"), "\a") << "Ctrl-D is a stray key";
    ends_with(Sh, " ", "Crossrun passed.  No flaws found.", 0);
}

// Ctrl-Z at a prompt, bg, fg: the prompt takes the terminal back though bash's fg of a
// running job sends no signal, and the shell's own input never stops it.
TEST_P(FromAShell, CtrlZBgFgAtAPromptTakesTheTerminalBack)
{
    Shell Sh(GetParam().Command, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    pid_t Job = Sh.start(Foreground);
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    ASSERT_TRUE(ctrl_z(Sh, Job)) << "stopped, and the terminal is the shell's";
    Sh.type("bg\n");
    ASSERT_TRUE(Sh.wait_for("$ "));
    Sh.type("echo typed to the''shell\n");
    ASSERT_TRUE(Sh.wait_for("typed to theshell\r\n"));
    EXPECT_NE(state_of(Job), 'T') << "the shell's input must not stop the run";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "the terminal is the shell's";
    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("x"), "\a");
    ends_with(Sh, "\x1b", "Crossrun could not be run.", 2);
}

// Settings the operator changes while the run is stopped are the ones given back at the end.
TEST_P(FromAShell, SettingsChangedWhileStoppedAreKept)
{
    Shell Sh(GetParam().Command, Dir.path());
    pid_t Job = start_verifying(Sh);
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(ctrl_z(Sh, Job)) << "stopped, and the terminal is the shell's";
    ASSERT_TRUE(Sh.wait_for("$ "));
    Sh.type("stty erase '^H'; echo erase''set\n");
    ASSERT_TRUE(Sh.wait_for("eraseset\r\n"));
    struct termios Changed = Sh.settings();
    ASSERT_EQ(Changed.c_cc[VERASE], '\b');
    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    ASSERT_TRUE(passes_go_on(Job, 2)) << "a space before the first whole pass would not pass";
    Sh.type(" ");
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    Sh.type(" ");
    Sh.type("echo status=$?\n");
    EXPECT_TRUE(Sh.wait_for("status=0"));
    EXPECT_TRUE(same_settings(Sh.settings(), Changed)) << "the operator's erase key is kept";
}

// A run ended while stopped by a SIGSTOP it could not see gives the terminal back too, from
// the background.
TEST_P(FromAShell, EndedWhileStoppedGivesTheTerminalBack)
{
    Shell Sh(GetParam().Command, Dir.path());
    pid_t Job = stopped_from_elsewhere(Sh);
    ASSERT_GT(Job, 0);
    Sh.type("kill %1; kill -CONT %1\n");
    EXPECT_TRUE(becomes(Job, 'Z')) << "ended by SIGTERM once sent on";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "the terminal is not left raw";
}

// SIGCONT after SIGCONT while the run ends: once the exit has begun, nothing takes the
// terminal again.
TEST_P(FromAShell, ContinueStormAtTheExitLeavesTheTerminalGivenBack)
{
    // A sanitizer build's leak check at the exit stops the process through ptrace, which the
    // storm keeps from ever finishing; the check has nothing to do with the terminal.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    for (int Round = 0; Round < 10; ++Round) {
        ScratchDir Here;
        Shell Sh(GetParam().Command, Here.path());
        ASSERT_TRUE(Sh.wait_for("$ "));
        pid_t Job = Sh.start(Foreground);
        ASSERT_GT(Job, 0);
        ASSERT_TRUE(Sh.wait_for("ESC to abort"));
        Sh.type("\x1b");
        ASSERT_TRUE(Sh.wait_for("ESC to abort"));  // the results prompt
        std::atomic<bool> Stop = false;
        std::thread Storm([&] {
            while (!Stop && kill(Job, SIGCONT) == 0)
                ;
        });
        Sh.type(" ");
        Sh.type("echo status=$?\n");
        EXPECT_TRUE(Sh.wait_for("status=2"));
        Stop = true;
        Storm.join();
        EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "round " << Round;
    }
}

// A stop and a continue, both from another terminal: dash takes the terminal back at the stop
// but not its settings, so the run, going on in the background, gives them back itself, and
// takes its own again at fg.
TEST_P(FromAShell, KillStopThenKillContGivesTheShellItsSettings)
{
    Shell Sh(GetParam().Command, Dir.path());
    pid_t Job = stopped_from_elsewhere(Sh);
    ASSERT_GT(Job, 0);
    kill(Job, SIGCONT);
    EXPECT_TRUE(shell_has_the_terminal(Sh, 1)) << "the shell's settings within a second";
    EXPECT_TRUE(passes_go_on(Job, 2)) << "the passes go on in the background";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before()));
    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("x"), "\a");
    ends_with(Sh, " ", "Crossrun passed.  No flaws found.", 0);
}

// The terminal hangs up with the run in the foreground, in the verify phase or at the
// question with its file written: the shell (or tmux, or the kernel) sends the job SIGHUP and
// the terminal is gone. The run ends as not run and its file is gone.
TEST_P(FromAShell, HangUpInTheVerifyPhaseEndsAsNotRunAndLeavesNoFile)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t Job = -1;
    {
        Shell Sh(GetParam().Command, Dir.path());
        Job = start_verifying(Sh);
        ASSERT_GT(Job, 0);
        ASSERT_TRUE(passes_go_on(Job, 1));
        Sh.forget_job();
        kill(Job, SIGHUP);
        Sh.hang_up();
    }
    EXPECT_EQ(exit_code(reaped(Job)), 2);
    EXPECT_FALSE(exists(Dir.test_file()));
}

// ulimit -t sets the soft and the hard limit alike, where the kernel kills with SIGKILL: the
// run ends by SIGXCPU instead, as by any ending signal, and gives the terminal back.
TEST_P(FromAShell, CpuLimitEndsTheRunBySigxcpuAndGivesTheTerminalBack)
{
    Shell Sh(GetParam().Command, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    // No core file: SIGXCPU would leave one by its default action.
    Sh.type("(ulimit -c 0; ulimit -t 2; exec " + Binary + " C:); echo status=$?\n");
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    Sh.type("   n");
    ASSERT_TRUE(Sh.wait_for("Phase 2 in progress..."));
    EXPECT_EQ(Sh.rest_of_line("status=", 240), std::to_string(128 + SIGXCPU))
        << "ended by SIGXCPU, not by the SIGKILL at the hard limit";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "the terminal is not left raw";
    EXPECT_TRUE(exists(Dir.test_file())) << "a run ended by a signal leaves its file";
}

// ulimit -t 1 leaves the run no second below the hard limit: it ends at once by SIGXCPU,
// before any screen, with the terminal as it was and no file made.
TEST_P(FromAShell, CpuLimitOfOneSecondEndsTheRunAtOnce)
{
    Shell Sh(GetParam().Command, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    // Its screens go to a file, which shows what it wrote before it ended.
    Sh.type("(ulimit -c 0; ulimit -t 1; exec " + Binary + " C: >screens); echo status=$?\n");
    ASSERT_TRUE(Sh.wait_for("echo status=$?"));  // the shell's echo of the line typed
    std::string Before = Sh.rest_of_line("status=", 60);
    EXPECT_EQ(Before, std::to_string(128 + SIGXCPU)) << "ended by SIGXCPU";
    EXPECT_EQ(read_file(Dir.file("screens")), "") << "at once, before its banner";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "the terminal is not left raw";
    EXPECT_FALSE(exists(Dir.test_file())) << "no file was made";
    if (Before.empty())
        Sh.type(std::string(1, '\x1b') + " ");  // a run that went on ends at its prompt
}

TEST_P(FromAShell, HangUpAtTheQuestionEndsAsNotRunAndLeavesNoFile)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t Job = -1;
    {
        Shell Sh(GetParam().Command, Dir.path());
        ASSERT_TRUE(Sh.wait_for("$ "));
        Job = Sh.start(Foreground);
        ASSERT_GT(Job, 0);
        ASSERT_TRUE(Sh.wait_for("ESC to abort"));
        Sh.type("   ");
        ASSERT_TRUE(Sh.wait_for("SCO XENIX or UNIX."));
        ASSERT_TRUE(exists(Dir.test_file())) << "phase 1 has written the file";
        Sh.forget_job();
        kill(Job, SIGHUP);
        Sh.hang_up();
    }
    EXPECT_EQ(exit_code(reaped(Job)), 2);
    EXPECT_FALSE(exists(Dir.test_file()));
}

INSTANTIATE_TEST_SUITE_P(Shell, FromAShell, testing::ValuesIn(Shells), case_name);

// The terminal hangs up while the run is stopped by Ctrl-Z, in its verify phase or at the
// results screen. bash sends its stopped jobs SIGHUP and SIGCONT, then SIGTERM and SIGCONT;
// zsh SIGHUP and SIGCONT; under dash the kernel does, as the job's group is left without
// its shell. Whatever comes after the SIGHUP is part of the hang-up: a verify phase ends as
// not run, a verdict already shown stays the exit status, and the file is gone.
struct StoppedHangUp : Named {
    std::vector<std::string> Command;
    bool AtTheResults;
    int Status;
};

const std::vector<std::string> Dash = {"dash", "-i"};
const std::vector<std::string> Bash = {"bash", "--norc", "--noprofile", "--noediting", "-i"};
const std::vector<std::string> Zsh = {"zsh", "-f", "+Z", "-i"};

const StoppedHangUp StoppedHangUps[] = {
    {"DashInTheVerifyPhase", Dash, false, 2}, {"BashInTheVerifyPhase", Bash, false, 2},
    {"ZshInTheVerifyPhase", Zsh, false, 2},   {"DashAtTheResults", Dash, true, 0},
    {"BashAtTheResults", Bash, true, 0},      {"ZshAtTheResults", Zsh, true, 0},
};

class StoppedRun : public testing::TestWithParam<StoppedHangUp> {};

TEST_P(StoppedRun, HangUpEndsItAsAHangUpAndLeavesNoFile)
{
    const std::string &Name = GetParam().Command[0];
    if (std::system(("command -v " + Name + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << Name << " is not installed here (apt-get install " << Name << ")";
    ScratchDir Dir;
    // The job's first process keeps SIGHUP and SIGTERM off itself until the run has ended,
    // and then writes down how it ended: the shell that would tell it is gone by then.
    const std::string Job =
        "sh -c 'trap : HUP TERM; echo pid=$$; \"$0\" C:; echo $? >status' " + crossrun_binary();
    pid_t Group = -1;
    {
        Shell Sh(GetParam().Command, Dir.path());
        Group = verifying_job(Sh, Job);
        ASSERT_GT(Group, 0);
        ASSERT_TRUE(passes_go_on(Group, 1));
        if (GetParam().AtTheResults) {
            Sh.type(" ");
            ASSERT_TRUE(Sh.wait_for("Crossrun passed.  No flaws found."));
            ASSERT_TRUE(Sh.wait_for("ESC to abort"));
        }
        Sh.type("\x1a");
        ASSERT_TRUE(becomes(Group, 'T')) << "stopped";
        ASSERT_TRUE(shell_has_the_terminal(Sh, 10));
        Sh.forget_job();
        Sh.hang_up();
        EXPECT_TRUE(Sh.ends_by_itself()) << "the shell ends when its terminal hangs up";
    }
    std::string Status;
    for (int Tries = 0; Tries < 3000 && Status.find('\n') == std::string::npos; ++Tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Status = exists(Dir.file("status")) ? read_file(Dir.file("status")) : "";
    }
    if (Status.empty()) {
        killpg(Group, SIGKILL);
        ADD_FAILURE() << "the run went on after its terminal hung up";
    }
    EXPECT_EQ(Status, std::to_string(GetParam().Status) + "\n");
    EXPECT_FALSE(exists(Dir.test_file())) << "the file, and with it the lock, is gone";
}

INSTANTIATE_TEST_SUITE_P(Shell, StoppedRun, testing::ValuesIn(StoppedHangUps), case_name);

// A run in a PID namespace whose process group lies outside it (unshare --fork --pid, and
// sandboxes built the same way), where getpgrp() and tcgetpgrp() answer 0, under dash.
// Ctrl-Z: the job stops, the run waits without the processor (as PID 1 the kernel drops
// its own stop) and the shell has its settings back; bg: it reads on in the background, or
// waits at its prompt, and nothing stops it again; fg: keys act at once.
struct Namespaced : Named {
    std::vector<std::string> Inside;  // what unshare runs, before the binary's own arguments
    bool Verifying;
};

const Namespaced Namespaceds[] = {
    {"AsPidOneAtAPrompt", {}, false},
    {"AsPidOneInTheVerifyPhase", {}, true},
    {"AsPidTwoInTheVerifyPhase", {"sh", "-c", "\"$0\" \"$@\"; exit $?"}, true},
};

// The last of the first children below Pid: the run that unshare started, or the one its
// shell started.
pid_t deepest_below(pid_t Pid, int Levels)
{
    for (int Level = 0; Level < Levels; ++Level) {
        long Child = 0;
        for (int Tries = 0; Tries < 500 && Child <= 0; ++Tries) {
            std::ifstream In("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) +
                             "/children");
            if (!(In >> Child))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Child <= 0)
            return -1;
        Pid = static_cast<pid_t>(Child);
    }
    return Pid;
}

class InAPidNamespace : public testing::TestWithParam<Namespaced> {
  protected:
    void SetUp() override
    {
        if (std::system("command -v dash >/dev/null") != 0)
            GTEST_SKIP() << "dash is not installed here (apt-get install dash)";
        Unshare = {"unshare", "--fork", "--pid", "--mount-proc"};
        if (geteuid() != 0)
            Unshare.insert(Unshare.begin() + 1, "--map-root-user");
        std::string Check;
        for (const std::string &Word : Unshare)
            Check += Word + " ";
        if (std::system((Check + "true >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "unshare cannot make a PID namespace here: run as root, or allow "
                            "unprivileged user namespaces (util-linux's unshare)";
    }

    // The command line dash is given: the job tells its pid, then becomes unshare.
    std::string command() const
    {
        std::string Line = "sh -c 'echo pid=$$; exec \"$@\"' sh";
        for (const std::string &Word : Unshare)
            Line += " " + Word;
        for (const std::string &Word : GetParam().Inside)
            Line += " '" + std::regex_replace(Word, std::regex("'"), "'\\''") + "'";
        return Line + " " + crossrun_binary() + " C:";
    }

    ScratchDir Dir;
    std::vector<std::string> Unshare;
};

TEST_P(InAPidNamespace, CtrlZBgAndFgWorkAsAnywhere)
{
    Shell Sh({"dash", "-i"}, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    pid_t Job = Sh.start(command());
    ASSERT_GT(Job, 0);
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    pid_t Run = deepest_below(Job, GetParam().Inside.empty() ? 1 : 2);
    ASSERT_GT(Run, 0);
    ASSERT_TRUE(run_has_the_terminal(Sh));
    EXPECT_EQ(Sh.answer_to("x"), "\a") << "keys act at once";
    if (GetParam().Verifying) {
        Sh.type("   n");
        ASSERT_TRUE(Sh.wait_for("Phase 2 in progress..."));
        ASSERT_TRUE(passes_go_on(Run, 1));
    }

    Sh.type("\x1a");
    ASSERT_TRUE(becomes(Job, 'T')) << "the job is stopped";
    EXPECT_TRUE(shell_has_the_terminal(Sh, 10)) << "the shell has its settings back";
    EXPECT_TRUE(rests(Run)) << "stopped, the run spends no processor";
    ASSERT_TRUE(Sh.wait_for("$ "));
    Sh.type("echo typed to the''shell\n");
    EXPECT_TRUE(Sh.wait_for("typed to theshell\r\n")) << "the shell reads its own line";
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before()));

    Sh.type("bg\n");
    ASSERT_TRUE(Sh.wait_for("$ "));
    if (GetParam().Verifying)
        EXPECT_TRUE(passes_go_on(Run, 2)) << "the passes go on in the background";
    else
        EXPECT_TRUE(waits_asleep(Run)) << "the prompt waits in the background";
    EXPECT_NE(state_of(Run), 'T') << "bg: nothing stops the run again";
    EXPECT_NE(state_of(Job), 'T');
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before())) << "nothing set from the background";

    ASSERT_TRUE(fg(Sh)) << "fg: keys one at a time, unechoed, again";
    EXPECT_EQ(Sh.answer_to("x"), "\a");
    if (GetParam().Verifying)
        ends_with(Sh, " ", "Crossrun passed.  No flaws found.", 0);
    else
        ends_with(Sh, "\x1b", "Crossrun could not be run.", 2);
}

INSTANTIATE_TEST_SUITE_P(Shell, InAPidNamespace, testing::ValuesIn(Namespaceds), case_name);

// Without job control (a new session: setsid, util-linux su) the terminal is still the run's:
// it sets it and reads keys as usual.
struct NoJobControl : Named {
    const char *Command;  // %s: the binary
};

const NoJobControl NoJobControls[] = {
    {"Setsid", "setsid -w %s C:"},
    {"SuToNobody", "su -s /bin/sh nobody -c '%s C:'"},
};

class InANewSession : public testing::TestWithParam<NoJobControl> {};

TEST_P(InANewSession, TheTerminalIsTheRunsOwn)
{
    std::string Tool =
        std::string(GetParam().Command).substr(0, std::string(GetParam().Command).find(' '));
    if (std::system(("command -v " + Tool + " >/dev/null && command -v dash >/dev/null").c_str()) !=
        0)
        GTEST_SKIP() << Tool << " or dash is not installed here (apt-get install util-linux dash)";
    if (Tool == "su" && geteuid() != 0)
        GTEST_SKIP() << "su to nobody without a password needs root: run the tests as root";
    ScratchDir Dir;
    chmod(Dir.path().c_str(), 0755);
    char Command[4096];
    std::snprintf(Command, sizeof Command, GetParam().Command, reachable_binary().c_str());
    Shell Sh({"dash", "-i"}, Dir.path());
    ASSERT_TRUE(Sh.wait_for("$ "));
    Sh.type(std::string(Command) + "; echo status=$?\n");
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    EXPECT_TRUE(run_has_the_terminal(Sh));
    EXPECT_EQ(Sh.answer_to("x"), "\a") << "keys act at once";
    Sh.type("\x1b");
    ASSERT_TRUE(Sh.wait_for("Crossrun could not be run."));
    ASSERT_TRUE(Sh.wait_for("ESC to abort"));
    Sh.type(" ");
    EXPECT_TRUE(Sh.wait_for("status=2"));
    EXPECT_TRUE(same_settings(Sh.settings(), Sh.before()));
}

INSTANTIATE_TEST_SUITE_P(NoJobControl, InANewSession, testing::ValuesIn(NoJobControls), case_name);

// The terminal hangs up with the run in the background of dash, which does not pass SIGHUP
// on: a prompt answers ESC at once, a verify phase ends as not run; either way the run ends
// and leaves no file, so no lock is left behind.
struct HangUp : Named {
    bool Verifying;
};

const HangUp HangUps[] = {{"AtAPrompt", false}, {"InTheVerifyPhase", true}};

class TerminalHangsUp : public testing::TestWithParam<HangUp> {};

TEST_P(TerminalHangsUp, TheBackgroundRunEndsAsNotRunAndLeavesNoFile)
{
    if (std::system("command -v dash >/dev/null") != 0)
        GTEST_SKIP() << "dash is not installed here (apt-get install dash)";
    // The run outlives its shell: it is reaped here, not by init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    ScratchDir Dir;
    pid_t Job = -1;
    {
        Shell Sh({"dash", "-i"}, Dir.path());
        ASSERT_TRUE(Sh.wait_for("$ "));
        if (GetParam().Verifying) {
            Job = Sh.start("sh -c 'echo pid=$$; exec \"$0\" C:' " + crossrun_binary());
            ASSERT_GT(Job, 0);
            ASSERT_TRUE(Sh.wait_for("ESC to abort"));
            Sh.type("   n");
            ASSERT_TRUE(Sh.wait_for("Phase 2 in progress..."));
            ASSERT_TRUE(ctrl_z(Sh, Job)) << "stopped, and the terminal is the shell's";
            Sh.type("bg\n");
            ASSERT_TRUE(passes_go_on(Job, 2));
        } else {
            Job = Sh.start(crossrun_binary() + " C: & echo pid=$!");
            ASSERT_GT(Job, 0);
            ASSERT_TRUE(Sh.wait_for("ESC to abort"));
        }
        Sh.forget_job();
        Sh.hang_up();
    }
    EXPECT_EQ(exit_code(reaped(Job)), 2);
    EXPECT_FALSE(exists(Dir.test_file())) << "the file, and with it the lock, is gone";
}

INSTANTIATE_TEST_SUITE_P(Dash, TerminalHangsUp, testing::ValuesIn(HangUps), case_name);

}  // namespace
