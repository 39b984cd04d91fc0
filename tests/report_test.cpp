// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What a run tells on standard error: the first wrong word and what looking at it again found,
// why it could not be run, and what its verify phase read, and when; the screens stay as they
// are.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "evidence_lines.h"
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

// The summary of a verify phase, as its numbers and its times.
struct Summary {
    unsigned long Whole = 0, FromDisk = 0;
    long long DiskBytes = 0, Checked = 0;
    double Seconds = 0, Speed = 0;
    std::string From, To;
};

// Under Wine the summary says the passes were read as Windows reads them, and counts those that
// count, in place of those that read the disk.
bool summary_of(const std::string &Line, Summary &Read)
{
    std::smatch Parts;
    std::string Counts =
        under_wine() ? "([0-9]+) whole passes read without the system cache, as Windows reads "
                       "them, ([0-9]+) counted, ([0-9]+) bytes in those; "
                     : "([0-9]+) whole passes, ([0-9]+) read the disk, ([0-9]+) bytes read from "
                       "the disk; ";
    if (!std::regex_match(Line, Parts,
                          std::regex("crossrun: verify phase: " + Counts +
                                     "([0-9]+) bytes checked in ([0-9]+\\.[0-9]{3}) s, "
                                     "([0-9]+\\.[0-9]) MB/s; from (" +
                                     Time + ") to (" + Time + ")")))
        return false;
    Read = {std::stoul(Parts[1]),
            std::stoul(Parts[2]),
            std::stoll(Parts[3]),
            std::stoll(Parts[4]),
            std::stod(Parts[5]),
            std::stod(Parts[6]),
            Parts[7],
            Parts[8]};
    return true;
}

