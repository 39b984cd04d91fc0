// The rules that choose how a pass reads and judge whether storage served it, case by case:
// each case is what the kernel would answer, and what the run must make of it.

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/posix/pass_rules.h"

namespace {

const long long File = 7618560;

// A pass whose every counter answered and agreed: a start of nothing cached, the whole file
// counted, nothing evicted.
PassStart quiet_start(Counter Counts = Counter::ProcessReads)
{
    PassStart Start;
    Start.Counts = Counts;
    Start.Cached = 0;
    Start.EvictionsSeen = true;
    Start.OtherHolders = 0;
    return Start;
}

PassEnd quiet_end(bool ThroughCache)
{
    PassEnd End;
    End.ThroughCache = ThroughCache;
    End.CachedThere = 0;
    End.Expected = File;
    End.Counted = File;
    End.CachedAtStart = 0;
    End.CachedAtEnd = 0;
    End.Evicted = 0;
    End.OtherHolders = 0;
    End.MajorFaults = 0;
    End.Unused = 0;
    return End;
}

// A FUSE disk's pass past the cache, its daemon's reads 1.5 times the file, all of them
// in the device's cache at the end.
PassEnd fuse_disk_end()
{
    PassEnd End = quiet_end(false);
    End.Counted = File * 3 / 2;
    End.DeviceCachedAtStart = 0;
    End.DeviceReadAtEnd = File * 3 / 2;
    End.DeviceEvicted = 0;
    return End;
}

struct Choice : Named {
    PassStart Start;
    bool PastCache;
};

// A case that differs from a quiet one as Change says.
template <typename Answers, typename Changing> Answers with(Answers Value, Changing Change)
{
    Change(Value);
    return Value;
}

// clang-format off
const Choice Choices[] = {
    {"NothingCachedGoesThroughTheCache", quiet_start(), false},
    {"PagesCachedAtTheStart", with(quiet_start(), [](PassStart &S) { S.Cached = 16; }), true},
    {"CachedPagesUnknown", with(quiet_start(), [](PassStart &S) { S.Cached = -1; }), true},
    {"AnotherReaderDuringTheLastPass", with(quiet_start(), [](PassStart &S) { S.OthersRead = true; }), true},
    {"LastPassFellShort", with(quiet_start(), [](PassStart &S) { S.LastFellShort = true; }), true},
    {"EvictionsNotTold", with(quiet_start(), [](PassStart &S) { S.EvictionsSeen = false; }), true},
    {"NoCounter", quiet_start(Counter::None), true},
    {"FuseDisk", quiet_start(Counter::DaemonReads), true},
    {"DirectReadsRefused", with(quiet_start(), [](PassStart &S) { S.DirectRefused = true; S.Cached = 16; }), false},
    {"DirectReadsRefusedWithAnotherProgramHoldingIt",
     with(quiet_start(), [](PassStart &S) { S.DirectRefused = true; S.OtherHolders = 1; }), false},
    // Another program holds the file open: it could read pages for the run, or drop them.
    {"AnotherProgramHoldsIt", with(quiet_start(), [](PassStart &S) { S.OtherHolders = 1; }), true},
    {"OpensUnseen", with(quiet_start(), [](PassStart &S) { S.OtherHolders = -1; }), true},
    // One that opens the file again and again: past the cache while it goes on.
    {"AnotherProgramOpenedItDuringTheLastPass",
     with(quiet_start(), [](PassStart &S) { S.HeldDuringLast = 1; }), true},
    {"OpensUnseenDuringTheLastPass", with(quiet_start(), [](PassStart &S) { S.HeldDuringLast = -1; }), true},
};
// clang-format on

class HowAPassReads : public testing::TestWithParam<Choice> {};

TEST_P(HowAPassReads, IsChosenFromWhatTheKernelAnswered)
{
    EXPECT_EQ(reads_past_cache(GetParam().Start), GetParam().PastCache);
}

INSTANTIATE_TEST_SUITE_P(Case, HowAPassReads, testing::ValuesIn(Choices), case_name);

struct Judgement : Named {
    Counter Counts;
    PassEnd End;
    bool ReadTheDisk;
};

// clang-format off
const Judgement Judgements[] = {
    {"PastTheCacheAllCounted", Counter::ProcessReads, quiet_end(false), true},
    {"ThroughTheCacheAllCounted", Counter::ProcessReads, quiet_end(true), true},
    {"CountedShortOfTheFile", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Counted = File - 4096; }), false},
    {"CounterUnreadable", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Counted = -1; }), false},
    {"NothingRead", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Expected = 0; E.Counted = 0; }), false},
    // Another reader's pages served some of it: read twice, evicted pages made up the count.
    {"ThroughTheCacheWithPagesEvicted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Counted = File + 65536; E.Evicted = 40; }), false},
    {"ThroughTheCacheEvictionsUnknown", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Evicted = -1; }), false},
    // No cachestat and no direct reads (an old kernel, qemu's user mode): the count alone.
    {"ThroughTheCacheWithNoOtherWay", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Evicted = -1; E.NoOtherWay = true; }), true},
    {"ThroughTheCacheWithNoOtherWayWherePagesWereCached", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Evicted = -1; E.NoOtherWay = true; E.CachedThere = 16; }),
     false},
    // Direct reads refused while pages were cached: the pass had to go through them.
    {"ThroughTheCacheWherePagesWereCached", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.CachedThere = 16; }), false},
    // A flaw found partway: the part read so far, with its readahead, all counted.
    {"PartOfAPassAllCounted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Expected = 6 * 31744; E.Counted = 32 * 31744; }), true},
    {"PartOfAPassCountedShort", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Expected = 6 * 31744; E.Counted = 4 * 31744; }), false},
    {"PastTheCacheWhilePagesAreHeld", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.CachedAtStart = 16; E.CachedAtEnd = 16; }), true},
    // Past the cache, pages of the file cached or evicted where it read, or another program
    // holding it, are no part of what it read.
    {"PastTheCacheWithPagesEvictedAndCachedThere", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Evicted = 40; E.CachedThere = 16; }), true},
    {"PastTheCacheWithPagesEvicted", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Evicted = 40; }), true},
    {"PastTheCacheWithAnotherProgramHoldingIt", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.OtherHolders = 2; E.Unused = -1; }), true},
    // The run's own program paged in from storage: its count holds those reads too.
    {"PastTheCacheWithAMajorFault", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Counted = File + 8192; E.MajorFaults = 1; }), false},
    {"ThroughTheCacheWithAMajorFault", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Counted = File + 8192; E.MajorFaults = 1; }), false},
    {"MajorFaultsUnknown", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.MajorFaults = -1; }), false},
    // Another program opened the file during it, or held it: its reads could have served the
    // run and its drops made the run read pages twice, making up the count.
    {"ThroughTheCacheWithAnotherProgramHoldingIt", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.OtherHolders = 1; }), false},
    {"ThroughTheCacheOpensUnseen", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.OtherHolders = -1; }), false},
    // A page evicted and read again: the count is over, and no other reader could be served.
    {"ThroughTheCacheWithAPageReadTwice", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Counted = File + 4096; }), true},
    // Readahead of a window read through the cache into one read past it: read twice, once
    // for nothing.
    {"ThroughTheCacheWithReadaheadIntoAWindowPastIt", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Counted = File + 65536; E.Unused = 65536 + 4096; }), false},
    {"ThroughTheCacheWithReadaheadAllCounted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Counted = File + 65536; E.Unused = 65536; }), true},
    {"ThroughTheCacheUnusedUnknown", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Counted = File + 65536; E.Unused = -1; }), false},
    {"ThroughTheCacheCachedThereUnknown", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.CachedThere = -1; }), false},
    // Direct reads refused: what the kernel tells still counts against a pass.
    {"NoOtherWayWithPagesEvicted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.Evicted = 40; }), false},
    {"NoOtherWayNothingEvicted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; }), true},
    {"NoOtherWayWithAnotherProgramHoldingIt", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.OtherHolders = 1; }), false},
    {"NoOtherWayOpensUnseen", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.OtherHolders = -1; E.Evicted = -1; }), true},
    {"NoOtherWayReadaheadUnused", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.Unused = 4096; }), false},
    // A network's or a daemon's cache, out of every counter's sight.
    {"NoCounter", Counter::None, quiet_end(false), false},
    {"NoCounterWhereADaemonsCountWouldDo", Counter::None, fuse_disk_end(), false},
    {"FuseDiskAllFromItsDaemon", Counter::DaemonReads, fuse_disk_end(), true},
    {"FuseDiskDevicePagesHeld", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 2048; }), false},
    {"FuseDiskDeviceCacheUnknown", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceCachedAtStart = -1; }), false},
    // Another program read the device through its cache, and the daemon took those pages.
    {"FuseDiskAnotherReaderOfTheDevice", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceReadAtEnd = E.Counted + 4096; }), false},
    {"FuseDiskDevicePagesEvicted", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceEvicted = 3; }), false},
    // Another program read the file through the mount: its pages came from the same daemon.
    {"FuseDiskAnotherReaderOfTheFile", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.CachedAtEnd = 100; }), false},
    {"FuseDiskThroughTheCache", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.ThroughCache = true; }), false},
    {"FuseDiskDaemonReadLessThanTheFile", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.Counted = File / 2; E.DeviceReadAtEnd = File / 2; }), false},
    {"FuseDiskFileCacheUnknownAtTheEnd", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.CachedAtEnd = -1; }), false},
    {"FuseDiskFileCacheUnknownAtTheStart", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.CachedAtStart = -1; }), false},
    {"FuseDiskFilePagesHeldThroughout", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.CachedAtStart = 16; E.CachedAtEnd = 16; }), true},
    {"FuseDiskDeviceEvictionsUnknown", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceEvicted = -1; }), false},
    {"FuseDiskDeviceReadUnknown", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceReadAtEnd = -1; }), false},
    {"FuseDiskDeviceReadAllByItsDaemon", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceReadAtEnd = E.Counted; }), true},
    // The daemon's reads are its own to count: the run's faults and other holders are no part.
    {"FuseDiskRunsOwnFaultsUnknown", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.MajorFaults = -1; E.OtherHolders = -1; }), true},
};
// clang-format on

