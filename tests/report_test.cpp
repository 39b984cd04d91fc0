// What a run tells on standard error once its results screen is answered: the first wrong
// word, why it could not be run, and what its verify phase read; the screens stay as they are.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"
#include "screens.h"

using namespace screen;

namespace {

const std::string C = test_drive();
const long long FileBytes = 7618560, ChunkBytes = 31744;

// The test file as the lines name it: its real path here, or the drive's name on Windows.
std::string named(const ScratchDir &Dir)
{
    if (std::getenv("CROSSRUN_TEST_DRIVE") != nullptr)
        return C + "\\CROSSRUN.TMP";
    char Real[4096];
    return std::string(realpath(Dir.path().c_str(), Real) != nullptr ? Real : "") + "/CROSSRUN.TMP";
}

std::string quoted(const std::string &Text)
{
    return std::regex_replace(Text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The summary of a verify phase, as its numbers.
struct Summary {
    unsigned long Whole = 0, FromDisk = 0;
    long long DiskBytes = 0, Checked = 0;
    double Seconds = 0, Speed = 0;
};

// Under Wine the summary says the passes were read as Windows reads them, and counts those that
// count, in place of those that read the disk.
bool summary_of(const std::string &Line, Summary &Read)
{
    std::smatch Parts;
    if (!std::regex_match(
            Line, Parts,
            std::regex(under_wine()
                           ? "crossrun: verify phase: ([0-9]+) whole passes read without the "
                             "system cache, as Windows reads them, ([0-9]+) counted, ([0-9]+) "
                             "bytes in those; ([0-9]+) bytes checked in ([0-9]+\\.[0-9]{3}) s, "
                             "([0-9]+\\.[0-9]) MB/s"
                           : "crossrun: verify phase: ([0-9]+) whole passes, ([0-9]+) read the "
                             "disk, ([0-9]+) bytes read from the disk; ([0-9]+) bytes checked in "
                             "([0-9]+\\.[0-9]{3}) s, ([0-9]+\\.[0-9]) MB/s")))
        return false;
    Read = {std::stoul(Parts[1]), std::stoul(Parts[2]), std::stoll(Parts[3]),
            std::stoll(Parts[4]), std::stod(Parts[5]),  std::stod(Parts[6])};
    return true;
}

void flip(const std::string &File, long long Offset, unsigned Bit)
{
    int Fd = open(File.c_str(), O_RDWR);
    ASSERT_GE(Fd, 0);
    unsigned char Byte;
    ASSERT_EQ(pread(Fd, &Byte, 1, Offset), 1);
    Byte = static_cast<unsigned char>(Byte ^ (1u << Bit));
    ASSERT_EQ(pwrite(Fd, &Byte, 1, Offset), 1);
    close(Fd);
}

const std::string Verified = up_to_written() + Bells + Question + ManyIO + Experiments + Bells;

TEST(Report, APassedRunsSummaryAgreesWithItself)
{
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_EQ(Run.output(), Verified + results(0) + paused());
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    ASSERT_EQ(Lines.size(), 1u) << Run.errors();
    Summary Read;
    ASSERT_TRUE(summary_of(Lines[0], Read)) << Lines[0];
    EXPECT_GE(Read.Whole, 2u);
    EXPECT_GE(Read.Whole, Read.FromDisk);
    EXPECT_GE(Read.FromDisk, 1u) << "a passed run read the disk";
    EXPECT_EQ(Read.DiskBytes, static_cast<long long>(Read.FromDisk) * FileBytes);
    // Every whole pass and the chunks of the pass under way.
    EXPECT_GE(Read.Checked, static_cast<long long>(Read.Whole) * FileBytes);
    EXPECT_LT(Read.Checked, static_cast<long long>(Read.Whole + 1) * FileBytes);
    EXPECT_EQ(Read.Checked % ChunkBytes, 0);
    // The speed is the bytes checked over the time, both as rounded on the line.
    ASSERT_GT(Read.Seconds, 0.0);
    double Slowest = static_cast<double>(Read.Checked) / (Read.Seconds + 0.0005) / 1e6;
    double Fastest = static_cast<double>(Read.Checked) / (Read.Seconds - 0.0005) / 1e6;
    EXPECT_GE(Read.Speed, Slowest - 0.05);
    EXPECT_LE(Read.Speed, Fastest + 0.05);
}

// One bit changed by another program: where the first wrong word is, what it should hold and
// what it held, in the pattern's own values.
struct ChangedBit : Named {
    long long Offset;
    unsigned Bit;
};

const ChangedBit ChangedBits[] = {
    {"FirstWordOfTheFile", 0, 0},
    {"HighByteOfAWordInChunk121", 120 * 31744 + 1001, 4},
    {"LastByteOfTheFile", 7618560 - 1, 7},
};

class AChangedBit : public testing::TestWithParam<ChangedBit> {};

TEST_P(AChangedBit, IsToldWithItsPassChunkOffsetWordsAndBits)
{
    const ChangedBit &Case = GetParam();
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    flip(Dir.test_file(), Case.Offset, Case.Bit);
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 1);
    unsigned Word = static_cast<unsigned>(Case.Offset % ChunkBytes / 2);
    unsigned Bits = (1u << Case.Bit) << (Case.Offset % 2 == 1 ? 8 : 0);
    char Words[128];
    std::snprintf(Words, sizeof Words,
                  "expected 0x%04X, read 0x%04X, bits 0x%04X differ; 1 of the chunk's 15872 words "
                  "differ",
                  Word, Word ^ Bits, Bits);
    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    ASSERT_EQ(Lines.size(), 3u) << Run.errors();
    std::smatch Pass;
    ASSERT_TRUE(std::regex_match(
        Lines[0], Pass,
        std::regex("crossrun: " + quoted(named(Dir)) + ": first flaw in pass ([0-9]+), chunk " +
                   std::to_string(Case.Offset / ChunkBytes + 1) + ", at byte offset " +
                   std::to_string(Case.Offset / 2 * 2) + ": " + quoted(Words))))
        << Lines[0];
    std::string N = Pass[1];
    EXPECT_TRUE(Lines[1] == "crossrun: pass " + N +
                                " read the disk, as far as the kernel can tell for the part read "
                                "so far" ||
                (under_wine() && Lines[1] == "crossrun: pass " + N +
                                                 " was read without the system cache, as Windows "
                                                 "reads it, as far as it was read") ||
                Lines[1] == "crossrun: pass " + N +
                                " may have come from memory: the kernel cannot show that the disk "
                                "served the part read so far")
        << Lines[1];
    Summary Read;
    ASSERT_TRUE(summary_of(Lines[2], Read)) << Lines[2];
    EXPECT_EQ(Read.Whole, std::stoul(N) - 1) << "the flaw's pass is not whole";
    EXPECT_EQ(Read.Checked, static_cast<long long>(Read.Whole) * FileBytes +
                                (Case.Offset / ChunkBytes + 1) * ChunkBytes);
}

INSTANTIATE_TEST_SUITE_P(Report, AChangedBit, testing::ValuesIn(ChangedBits), case_name);

// Standard error closed, or its reader gone, changes nothing for the run: the same screens and
// status as with the lines written to a file.
TEST(Report, ScreensAreTheSameWhereStandardErrorIsClosedOrBroken)
{
    for (Crossrun::Errors Way : {Crossrun::Captured, Crossrun::Closed, Crossrun::Broken}) {
        SCOPED_TRACE(Way == Crossrun::Captured ? "captured"
                     : Way == Crossrun::Closed ? "closed"
                                               : "broken");
        for (bool Fails : {false, true}) {
            ScratchDir Dir;
            Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Way);
            Run.send("   y");
            ASSERT_TRUE(Run.wait_for(Experiments));
            if (Fails)
                flip(Dir.test_file(), 5 * 31744 + 3, 2);
            else
                ASSERT_TRUE(passes_go_on(Run.pid(), 2));
            Run.send(Fails ? "" : " ");
            Run.close_input();
            int Status = Run.finish();

            EXPECT_EQ(exit_code(Status), Fails ? 1 : 0);
            EXPECT_EQ(Run.output(), Verified + results(Fails ? 1 : 0) + paused());
            EXPECT_FALSE(exists(Dir.test_file()));
            if (Way == Crossrun::Captured) {
                EXPECT_EQ(crossrun_lines(Run.errors()).size(), Fails ? 3u : 1u) << Run.errors();
            }
        }
    }
}

// Why a run could not be run, or nothing where the operator's own key ended it.
struct NotRunCase : Named {
    std::function<void(const ScratchDir &)> Plant;
    std::string Keys;  // all sent, then input ends
    std::string Told;  // the line's pattern after "crossrun: ", FILE standing for the file
    bool Summary;      // a verify phase was reached: its summary follows
};

const NotRunCase NotRunCases[] = {
    {"EscAtTheFirstNoticeSaysNothing", nullptr, "\x1b", "", false},
    {"EscAtTheQuestionSaysNothing", nullptr, "   \x1b", "", false},
    {"InputThatEndedAtAPrompt", nullptr, " ", "input ended at a prompt.*", false},
    {"KeysTypedAheadGiveTheSummaryAlone", nullptr, "   y ", "", true},
    {"ALinkAtTheName",
     [](const ScratchDir &Dir) { EXPECT_EQ(symlink("elsewhere", Dir.test_file().c_str()), 0); },
     "   y ", "FILE: is a link.*", false},
    {"AFileWithOtherNames",
     [](const ScratchDir &Dir) {
         write_file(Dir.file("other"), "mine");
         EXPECT_EQ(link(Dir.file("other").c_str(), Dir.test_file().c_str()), 0);
     },
     "   y ", "FILE: has other names \\(hard links\\)", false},
    {"AFifoAtTheName",
     [](const ScratchDir &Dir) { EXPECT_EQ(mkfifo(Dir.test_file().c_str(), 0644), 0); }, "   y ",
     "FILE: is not a plain file.*", false},
    {"ADirectoryAtTheName",
     [](const ScratchDir &Dir) { EXPECT_EQ(mkdir(Dir.test_file().c_str(), 0755), 0); }, "   y ",
     "FILE: open: Is a directory", false},
};

class NotRun : public testing::TestWithParam<NotRunCase> {};

TEST_P(NotRun, SaysWhyInTheSystemsWords)
{
    const NotRunCase &Case = GetParam();
    ScratchDir Dir;
    if (Case.Plant)
        Case.Plant(Dir);
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send(Case.Keys);
    Run.close_input();
    EXPECT_EQ(exit_code(Run.finish()), 2);

    std::vector<std::string> Lines = crossrun_lines(Run.errors());
    std::size_t Expected = (Case.Told.empty() ? 0 : 1) + (Case.Summary ? 1 : 0);
    ASSERT_EQ(Lines.size(), Expected) << Run.errors();
    if (!Case.Told.empty()) {
        std::string Told = std::regex_replace(Case.Told, std::regex("FILE"), quoted(named(Dir)));
        EXPECT_TRUE(std::regex_match(Lines[0], std::regex("crossrun: " + Told))) << Lines[0];
    }
    Summary Read;
    if (Case.Summary) {
        ASSERT_TRUE(summary_of(Lines.back(), Read)) << Lines.back();
        EXPECT_EQ(Read.Whole, 0u);
        EXPECT_EQ(Read.DiskBytes, 0);
        EXPECT_EQ(Read.Checked, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cause, NotRun, testing::ValuesIn(NotRunCases), case_name);

// Standard error a terminal set to tostop, the run's keys and screens in pipes: in the
// foreground job the lines show on the terminal; from the background they are left out, and
// the run ends all the same rather than stop.
class OnATostopTerminal : public testing::TestWithParam<bool> {};

TEST_P(OnATostopTerminal, TheLinesShowOnlyInTheForeground)
{
    bool Foreground = GetParam();
    ScratchDir Dir;
    int Master, Slave;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    struct termios Settings;
    ASSERT_EQ(tcgetattr(Slave, &Settings), 0);
    Settings.c_lflag |= TOSTOP;
    ASSERT_EQ(tcsetattr(Slave, TCSANOW, &Settings), 0);
    std::string Terminal = ttyname(Slave);
    close(Slave);
    int Keys[2], Screen[2];
    ASSERT_EQ(pipe(Keys), 0);
    ASSERT_EQ(pipe(Screen), 0);
    std::string Binary = crossrun_binary();
    // A session of its own with the terminal as its own, as a shell has: the run is a job of
    // its own group, given the terminal or not.
    pid_t Shell = fork();
    if (Shell == 0) {
        close(Keys[1]);
        close(Screen[0]);
        close(Master);
        setsid();
        int Own = open(Terminal.c_str(), O_RDWR);
        if (Own < 0 || ioctl(Own, TIOCSCTTY, 0) != 0)
            _exit(97);
        pid_t Job = fork();
        if (Job == 0) {
            setpgid(0, 0);
            while (Foreground && tcgetpgrp(Own) != getpgrp())
                usleep(1000);  // given the terminal before it starts
            dup2(Keys[0], 0);
            dup2(Screen[1], 1);
            dup2(Own, 2);
            for (int Fd = 3; Fd < 64; ++Fd)
                close(Fd);
            if (chdir(Dir.path().c_str()) != 0)
                _exit(126);
            execl(Binary.c_str(), Binary.c_str(), "C:", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(Keys[0]);
        close(Screen[1]);
        setpgid(Job, Job);
        signal(SIGTTOU, SIG_IGN);
        if (Foreground)
            tcsetpgrp(Own, Job);
        int Status;
        waitpid(Job, &Status, WUNTRACED);
        if (WIFSTOPPED(Status)) {
            kill(Job, SIGKILL);
            _exit(99);
        }
        _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 98);
    }
    close(Keys[0]);
    close(Screen[1]);
    std::string Keyed = "   y ";  // typed ahead: the verify phase ends at once, with its summary
    ASSERT_EQ(write(Keys[1], Keyed.data(), Keyed.size()), static_cast<ssize_t>(Keyed.size()));
    close(Keys[1]);
    std::string Shown, Told;
    bool ScreenEnded = false, TerminalEnded = false;
    while (read_output(Screen[0], Shown, 60, ScreenEnded)) {
    }
    int Status;
    ASSERT_EQ(waitpid(Shell, &Status, 0), Shell);
    while (read_output(Master, Told, 0.2, TerminalEnded)) {
    }
    close(Screen[0]);
    close(Master);

    EXPECT_EQ(exit_code(Status), 2) << (exit_code(Status) == 99 ? "the run stopped" : "");
    EXPECT_EQ(Shown, Verified + results(2, EndedEarly) + paused());
    std::vector<std::string> Lines = crossrun_lines(std::regex_replace(Told, std::regex("\r"), ""));
    if (Foreground) {
        ASSERT_EQ(Lines.size(), 1u) << Told;
        Summary Read;
        EXPECT_TRUE(summary_of(Lines[0], Read)) << Lines[0];
    } else {
        EXPECT_EQ(Told, "") << "a background job wrote to a terminal set to tostop";
    }
}

INSTANTIATE_TEST_SUITE_P(Job, OnATostopTerminal, testing::Values(true, false),
                         [](const auto &Info) {
                             return std::string(Info.param ? "InTheForeground" : "InTheBackground");
                         });

}  // namespace