// The lines without the one that tells of the first pass that did not count, which a pass of
// many may earn from the kernel's own reclaim; its form is checked where it is.
std::vector<std::string> counted_lines(const std::string &Errors)
{
    std::vector<std::string> Lines;
    for (const std::string &Line : crossrun_lines(Errors)) {
        if (std::regex_match(Line, std::regex("crossrun: pass [0-9]+ did not count as read from "
                                              "the disk: [a-z].*[a-z]")))
            continue;
        Lines.push_back(Line);
    }
    return Lines;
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
    std::string Before = now();
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();
    std::string After = now();

    EXPECT_EQ(exit_code(Status), 0);
    EXPECT_EQ(Run.output(), Verified + results(0) + paused());
    std::vector<std::string> Lines = counted_lines(Run.errors());
    ASSERT_EQ(Lines.size(), 2u) << Run.errors();
    // A passed run names what it tested: the file's full path, its file system, its device.
    EXPECT_TRUE(tested_line(Lines[0], named(Dir), device_of(Dir.path()))) << Lines[0];
    Summary Read;
    ASSERT_TRUE(summary_of(Lines[1], Read)) << Lines[1];
    EXPECT_TRUE(within(Read.From, Before, Read.To)) << Lines[1];
    EXPECT_TRUE(within(Read.To, Read.From, After)) << Lines[1];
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

// A differing word as the lines tell it: where in the file, what it should hold, what it held.
struct Wrong {
    long long Offset;
    unsigned Expected, Read;
};

std::string told(const Wrong &Word)
{
    char Text[128];
    std::snprintf(Text, sizeof Text,
                  "at byte offset %lld: expected 0x%04X, read 0x%04X, bits 0x%04X differ",
                  Word.Offset, Word.Expected, Word.Read, Word.Expected ^ Word.Read);
    return Text;
}

// The lines of a first flaw, looked at again: the flaw in pass N at First of chunk Chunk (from
// 1), Count words differ there up to the one at Last; they were read again past the cache with
// the result Again (a pattern), and the flaw was seen from Before to After. Returns the pass.
unsigned long expect_flaw(const std::vector<std::string> &Lines, const std::string &File,
                          long long Chunk, const std::vector<Wrong> &First, unsigned Count,
                          long long Last, const std::string &Again, const std::string &Before,
                          const std::string &After)
{
    EXPECT_EQ(Lines.size(), 9u);
    if (Lines.size() != 9u)
        return 0;
    std::smatch Pass;
    char Words[64];
    std::snprintf(Words, sizeof Words, "; %u of the chunk's 15872 words differ", Count);
    EXPECT_TRUE(std::regex_match(
        Lines[0], Pass,
        std::regex("crossrun: " + literal(File) + ": first flaw in pass ([0-9]+), chunk " +
                   std::to_string(Chunk) + ", " + literal(told(First[0]) + Words))))
        << Lines[0];
    if (Pass.empty())
        return 0;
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
    EXPECT_EQ(Lines[2], "crossrun: " + File + ": chunk " + std::to_string(Chunk) +
                            "'s differing words: " + std::to_string(Count) +
                            " of 15872, the first at byte offset " +
                            std::to_string(First[0].Offset) + ", the last at byte offset " +
                            std::to_string(Last));
    std::string Shown;
    for (const Wrong &Word : First)
        Shown += (Shown.empty() ? "" : "; ") + told(Word);
    EXPECT_EQ(Lines[3], "crossrun: " + File + ": the first differing words, 8 at most: " + Shown);
    // Another build (Windows under Wine, another architecture under qemu-user, which gives no
    // direct reads) may say it cannot read past the cache.
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        EXPECT_TRUE(std::regex_match(Lines[4], std::regex("crossrun: read again.*"))) << Lines[4];
    else
        EXPECT_TRUE(std::regex_match(Lines[4], std::regex("crossrun: read again past the cache "
                                                          "[1-4] times?: " +
                                                          Again)))
            << Lines[4];
    DeviceLine Where;
    EXPECT_TRUE(where_of(Lines[5], File, First[0].Offset, Where)) << Lines[5];
    std::smatch Seen;
    EXPECT_TRUE(std::regex_match(Lines[6], Seen,
                                 std::regex("crossrun: the flaw was seen at (" + Time + ")")))
        << Lines[6];
    if (!Seen.empty()) {
        EXPECT_TRUE(within(Seen[1], Before, After)) << Lines[6];
    }
    EXPECT_TRUE(tested_line(Lines[7], File, Where.Device)) << Lines[7];
    Summary Read;
    EXPECT_TRUE(summary_of(Lines[8], Read)) << Lines[8];
    EXPECT_EQ(Read.Whole, std::stoul(N) - 1) << "the flaw's pass is not whole";
    EXPECT_EQ(Read.Checked, static_cast<long long>(Read.Whole) * FileBytes + Chunk * ChunkBytes);
    if (!Seen.empty()) {
        EXPECT_TRUE(within(Seen[1], Read.From, Read.To)) << Lines[6] << "\n" << Lines[8];
    }
    return std::stoul(N);
}

const std::string SameWrong = "the same wrong words, which the disk holds";

// A run in Dir, started through Wrapper, whose file another program changes as Change does
// once the verify phase is under way (where Change is given), until a word comes back wrong or
// a read fails: its status, screens, lines, and the wall clock before and after it.
struct ChangedRun {
    int Status = -1;
    std::string Output, Errors, Before, After;
};

ChangedRun run_changing(const ScratchDir &Dir, const std::function<void()> &Change,
                        const std::vector<std::string> &Wrapper = {})
{
    ChangedRun Changed;
    Changed.Before = now();
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, Wrapper, "", Crossrun::Captured);
    Run.send("   y");
    if (Change) {
        EXPECT_TRUE(Run.wait_for(Experiments));
        Change();
    }
    Run.close_input();
    Changed.Status = Run.finish();
    Changed.After = now();
    Changed.Output = Run.output();
    Changed.Errors = Run.errors();
    return Changed;
}