class WhetherAPassReadTheDisk : public testing::TestWithParam<Judgement> {};

TEST_P(WhetherAPassReadTheDisk, IsJudgedFromWhatTheKernelAnswered)
{
    EXPECT_EQ(read_the_disk(GetParam().Counts, GetParam().End), GetParam().ReadTheDisk);
}

INSTANTIATE_TEST_SUITE_P(Case, WhetherAPassReadTheDisk, testing::ValuesIn(Judgements), case_name);

// What the kernel's counters grew by, and the evictions its cache counts tell.
struct Growth : Named {
    long long Before, Now;
    long long Grown, Evicted;
};

// clang-format off
const Growth Growths[] = {
    {"Unchanged", 40, 40, 0, 0},
    {"Grew", 40, 52, 12, 12},
    // A cache's count that went down lost what it remembered: at least one was evicted.
    {"WentDown", 40, 30, -10, 1},
    {"UnknownBefore", -1, 40, -1, -1},
    {"UnknownNow", 40, -1, -1, -1},
    {"FromNothing", 0, 3, 3, 3},
};
// clang-format on

class WhatACounterGrewBy : public testing::TestWithParam<Growth> {};

TEST_P(WhatACounterGrewBy, IsTheDifferenceWhereBothAreKnown)
{
    EXPECT_EQ(grown_by(GetParam().Before, GetParam().Now), GetParam().Grown);
    EXPECT_EQ(evicted_since(GetParam().Before, GetParam().Now), GetParam().Evicted);
}