// On a file system that keeps files in memory (tmpfs, which takes direct reads) a read again
// reaches no disk: the line never says "past the cache", nor that the disk holds the words; it
// says what the reads gave, that they cannot tell a flaw in the transfer from one stored, and
// why. No device is named where there is none, and the run names what it tested.
TEST(Report, OnTmpfsTheReadAgainClaimsNoDisk)
{
    struct statfs Fs;
    if (statfs("/dev/shm", &Fs) != 0 || Fs.f_type != TMPFS_MAGIC || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not a tmpfs this user may write here";
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "the place is named by the native build";
    ScratchDir Dir("/dev/shm");
    ChangedRun Run = run_changing(Dir, [&] { flip(Dir.test_file(), 7 * 31744 + 6, 1); });

    EXPECT_EQ(exit_code(Run.Status), 1);
    std::string File = named(Dir);
    std::vector<std::string> Lines = counted_lines(Run.Errors);
    ASSERT_FALSE(Lines.empty()) << Run.Errors;
    EXPECT_TRUE(std::regex_match(Lines[0], std::regex("crossrun: " + literal(File) +
                                                      ": first flaw in pass [0-9]+, chunk 8, at "
                                                      "byte offset 222214: expected 0x0003, read "
                                                      "0x0001, bits 0x0002 differ; .*")))
        << Lines[0];
    std::string Again;
    for (const std::string &Line : Lines)
        if (Line.rfind("crossrun: read again", 0) == 0)
            Again = Line;
    EXPECT_TRUE(
        Again == "crossrun: read again: " + File +
                     " cannot be read past the cache here, so a flaw in the transfer cannot be "
                     "told from one the disk holds" ||
        std::regex_match(Again, std::regex("crossrun: read again [1-4] times?: the same wrong "
                                           "words; these reads cannot tell a flaw in the "
                                           "transfer from one stored, as " +
                                           literal(File) +
                                           " is on (dev)?tmpfs, which keeps files in memory")))
        << Run.Errors;
    EXPECT_EQ(Run.Errors.find("read again past the cache"), std::string::npos) << Run.Errors;
    EXPECT_EQ(Run.Errors.find("the disk holds\n"), std::string::npos) << Run.Errors;
    EXPECT_FALSE(std::regex_search(Run.Errors, std::regex(" on [0-9]+:[0-9]+"))) << Run.Errors;
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "crossrun: " + File +
                            ": the file system does not say which device holds the file, nor "
                            "where on it"),
              Lines.end())
        << Run.Errors;
    // /dev/shm is devtmpfs's own folder where only /dev is bound (a chroot's).
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string &Line) {
        return std::regex_match(Line, std::regex("crossrun: tested " + literal(File) +
                                                 ", on (dev)?tmpfs, on no block device the run "
                                                 "can name"));
    }))
        << Run.Errors;
}

// One bit changed by another program: where the first wrong word is, what it should hold and
// what it held, in the pattern's own values; read again, the disk holds it.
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
    ChangedRun Run = run_changing(Dir, [&] { flip(Dir.test_file(), Case.Offset, Case.Bit); });

    EXPECT_EQ(exit_code(Run.Status), 1);
    unsigned Word = static_cast<unsigned>(Case.Offset % ChunkBytes / 2);
    unsigned Bits = (1u << Case.Bit) << (Case.Offset % 2 == 1 ? 8 : 0);
    Wrong Changed = {Case.Offset / 2 * 2, Word, Word ^ Bits};
    expect_flaw(counted_lines(Run.Errors), named(Dir), Case.Offset / ChunkBytes + 1, {Changed}, 1,
                Changed.Offset, SameWrong, Run.Before, Run.After);
}

INSTANTIATE_TEST_SUITE_P(Report, AChangedBit, testing::ValuesIn(ChangedBits), case_name);

// A sector of the file zeroed by another program: the span runs from its first word to its
// last; at a chunk's start word 0, which holds 0, is no flaw, so 255 words differ.
struct ZeroedSector : Named {
    long long Offset;  // of the sector in the file
    unsigned Count;    // the words that differ
};

const ZeroedSector ZeroedSectors[] = {
    {"InsideChunk11", 10 * 31744 + 1024, 256},
    {"AtTheStartOfChunk21", 20 * 31744, 255},
};

class ASectorZeroed : public testing::TestWithParam<ZeroedSector> {};

TEST_P(ASectorZeroed, IsToldFromItsFirstWrongWordToItsLast)
{
    const ZeroedSector &Case = GetParam();
    ScratchDir Dir;
    ChangedRun Run = run_changing(Dir, [&] {
        int Fd = open(Dir.test_file().c_str(), O_RDWR);
        const std::string Zeros(512, '\0');
        EXPECT_EQ(pwrite(Fd, Zeros.data(), Zeros.size(), Case.Offset), 512);
        close(Fd);
    });

    EXPECT_EQ(exit_code(Run.Status), 1);
    long long FirstWord = Case.Offset % ChunkBytes == 0 ? 1 : 0;
    std::vector<Wrong> First;
    for (long long Word = FirstWord; Word < FirstWord + 8; ++Word) {
        unsigned InChunk = static_cast<unsigned>((Case.Offset + 2 * Word) % ChunkBytes / 2);
        First.push_back({Case.Offset + 2 * Word, InChunk, 0});
    }
    expect_flaw(counted_lines(Run.Errors), named(Dir), Case.Offset / ChunkBytes + 1, First,
                Case.Count, Case.Offset + 510, SameWrong, Run.Before, Run.After);
}

INSTANTIATE_TEST_SUITE_P(Report, ASectorZeroed, testing::ValuesIn(ZeroedSectors), case_name);

// crossrun with the lost_reads library preloaded, set as Settings say (under a sanitizer build
// the library must come first, and leaks are not looked for).
std::vector<std::string> preloaded(const std::vector<std::string> &Settings)
{
    std::vector<std::string> Wrapper = {"env", std::string("LD_PRELOAD=") + LOST_READS_LIBRARY,
                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    Wrapper.insert(Wrapper.end(), Settings.begin(), Settings.end());
    return Wrapper;
}

// One transfer that never landed, in the second pass: the chunk read again past the cache
// holds the right words, so the flaw was in the transfer, not on the disk.
TEST(Report, ATransferWrongOnceReadsAgainAsTheRightWords)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "reads are lost by a library preloaded into the native build";
    std::string Parent = disk_directory();
    if (Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    ScratchDir Dir(Parent);
    ChangedRun Run =
        run_changing(Dir, nullptr, preloaded({"LOST_READS_FROM=300", "LOST_READS_ONCE=1"}));

    EXPECT_EQ(exit_code(Run.Status), 1);
    EXPECT_EQ(Run.Output, Verified + results(1) + paused());
    std::vector<std::string> Lines = counted_lines(Run.Errors);
    ASSERT_FALSE(Lines.empty()) << Run.Errors;
    std::smatch Chunk;
    ASSERT_TRUE(std::regex_search(Lines[0], Chunk, std::regex(", chunk ([0-9]+), "))) << Lines[0];
    long long N = std::stoll(Chunk[1]), Start = (N - 1) * ChunkBytes;
    // Nothing of it arrived: every word holds what a read leaves before its data lands.
    std::vector<Wrong> First;
    for (unsigned Word = 0; Word < 8; ++Word)
        First.push_back({Start + 2 * Word, Word, 0xFFFF});
    expect_flaw(Lines, named(Dir), N, First, 15872, Start + ChunkBytes - 2,
                "the right words, so the flaw was in the transfer", Run.Before, Run.After);
}

// A sector the disk cannot read, at byte 3,000,000 of the file: the read that failed is
// narrowed past the cache to its first sector that cannot be read, within one sector, beside
// the request that failed.
TEST(Report, AnUnreadableSectorIsNamedWithinOneSector)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "reads fail by a library preloaded into the native build";
    std::string Parent = disk_directory();
    if (Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    const long long Bad = 3000000;
    ScratchDir Dir(Parent);
    ChangedRun Run =
        run_changing(Dir, nullptr, preloaded({"LOST_READS_FAIL_AT=" + std::to_string(Bad)}));

    EXPECT_EQ(exit_code(Run.Status), 1);
    EXPECT_EQ(Run.Output, Verified + results(1) + paused());
    std::vector<std::string> Lines = counted_lines(Run.Errors);
    ASSERT_EQ(Lines.size(), 6u) << Run.Errors;
    std::string File = literal(named(Dir));
    std::smatch Failed;
    ASSERT_TRUE(std::regex_match(Lines[0], Failed,
                                 std::regex("crossrun: " + File + ": pass 1, chunk " +
                                            std::to_string(Bad / ChunkBytes + 1) +
                                            ": pread at byte offset ([0-9]+): (.+)")))
        << Lines[0];
    std::string Offset = Failed[1], Error = Failed[2];
    std::smatch Sector;
    ASSERT_TRUE(std::regex_match(
        Lines[1], Sector,
        std::regex("crossrun: " + File +
                   ": the first sector that cannot be read is at byte offset ([0-9]+), in chunk "
                   "([0-9]+) \\(read again past the cache in sectors of ([0-9]+) bytes: " +
                   literal(Error) + "\\); the request that failed: pread at byte offset " + Offset +
                   " of ([0-9]+) bytes: " + literal(Error))))
        << Lines[1];
    long long At = std::stoll(Sector[1]), Size = std::stoll(Sector[3]);
    long long Request = std::stoll(Offset), Length = std::stoll(Sector[4]);
    EXPECT_EQ(std::stoll(Sector[2]), At / ChunkBytes + 1) << "the chunk that holds the sector";
    EXPECT_TRUE(Size == 512 || Size == 1024 || Size == 2048 || Size == 4096) << Size;
    EXPECT_EQ(At % Size, 0);
    EXPECT_LE(At, Bad);
    EXPECT_LT(Bad, At + Size) << "within one sector";
    EXPECT_LE(Request, Bad);
    EXPECT_LT(Bad, Request + Length) << "the request took in the sector";
    DeviceLine Where;
    EXPECT_TRUE(where_of(Lines[2], named(Dir), At, Where)) << Lines[2];
    std::smatch Seen;
    ASSERT_TRUE(std::regex_match(Lines[3], Seen,
                                 std::regex("crossrun: the read error was seen at (" + Time + ")")))
        << Lines[3];
    EXPECT_TRUE(within(Seen[1], Run.Before, Run.After)) << Lines[3];
    EXPECT_TRUE(tested_line(Lines[4], named(Dir), Where.Device)) << Lines[4];
    Summary Read;
    EXPECT_TRUE(summary_of(Lines[5], Read)) << Lines[5];
}

// Another program renames the test file, then changes a bit of it: the read again goes through
// the run's own descriptor, not the old name, so it still reads the file past the cache and
// finds the same wrong words.
TEST(Report, AFileRenamedByAnotherProgramIsStillReadAgain)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "the read again is the native build's";
    std::string Parent = disk_directory();
    if (Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    ScratchDir Dir(Parent);
    std::string Moved = Dir.file("moved.tmp");
    ChangedRun Run = run_changing(Dir, [&] {
        ASSERT_EQ(rename(Dir.test_file().c_str(), Moved.c_str()), 0);
        flip(Moved, 3 * 31744 + 2, 6);
    });
    unlink(Moved.c_str());

    EXPECT_EQ(exit_code(Run.Status), 1);
    std::vector<std::string> Lines = counted_lines(Run.Errors);
    std::string Again;
    for (const std::string &Line : Lines)
        if (Line.rfind("crossrun: read again", 0) == 0)
            Again = Line;
    EXPECT_TRUE(std::regex_match(Again, std::regex("crossrun: read again past the cache [1-4] "
                                                   "times?: " +
                                                   SameWrong)))
        << Run.Errors;
}

// A read error that does not come back: read again past the cache every sector of the request
// reads, so no sector is named; the device line gives the request's span, not its first byte.
TEST(Report, AReadErrorThatDoesNotComeBackIsPlacedByTheRequestsSpan)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "reads fail by a library preloaded into the native build";
    std::string Parent = disk_directory();
    if (Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    ScratchDir Dir(Parent);
    ChangedRun Run = run_changing(
        Dir, nullptr, preloaded({"LOST_READS_FAIL_AT=3000000", "LOST_READS_FAIL_ONCE=1"}));

    EXPECT_EQ(exit_code(Run.Status), 1);
    std::vector<std::string> Lines = counted_lines(Run.Errors);
    ASSERT_GE(Lines.size(), 3u) << Run.Errors;
    std::string File = literal(named(Dir));
    std::smatch Again;
    ASSERT_TRUE(std::regex_match(Lines[1], Again,
                                 std::regex("crossrun: " + File +
                                            ": read again past the cache, every sector of the "
                                            "request that failed reads now; the request that "
                                            "failed: pread at byte offset ([0-9]+) of ([0-9]+) "
                                            "bytes: .+")))
        << Run.Errors;
    long long From = std::stoll(Again[1]), To = From + std::stoll(Again[2]) - 1;
    std::string Device = device_of(Dir.path());
    std::smatch Span;
    std::string Start = "crossrun: " + File + ": bytes " + std::to_string(From) + " to " +
                        std::to_string(To) + " lie on " + literal(Device);
    if (std::regex_match(Lines[2], std::regex(Start + " in more than one piece, .*")))
        return;  // the file system keeps the span in pieces: no one place to give
    ASSERT_TRUE(std::regex_match(Lines[2], Span,
                                 std::regex(Start + " at byte offsets ([0-9]+) to ([0-9]+), "
                                                    "sectors ([0-9]+) to ([0-9]+) of 512 "
                                                    "bytes(, on the whole disk .*)?")))
        << Run.Errors;
    long long First = std::stoll(Span[1]), Last = std::stoll(Span[2]);
    EXPECT_EQ(Last - First, To - From);
    EXPECT_EQ(std::stoll(Span[3]), First / 512);
    EXPECT_EQ(std::stoll(Span[4]), Last / 512);
}

// Another program copies 512 bytes from further on in a chunk over the chunk's own, as a read
// from the wrong address would bring: the line says the words read are the pattern's own from
// that many bytes further on, data that belongs at another place.
TEST(Report, WordsFromAnotherPlaceAreSaidToBelongThere)
{
    ScratchDir Dir;
    const long long At = 11 * 31744 + 1024, From = At + 9216;
    ChangedRun Run = run_changing(Dir, [&] {
        int Fd = open(Dir.test_file().c_str(), O_RDWR);
        ASSERT_GE(Fd, 0);
        unsigned char Bytes[512];
        ASSERT_EQ(pread(Fd, Bytes, sizeof Bytes, From), 512);
        ASSERT_EQ(pwrite(Fd, Bytes, sizeof Bytes, At), 512);
        close(Fd);
    });

    EXPECT_EQ(exit_code(Run.Status), 1);
    std::vector<std::string> Lines = counted_lines(Run.Errors);
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "crossrun: " + named(Dir) +
                            ": the differing words are the pattern's own from 9216 bytes further "
                            "on in a chunk: data that belongs at another place (each chunk holds "
                            "the same pattern, so which chunk is not known)"),
              Lines.end())
        << Run.Errors;
}