INSTANTIATE_TEST_SUITE_P(Case, WhatACounterGrewBy, testing::ValuesIn(Growths), case_name);

// What a pass must have read from storage, and what the file takes there.
TEST(WhatStorageMustServe, IsThePartReadOfWhatTheFileTakes)
{
    EXPECT_EQ(expected_bytes(File, File), File);
    EXPECT_EQ(expected_bytes(File, 6 * 31744), 6 * 31744);
    EXPECT_EQ(expected_bytes(File / 4, File / 2), File / 8);  // stored compressed
    EXPECT_EQ(expected_bytes(File, 0), 0);
    EXPECT_EQ(stored_bytes(Place::Disk, File / 512), File);
    EXPECT_EQ(stored_bytes(Place::Disk, File / 512 - 1), File - 512);  // ZFS, compressed
    EXPECT_EQ(stored_bytes(Place::Disk, File / 512 + 8), File);        // blocks beyond its end
    EXPECT_EQ(stored_bytes(Place::Disk, 0), File);                     // blocks not counted
    EXPECT_EQ(stored_bytes(Place::Disk, -1), File);
    EXPECT_EQ(stored_bytes(Place::Cache, 8), File);
    EXPECT_EQ(stored_bytes(Place::Memory, 8), File);
}

// Where the file's pages in memory are looked for, window by window.
TEST(ThePagesCached, AreAskedOfAMappingWhereTheKernelsCountTellsNothing)
{
    EXPECT_TRUE(ask_the_mapping(-1));  // an older kernel
    EXPECT_TRUE(ask_the_mapping(0));   // overlay counts none of the file below
    EXPECT_FALSE(ask_the_mapping(1));
    EXPECT_FALSE(ask_the_mapping(1860));
    // A window holds none where the whole file holds none, whatever was asked of it.
    EXPECT_EQ(window_cached(0, 5), 0);
    EXPECT_EQ(window_cached(0, -1), 0);
    EXPECT_EQ(window_cached(-1, 5), -1);
    EXPECT_EQ(window_cached(16, 5), 5);
    EXPECT_EQ(window_cached(16, -1), -1);
    EXPECT_EQ(window_cached(16, 0), 0);
}