// A window of chunks read past the cache (another program holds the file's pages, so the
// passes read around them) fails at a byte in its 32nd chunk: the first line gives the request,
// from the window's start in chunk 1, and the narrowing names the sector and chunk 32, with
// the device line for that sector alone.
TEST(Report, AWindowsFailedReadNamesTheChunkOfItsBadSector)
{
    if (crossrun_binary() != CROSSRUN_BUILT_BINARY)
        GTEST_SKIP() << "reads fail by a library preloaded into the native build";
    std::string Parent = disk_directory();
    if (Parent.empty())
        GTEST_SKIP() << "no directory on a disk file system here (/var/tmp or the build tree)";
    const long long Bad = 1000003;
    ScratchDir Dir(Parent);
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr,
                 preloaded({"LOST_READS_FAIL_AT=" + std::to_string(Bad)}), "",
                 Crossrun::Captured);
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));
    FileHolder Holder(Dir.test_file(), FileHolder::Maps);
    ASSERT_TRUE(Holder.holding());
    Run.send("y");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 1);
    std::vector<std::string> Lines = counted_lines(Run.errors());
    ASSERT_GE(Lines.size(), 3u) << Run.errors();
    std::string File = literal(named(Dir));
    std::smatch Failed;
    ASSERT_TRUE(std::regex_match(Lines[0], Failed,
                                 std::regex("crossrun: " + File +
                                            ": pass 1, chunk ([0-9]+): pread at byte offset "
                                            "([0-9]+): (.+)")))
        << Lines[0];
    long long Request = std::stoll(Failed[2]);
    if (Request + ChunkBytes > Bad)
        GTEST_SKIP() << "the passes here read the chunk through the cache, not in a window";
    EXPECT_EQ(std::stoll(Failed[1]), Request / ChunkBytes + 1) << "the request's first chunk";
    std::smatch Sector;
    ASSERT_TRUE(std::regex_match(Lines[1], Sector,
                                 std::regex("crossrun: " + File +
                                            ": the first sector that cannot be read is at byte "
                                            "offset ([0-9]+), in chunk 32 \\(.*")))
        << Lines[1];
    long long At = std::stoll(Sector[1]);
    EXPECT_LE(At, Bad);
    EXPECT_LT(Bad, At + 4096);
    DeviceLine Where;
    EXPECT_TRUE(where_of(Lines[2], named(Dir), At, Where)) << Lines[2];
}

// Standard error closed, or its reader gone, changes nothing for the run: the same screens and
// status as with the lines written to a file. The word is changed while the question waits,
// before any pass: an open of the file during a pass read through the cache would cost that
// pass its count, and the screen would rightly say so in a line of its own.
TEST(Report, ScreensAreTheSameWhereStandardErrorIsClosedOrBroken)
{
    for (Crossrun::Errors Way : {Crossrun::Captured, Crossrun::Closed, Crossrun::Broken}) {
        SCOPED_TRACE(Way == Crossrun::Captured ? "captured"
                     : Way == Crossrun::Closed ? "closed"
                                               : "broken");
        for (bool Fails : {false, true}) {
            ScratchDir Dir;
            Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Way);
            if (under_wine()) {
                // Keys from a file end at its end, so all go at once; no pass counts there.
                Run.send("   y");
                ASSERT_TRUE(Run.wait_for(Experiments));
                if (Fails)
                    flip(Dir.test_file(), 5 * 31744 + 3, 2);
            } else {
                Run.send("   ");
                ASSERT_TRUE(Run.wait_for(Question));
                if (Fails)
                    flip(Dir.test_file(), 5 * 31744 + 3, 2);
                Run.send("y");
                ASSERT_TRUE(Run.wait_for(Experiments));
            }
            if (!Fails) {
                ASSERT_TRUE(passes_go_on(Run.pid(), 2));
            }
            Run.send(Fails ? "" : " ");
            Run.close_input();
            int Status = Run.finish();

            EXPECT_EQ(exit_code(Status), Fails ? 1 : 0);
            // A pass that could not be shown to read the disk (the kernel's own reclaim on a
            // loaded machine, say) is told on the results screen, whichever way errors go.
            std::smatch Counts;
            std::string Output = Run.output(), Read;
            if (std::regex_search(Output, Counts,
                                  std::regex("([0-9]+) of ([0-9]+) passes (read|could be shown to "
                                             "read) the disk")))
                Read = Counts[3] == "read"
                           ? some_from_memory(std::stoul(Counts[1]), std::stoul(Counts[2]))
                           : some_shown(std::stoul(Counts[1]), std::stoul(Counts[2]));
            EXPECT_EQ(Output, Verified + results(Fails ? 1 : 0, Read) + paused());
            EXPECT_FALSE(exists(Dir.test_file()));
            if (Way == Crossrun::Captured) {
                EXPECT_EQ(counted_lines(Run.errors()).size(), Fails ? 9u : 2u) << Run.errors();
            }
        }
    }
}