TEST(ThePagesCachedWhereAPassReadsThroughTheCache, AreTheSumOfThoseWindows)
{
    const long long PerWindow[4] = {16, 0, 3, -1};
    const bool AllThrough[4] = {false, false, false, false};
    const bool UnknownPast[4] = {false, false, false, true};
    const bool FirstPast[4] = {true, false, false, true};
    const bool OnlyThird[4] = {true, true, false, true};
    const bool AllPast[4] = {true, true, true, true};
    EXPECT_EQ(cached_where_through(PerWindow, AllThrough, 4), -1);
    EXPECT_EQ(cached_where_through(PerWindow, UnknownPast, 4), 19);
    EXPECT_EQ(cached_where_through(PerWindow, FirstPast, 4), 3);
    EXPECT_EQ(cached_where_through(PerWindow, OnlyThird, 4), 3);
    EXPECT_EQ(cached_where_through(PerWindow, AllPast, 4), 0);
    EXPECT_EQ(cached_where_through(PerWindow, AllThrough, 3), 19);
    const long long UnknownFirst[3] = {-1, 2, 2};
    EXPECT_EQ(cached_where_through(UnknownFirst, AllThrough, 3), -1);
}

// Pages cached by the end of a pass read all past the cache were another program's reads.
TEST(AnotherProgramsReads, AreSeenInPagesCachedAfterAPassPastTheCache)
{
    EXPECT_TRUE(others_read(true, 0, 1));
    EXPECT_TRUE(others_read(true, 16, 17));
    EXPECT_FALSE(others_read(true, 16, 16));
    EXPECT_FALSE(others_read(true, 16, 4));
    EXPECT_FALSE(others_read(true, 0, -1));
    EXPECT_FALSE(others_read(false, 0, 1860));  // its own reads through the cache
}

// The pass under way at the end: from the disk only where some of it was read and judged so.
TEST(ThePassUnderWay, ReadTheDiskOnlyWhereItWasReadAndJudgedSo)
{
    EXPECT_TRUE(this_pass_read_the_disk(true, 31744, true));
    EXPECT_FALSE(this_pass_read_the_disk(true, 31744, false));
    EXPECT_FALSE(this_pass_read_the_disk(true, 0, true));
    EXPECT_FALSE(this_pass_read_the_disk(false, 31744, true));
}

struct Reason : Named {
    Place Where;
    Counter Counts;
    bool DirectRefused;
    Unproven Why;
};

// clang-format off
const Reason Reasons[] = {
    {"Tmpfs", Place::Memory, Counter::ProcessReads, false, Unproven::InMemory},
    {"NetworkOrOtherFuse", Place::Cache, Counter::None, true, Unproven::CacheMayAnswer},
    {"FuseDiskWithoutItsDaemon", Place::Disk, Counter::None, false, Unproven::NoCounter},
    {"DataJournalHeldInMemory", Place::Disk, Counter::ProcessReads, true, Unproven::NoDirectReads},
    {"PagesHeldByAnotherReader", Place::Disk, Counter::ProcessReads, false, Unproven::FromMemory},
};
// clang-format on

class WhyNoPassReadTheDisk : public testing::TestWithParam<Reason> {};

TEST_P(WhyNoPassReadTheDisk, IsToldFromWhereTheFileIsAndWhatCountsItsReads)
{
    EXPECT_EQ(why_unproven(GetParam().Where, GetParam().Counts, GetParam().DirectRefused),
              GetParam().Why);
}

INSTANTIATE_TEST_SUITE_P(Case, WhyNoPassReadTheDisk, testing::ValuesIn(Reasons), case_name);

}  // namespace