// Another program that opens the file and lets it go at once, reading nothing (a filefrag, an
// indexer's look), costs the pass read through the cache meanwhile its count: its reads could
// have served the run's. That pass was not seen to come from memory, so the results screen says
// only how many passes could be shown to read the disk.
TEST(Report, PassesAnotherProgramOpenedAreOnlyNotShownToReadTheDisk)
{
    if (under_wine())
        GTEST_SKIP() << "passes are proved by the native build";
    ScratchDir Dir;
    Crossrun Run({C}, Dir.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    for (int Time = 0; Time < 3; ++Time) {
        int Fd = open(Dir.test_file().c_str(), O_RDONLY);
        ASSERT_GE(Fd, 0);
        close(Fd);
        ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    }
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish();

    EXPECT_EQ(exit_code(Status), 0);
    std::smatch Counts;
    std::string Output = Run.output();
    ASSERT_TRUE(std::regex_search(
        Output, Counts, std::regex("([0-9]+) of ([0-9]+) passes could be shown to read the disk")))
        << Output;
    unsigned long FromDisk = std::stoul(Counts[1]), Whole = std::stoul(Counts[2]);
    EXPECT_GT(FromDisk, 0u);
    EXPECT_LT(FromDisk, Whole);
    EXPECT_EQ(Output, Verified + results(0, some_shown(FromDisk, Whole)) + paused());
    EXPECT_NE(Run.errors().find(" did not count as read from the disk: "), std::string::npos)
        << Run.errors();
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
     "FILE: is not a plain file \\(a directory, a FIFO or a device\\)", false},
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
    // A run that reached the verify phase names what it tested, then sums it up.
    std::size_t Expected = (Case.Told.empty() ? 0 : 1) + (Case.Summary ? 2 : 0);
    ASSERT_EQ(Lines.size(), Expected) << Run.errors();
    if (!Case.Told.empty()) {
        std::string Told = std::regex_replace(Case.Told, std::regex("FILE"), literal(named(Dir)));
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
        ASSERT_EQ(Lines.size(), 2u) << Told;
        Summary Read;
        EXPECT_TRUE(summary_of(Lines[1], Read)) << Lines[1];
    } else {
        EXPECT_EQ(Told, "") << "a background job wrote to a terminal set to tostop";
    }
}

INSTANTIATE_TEST_SUITE_P(Job, OnATostopTerminal, testing::Values(true, false),
                         [](const auto &Info) {
                             return std::string(Info.param ? "InTheForeground" : "InTheBackground");
                         });

}  // namespace
