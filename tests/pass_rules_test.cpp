// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The rules that choose how a pass reads and judge whether storage served it, case by case:
// each case is what the kernel would answer, and what the run must make of it.

#include <vector>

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
    bool DropsFirst;  // the file's cached pages are dropped before it: they change how it reads
};

// A case that differs from a quiet one as Change says.
template <typename Answers, typename Changing> Answers with(Answers Value, Changing Change)
{
    Change(Value);
    return Value;
}

// clang-format off
const Choice Choices[] = {
    {"NothingCachedGoesThroughTheCache", quiet_start(), false, true},
    {"PagesCachedAtTheStart", with(quiet_start(), [](PassStart &S) { S.Cached = 16; }), true, true},
    {"CachedPagesUnknown", with(quiet_start(), [](PassStart &S) { S.Cached = -1; }), true, true},
    {"AnotherReaderDuringTheLastPass", with(quiet_start(), [](PassStart &S) { S.OthersRead = true; }), true, false},
    {"LastPassFellShort", with(quiet_start(), [](PassStart &S) { S.LastFellShort = true; }), true, false},
    {"EvictionsNotTold", with(quiet_start(), [](PassStart &S) { S.EvictionsSeen = false; }), true, false},
    {"NoCounter", quiet_start(Counter::None), true, false},
    {"FuseDisk", quiet_start(Counter::DaemonReads), true, false},
    {"DirectReadsRefused", with(quiet_start(), [](PassStart &S) { S.DirectRefused = true; S.Cached = 16; }), false, true},
    {"DirectReadsRefusedWithAnotherProgramHoldingIt",
     with(quiet_start(), [](PassStart &S) { S.DirectRefused = true; S.OtherHolders = 1; }), false, true},
    // Another program holds the file open: it could read pages for the run, or drop them.
    {"AnotherProgramHoldsIt", with(quiet_start(), [](PassStart &S) { S.OtherHolders = 1; }), true, false},
    {"AnotherProgramHoldsPagesOfIt",
     with(quiet_start(), [](PassStart &S) { S.OtherHolders = 1; S.Cached = 16; }), true, false},
    {"OpensUnseen", with(quiet_start(), [](PassStart &S) { S.OtherHolders = -1; }), true, false},
    // One that opens the file again and again: past the cache while it goes on.
    {"AnotherProgramOpenedItDuringTheLastPass",
     with(quiet_start(), [](PassStart &S) { S.HeldDuringLast = 1; }), true, false},
    {"OpensUnseenDuringTheLastPass", with(quiet_start(), [](PassStart &S) { S.HeldDuringLast = -1; }), true, false},
};
// clang-format on

class HowAPassReads : public testing::TestWithParam<Choice> {};

TEST_P(HowAPassReads, IsChosenFromWhatTheKernelAnswered)
{
    EXPECT_EQ(reads_past_cache(GetParam().Start), GetParam().PastCache);
    EXPECT_EQ(drops_cache_first(GetParam().Start), GetParam().DropsFirst);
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
    {"NothingReadThroughCachedPages", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.Expected = 0; E.Counted = 0; E.CachedThere = 16; }), false},
    {"NothingCounted", Counter::ProcessReads,
     with(quiet_end(false), [](PassEnd &E) { E.Counted = 0; }), false},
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
    // No eviction is allowed for where the kernel tells of none, or cannot tell.
    {"NoOtherWayOpensUnseenNothingEvicted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.OtherHolders = -1; }), true},
    {"NoOtherWayEvictionsUnknown", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.Evicted = -1; }), true},
    {"NoOtherWayOpensUnseenWithPagesEvicted", Counter::ProcessReads,
     with(quiet_end(true), [](PassEnd &E) { E.NoOtherWay = true; E.OtherHolders = -1; E.Evicted = 40; }), false},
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
    {"FuseDiskThroughCachedPages", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.ThroughCache = true; E.CachedThere = 16; }), false},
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
    // Its daemon read past the device's cache: nothing of it is left there.
    {"FuseDiskDeviceCacheEmptyAtTheEnd", Counter::DaemonReads,
     with(fuse_disk_end(), [](PassEnd &E) { E.DeviceReadAtEnd = 0; }), true},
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
    {"NothingEitherTime", 0, 0, 0, 0},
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

namespace {

// Why a pass that did not count did not, in the terms of the rule that refused it; every case
// of the table above that counts has no reason, every one that does not has one.
struct Refused : Named {
    Uncounted Why;
};

// clang-format off
const Refused Refusals[] = {
    {"CountedShortOfTheFile", Uncounted::ShortCount},
    {"NothingCounted", Uncounted::ShortCount},
    {"NothingRead", Uncounted::ShortCount},
    {"CounterUnreadable", Uncounted::NoCounter},
    {"FuseDiskDeviceEvictionsUnknown", Uncounted::EvictionsUnknown},
    {"ThroughTheCacheWithPagesEvicted", Uncounted::Evicted},
    {"ThroughTheCacheEvictionsUnknown", Uncounted::EvictionsUnknown},
    {"ThroughTheCacheWherePagesWereCached", Uncounted::OthersPages},
    {"ThroughTheCacheWithNoOtherWayWherePagesWereCached", Uncounted::OthersPages},
    {"NoCounter", Uncounted::NoCounter},
    {"FuseDiskDevicePagesHeld", Uncounted::OthersPages},
    {"FuseDiskAnotherReaderOfTheDevice", Uncounted::OthersPages},
    {"FuseDiskDevicePagesEvicted", Uncounted::Evicted},
    {"FuseDiskAnotherReaderOfTheFile", Uncounted::OthersPages},
    {"FuseDiskDaemonReadLessThanTheFile", Uncounted::ShortCount},
    {"PastTheCacheWithAMajorFault", Uncounted::OwnPageIns},
    {"ThroughTheCacheWithAMajorFault", Uncounted::OwnPageIns},
    {"MajorFaultsUnknown", Uncounted::OwnPageIns},
    {"ThroughTheCacheWithAnotherProgramHoldingIt", Uncounted::AnotherHolder},
    {"NoOtherWayWithAnotherProgramHoldingIt", Uncounted::AnotherHolder},
    {"ThroughTheCacheOpensUnseen", Uncounted::HoldersUnknown},
    {"ThroughTheCacheWithReadaheadIntoAWindowPastIt", Uncounted::ShortCount},
    {"ThroughTheCacheUnusedUnknown", Uncounted::ShortCount},
    {"NoOtherWayReadaheadUnused", Uncounted::ShortCount},
    {"NoOtherWayWithPagesEvicted", Uncounted::Evicted},
    {"NoOtherWayOpensUnseenWithPagesEvicted", Uncounted::Evicted},
    {"ThroughTheCacheCachedThereUnknown", Uncounted::OthersPages},
};
// clang-format on

TEST(WhyAPassDidNotCount, IsToldWhereverItDidNot)
{
    std::size_t Found = 0;
    for (const Judgement &Case : Judgements) {
        SCOPED_TRACE(Case.Name);
        Uncounted Why = why_uncounted(Case.Counts, Case.End);
        EXPECT_EQ(Why == Uncounted::None, Case.ReadTheDisk);
        for (const Refused &Known : Refusals) {
            if (std::string(Known.Name) == Case.Name) {
                EXPECT_EQ(Why, Known.Why);
                ++Found;
            }
        }
    }
    EXPECT_EQ(Found, std::size(Refusals)) << "a reason's case is missing from the table above";
}

// The cases of the table above where what the kernel answered shows that some of the pass came
// from memory: storage served less than it read, or pages of the file were cached where it read
// through the cache. No other case, counted or not, says so.
// clang-format off
const char *const SeenInMemory[] = {
    "CountedShortOfTheFile",
    "NothingCounted",
    "FuseDiskThroughCachedPages",
    "ThroughTheCacheWithNoOtherWayWherePagesWereCached",
    "ThroughTheCacheWherePagesWereCached",
    "PartOfAPassCountedShort",
    "ThroughTheCacheWithReadaheadIntoAWindowPastIt",
    "NoOtherWayReadaheadUnused",
    "FuseDiskDaemonReadLessThanTheFile",
};
// clang-format on

TEST(APassThatDidNotCount, IsSeenInMemoryOnlyWhereTheKernelShowedIt)
{
    std::size_t Found = 0;
    for (const Judgement &Case : Judgements) {
        SCOPED_TRACE(Case.Name);
        bool Listed = false;
        for (const char *Name : SeenInMemory)
            Listed = Listed || std::string(Name) == Case.Name;
        Found += Listed ? 1 : 0;
        EXPECT_EQ(seen_in_memory(Case.Counts, Case.End), Listed);
    }
    EXPECT_EQ(Found, std::size(SeenInMemory)) << "a case is missing from the table above";
}

}  // namespace

// Where a file's reads come from, judged layer by layer from what the run saw of each.
namespace {

struct KindCase : Named {
    unsigned long Magic;
    const char *Type;
    FsKind Kind;
};

// clang-format off
const KindCase KindCases[] = {
    {"Tmpfs", 0x01021994UL, "tmpfs", FsKind::Memory},
    {"Ramfs", 0x858458F6UL, "ramfs", FsKind::Memory},
    {"Nfs", 0x6969UL, "nfs4", FsKind::Network},
    {"Smb", 0x517BUL, "smbfs", FsKind::Network},
    {"Cifs", 0xFF534D42UL, "cifs", FsKind::Network},
    {"Smb2", 0xFE534D42UL, "smb3", FsKind::Network},
    {"NineP", 0x01021997UL, "9p", FsKind::Network},
    {"Ceph", 0x00C36400UL, "ceph", FsKind::Network},
    {"Afs", 0x5346414FUL, "afs", FsKind::Network},
    {"Coda", 0x73757245UL, "coda", FsKind::Network},
    {"Vboxsf", 0x786F4256UL, "vboxsf", FsKind::Network},
    {"Fuseblk", 0x65735546UL, "fuseblk", FsKind::FuseDisk},
    // A fuse.* mount's source may name any device: only the kernel's type ties it to one.
    {"SshfsNamingADisk", 0x65735546UL, "fuse.sshfs", FsKind::OtherFuse},
    {"PlainFuse", 0x65735546UL, "fuse", FsKind::OtherFuse},
    {"FuseOfAnUnknownMount", 0x65735546UL, "", FsKind::OtherFuse},
    {"Overlay", 0x794C7630UL, "overlay", FsKind::Overlay},
    {"Ext4", 0xEF53UL, "ext4", FsKind::OnDevice},
    {"Ext4WithAWrongName", 0xEF53UL, "tmpfs", FsKind::OnDevice},
    // A layer beneath is known by the mount table's name alone.
    {"NamedTmpfs", 0, "tmpfs", FsKind::Memory},
    {"NamedRamfs", 0, "ramfs", FsKind::Memory},
    {"NamedNfs", 0, "nfs", FsKind::Network},
    {"NamedNfs4", 0, "nfs4", FsKind::Network},
    {"NamedSmbfs", 0, "smbfs", FsKind::Network},
    {"NamedCifs", 0, "cifs", FsKind::Network},
    {"NamedSmb3", 0, "smb3", FsKind::Network},
    {"Named9p", 0, "9p", FsKind::Network},
    {"NamedCeph", 0, "ceph", FsKind::Network},
    {"NamedAfs", 0, "afs", FsKind::Network},
    {"NamedCoda", 0, "coda", FsKind::Network},
    {"NamedVboxsf", 0, "vboxsf", FsKind::Network},
    {"NamedVirtiofs", 0, "virtiofs", FsKind::Network},
    {"NamedFuseblk", 0, "fuseblk", FsKind::FuseDisk},
    {"NamedFuse", 0, "fuse", FsKind::OtherFuse},
    {"NamedBindfs", 0, "fuse.bindfs", FsKind::OtherFuse},
    {"NamedFusesomething", 0, "fusectl", FsKind::OnDevice},
    {"NamedOverlay", 0, "overlay", FsKind::Overlay},
    {"NamedExt4", 0, "ext4", FsKind::OnDevice},
    {"Unnamed", 0, "", FsKind::OnDevice},
};
// clang-format on

class AFileSystemsKind : public testing::TestWithParam<KindCase> {};

TEST_P(AFileSystemsKind, IsToldByItsTypeAndItsMountsName)
{
    EXPECT_EQ(file_system_kind(GetParam().Magic, GetParam().Type), GetParam().Kind);
}

INSTANTIATE_TEST_SUITE_P(Case, AFileSystemsKind, testing::ValuesIn(KindCases), case_name);

struct DeviceKindCase : Named {
    const char *Device;
    bool IsLoop;
    unsigned Members;
    unsigned Major;
    DeviceKind Kind;
};

// clang-format off
const DeviceKindCase DeviceKindCases[] = {
    {"Loop", "loop3", true, 0, 7, DeviceKind::Loop},
    {"LoopWithoutSys", "", false, 0, 7, DeviceKind::Loop},
    {"LoopOfManyMinors", "loop300", true, 0, 259, DeviceKind::Loop},
    {"DeviceMapper", "dm-0", false, 1, 254, DeviceKind::Members},
    {"Md", "md0", false, 2, 9, DeviceKind::Members},
    {"Zram", "zram0", false, 0, 252, DeviceKind::Memory},
    {"RamDisk", "ram0", false, 0, 1, DeviceKind::Memory},
    {"TheTenthRamDisk", "ram9", false, 0, 1, DeviceKind::Memory},
    {"NotARamDisk", "ramp", false, 0, 8, DeviceKind::Disk},
    {"Nbd", "nbd0", false, 0, 43, DeviceKind::Network},
    {"Rbd", "rbd0", false, 0, 251, DeviceKind::Network},
    {"Virtio", "vda", false, 0, 254, DeviceKind::Disk},
    {"Sata", "sda", false, 0, 8, DeviceKind::Disk},
    {"Unseen", "", false, 0, 8, DeviceKind::Disk},
};
// clang-format on

class ABlockDevicesKind : public testing::TestWithParam<DeviceKindCase> {};

TEST_P(ABlockDevicesKind, IsToldBySys)
{
    const DeviceKindCase &Case = GetParam();
    EXPECT_EQ(device_kind(Case.Device, Case.IsLoop, Case.Members, Case.Major), Case.Kind);
}

INSTANTIATE_TEST_SUITE_P(Case, ABlockDevicesKind, testing::ValuesIn(DeviceKindCases), case_name);

const PlaceSeen OnDisk{Place::Disk, Beneath::Nothing};
const PlaceSeen OnTmpfs{Place::Memory, Beneath::Nothing};
const PlaceSeen OnSshfs{Place::Cache, Beneath::Nothing};
const PlaceSeen OnLoopInShm{Place::Memory, Beneath::LoopImageInMemory};
const PlaceSeen OnCachingLoop{Place::Cache, Beneath::LoopWithoutDirectIo};
const PlaceSeen ReadThroughCache{Place::Cache, Beneath::LoopImageReadThroughCache};

// A loop device with direct I/O, its image on ext4 on a disk.
DeviceSeen direct_loop()
{
    DeviceSeen Seen;
    Seen.Kind = DeviceKind::Loop;
    Seen.DirectIo = true;
    Seen.BackingKnown = true;
    Seen.BackingKind = FsKind::OnDevice;
    Seen.Backing = OnDisk;
    // Its image on ext4 mounted as it comes: direct reads of 512 bytes, no attribute that
    // keeps them from storage.
    Seen.Image.DirectTold = true;
    Seen.Image.DirectAlign = 512;
    Seen.Image.FlagsKnown = true;
    Seen.Image.OptionsKnown = true;
    return Seen;
}

// A loop device over the block device whose reads come from Under.
DeviceSeen loop_over_device(PlaceSeen Under)
{
    DeviceSeen Seen;
    Seen.Kind = DeviceKind::Loop;
    Seen.DirectIo = true;
    Seen.BackingKnown = true;
    Seen.ImageIsDevice = true;
    Seen.Backing = Under;
    return Seen;
}

// A direct loop device whose image's file system and attributes are as Change makes them.
template <typename Change> DeviceSeen image(Change How)
{
    DeviceSeen Seen = direct_loop();
    How(Seen.Image);
    return Seen;
}

// An image on btrfs, mounted as Compresses says, copy-on-write or not.
void on_btrfs(ImageSeen &Image, bool Compresses, bool NoCow)
{
    Image.CompressesByMount = true;
    Image.MountCompresses = Compresses;
    Image.NoCow = NoCow;
}

DeviceSeen members(const PlaceSeen *Of, unsigned Count)
{
    DeviceSeen Seen;
    Seen.Kind = DeviceKind::Members;
    Seen.Members = Of;
    Seen.Count = Count;
    return Seen;
}

const PlaceSeen TwoDisks[] = {OnDisk, OnDisk};
const PlaceSeen DiskAndLoopInShm[] = {OnDisk, OnLoopInShm};
const PlaceSeen TwoLoopsInShm[] = {OnLoopInShm, OnLoopInShm};
const PlaceSeen DiskAndCachingLoop[] = {OnDisk, OnCachingLoop};
const PlaceSeen CachingLoopAndLoopInShm[] = {OnCachingLoop, OnLoopInShm};

struct DeviceCase : Named {
    DeviceSeen Seen;
    PlaceSeen Where;
};

// clang-format off
const DeviceCase DeviceCases[] = {
    {"Disk", DeviceSeen{}, OnDisk},
    {"DirectLoopOverADisk", direct_loop(), OnDisk},
    {"LoopWithoutDirectIo", with(direct_loop(), [](DeviceSeen &S) { S.DirectIo = false; }),
     {Place::Cache, Beneath::LoopWithoutDirectIo}},
    {"LoopImageInShm", with(direct_loop(), [](DeviceSeen &S) { S.BackingKind = FsKind::Memory; S.Backing = OnTmpfs; }),
     {Place::Memory, Beneath::LoopImageInMemory}},
    {"LoopImageInShmWithoutDirectIo",
     with(direct_loop(), [](DeviceSeen &S) { S.DirectIo = false; S.BackingKind = FsKind::Memory; S.Backing = OnTmpfs; }),
     {Place::Memory, Beneath::LoopImageInMemory}},
    {"LoopImageOnSshfs", with(direct_loop(), [](DeviceSeen &S) { S.BackingKind = FsKind::OtherFuse; S.Backing = OnSshfs; }),
     {Place::Cache, Beneath::LoopImageBehindCache}},
    {"LoopImageOnAFuseDisk", with(direct_loop(), [](DeviceSeen &S) { S.BackingKind = FsKind::FuseDisk; }),
     {Place::Cache, Beneath::LoopImageBehindCache}},
    {"LoopImageOnOverlayOverADisk", with(direct_loop(), [](DeviceSeen &S) { S.BackingKind = FsKind::Overlay; }),
     OnDisk},
    {"LoopImageUnknown", with(direct_loop(), [](DeviceSeen &S) { S.BackingKnown = false; }),
     {Place::Cache, Beneath::LoopUnseen}},
    // The image's file system reads it through its page cache, direct I/O or not.
    {"LoopImageOnExt4DataJournal", image([](ImageSeen &I) { I.DirectAlign = 0; I.MountJournalsData = true; }),
     ReadThroughCache},
    {"LoopImageOnExt4DataJournalWithoutStatx", image([](ImageSeen &I) { I.DirectTold = false; I.MountJournalsData = true; }),
     ReadThroughCache},
    {"LoopImageOnExt4WithoutStatxOrMountTable", image([](ImageSeen &I) { I.DirectTold = false; I.OptionsKnown = false; }),
     ReadThroughCache},
    {"LoopImageOnExt4WithoutStatx", image([](ImageSeen &I) { I.DirectTold = false; }), OnDisk},
    {"LoopImageOnExt4WithoutMountTable", image([](ImageSeen &I) { I.OptionsKnown = false; }), OnDisk},
    {"LoopImageItsDataJournaled", image([](ImageSeen &I) { I.JournalsData = true; }), ReadThroughCache},
    {"LoopImageInline", image([](ImageSeen &I) { I.Inline = true; }), ReadThroughCache},
    {"LoopImageEncrypted", image([](ImageSeen &I) { I.Encrypted = true; }), ReadThroughCache},
    {"LoopImageVerity", image([](ImageSeen &I) { I.Verity = true; }), ReadThroughCache},
    {"LoopImageCompressed", image([](ImageSeen &I) { I.Compressed = true; }), ReadThroughCache},
    {"LoopImageAttributesUnread", image([](ImageSeen &I) { I.FlagsKnown = false; }), ReadThroughCache},
    {"LoopImageOnBtrfs", image([](ImageSeen &I) { on_btrfs(I, false, false); }), OnDisk},
    {"LoopImageOnBtrfsCompressForce", image([](ImageSeen &I) { on_btrfs(I, true, false); }), ReadThroughCache},
    {"LoopImageNotCopyOnWriteOnBtrfsCompressForce", image([](ImageSeen &I) { on_btrfs(I, true, true); }), OnDisk},
    {"LoopImageOnBtrfsMountUnseen", image([](ImageSeen &I) { on_btrfs(I, false, false); I.OptionsKnown = false; }),
     ReadThroughCache},
    {"LoopImageNotCopyOnWriteOnBtrfsMountUnseen",
     image([](ImageSeen &I) { on_btrfs(I, false, true); I.OptionsKnown = false; }), OnDisk},
    // A loop over a block device: that device's reads, whatever an image would need.
    {"LoopOverALoopOverADisk", loop_over_device(OnDisk), OnDisk},
    {"LoopOverALoopOverADiskItsKindAside",
     with(loop_over_device(OnDisk), [](DeviceSeen &S) { S.BackingKind = FsKind::OtherFuse; }), OnDisk},
    {"LoopOverADeviceWithoutDirectIo", with(loop_over_device(OnDisk), [](DeviceSeen &S) { S.DirectIo = false; }),
     {Place::Cache, Beneath::LoopWithoutDirectIo}},
    {"LoopOverADeviceLoopOverShm", loop_over_device(OnLoopInShm), OnLoopInShm},
    {"LoopOverADeviceLoopOverDataJournal", loop_over_device(ReadThroughCache), ReadThroughCache},
    // Through every loop in the chain: the deepest reason is told.
    {"LoopOverALoopOverShm", with(direct_loop(), [](DeviceSeen &S) { S.Backing = OnLoopInShm; }),
     OnLoopInShm},
    {"LoopOverACachingLoop", with(direct_loop(), [](DeviceSeen &S) { S.Backing = OnCachingLoop; }),
     OnCachingLoop},
    {"RamDisk", with(DeviceSeen{}, [](DeviceSeen &S) { S.Kind = DeviceKind::Memory; }),
     {Place::Memory, Beneath::DeviceInMemory}},
    {"NetworkDevice", with(DeviceSeen{}, [](DeviceSeen &S) { S.Kind = DeviceKind::Network; }),
     {Place::Cache, Beneath::NetworkDevice}},
    {"MirrorOfTwoDisks", members(TwoDisks, 2), OnDisk},
    {"DeviceMapperOfNoMember", members(nullptr, 0), OnDisk},
    {"MirrorOfTwoLoopsInShm", members(TwoLoopsInShm, 2), OnLoopInShm},
    // Some reads from a disk, some from memory: a cache may answer.
    {"MirrorOfADiskAndALoopInShm", members(DiskAndLoopInShm, 2),
     {Place::Cache, Beneath::LoopImageInMemory}},
    {"MirrorOfADiskAndACachingLoop", members(DiskAndCachingLoop, 2), OnCachingLoop},
    // The first member that is no disk is told.
    {"MirrorOfACachingLoopAndALoopInShm", members(CachingLoopAndLoopInShm, 2), OnCachingLoop},
};
// clang-format on

class WhereABlockDevicesReadsComeFrom : public testing::TestWithParam<DeviceCase> {};

TEST_P(WhereABlockDevicesReadsComeFrom, IsWhatServesIt)
{
    PlaceSeen Where = device_place(GetParam().Seen);
    EXPECT_EQ(Where.Where, GetParam().Where.Where);
    EXPECT_EQ(Where.Under, GetParam().Where.Under);
}

INSTANTIATE_TEST_SUITE_P(Case, WhereABlockDevicesReadsComeFrom, testing::ValuesIn(DeviceCases),
                         case_name);

FileSystemSeen file_system(FsKind Kind, bool BelowKnown = false, PlaceSeen Below = OnDisk,
                           bool DeviceOpened = false)
{
    FileSystemSeen Seen;
    Seen.Kind = Kind;
    Seen.BelowKnown = BelowKnown;
    Seen.Below = Below;
    Seen.DeviceOpened = DeviceOpened;
    return Seen;
}

struct FileSystemCase : Named {
    FileSystemSeen Seen;
    PlaceSeen Where;
};

// clang-format off
const FileSystemCase FileSystemCases[] = {
    {"Tmpfs", file_system(FsKind::Memory, true), OnTmpfs},
    {"Nfs", file_system(FsKind::Network, true), OnSshfs},
    {"Sshfs", file_system(FsKind::OtherFuse, true), OnSshfs},
    {"Ext4OnADisk", file_system(FsKind::OnDevice, true), OnDisk},
    {"Ext4OnALoopInShm", file_system(FsKind::OnDevice, true, OnLoopInShm), OnLoopInShm},
    {"Ext4OnACachingLoop", file_system(FsKind::OnDevice, true, OnCachingLoop), OnCachingLoop},
    {"OnNoDeviceSeen", file_system(FsKind::OnDevice, false, OnTmpfs), OnDisk},
    {"FuseDiskItsDeviceOpened", file_system(FsKind::FuseDisk, true, OnDisk, true), OnDisk},
    {"FuseDiskItsDeviceClosedToTheRun", file_system(FsKind::FuseDisk, true, OnDisk, false), OnSshfs},
    {"FuseDiskOnALoopInShm", file_system(FsKind::FuseDisk, true, OnLoopInShm, true), OnLoopInShm},
    {"FuseDiskDeviceUnseen", file_system(FsKind::FuseDisk, false, OnDisk, true), OnSshfs},
    {"OverlayUpperOnADisk", file_system(FsKind::Overlay, true), OnDisk},
    {"OverlayUpperOnTmpfs", file_system(FsKind::Overlay, true, OnTmpfs), {Place::Memory, Beneath::UpperInMemory}},
    {"OverlayUpperOnSshfs", file_system(FsKind::Overlay, true, OnSshfs), {Place::Cache, Beneath::UpperBehindCache}},
    {"OverlayUpperOnALoopInShm", file_system(FsKind::Overlay, true, OnLoopInShm), OnLoopInShm},
    {"OverlayUpperNotFound", file_system(FsKind::Overlay, false), {Place::Cache, Beneath::UpperUnseen}},
    // A layer found by its name (relative to where it was mounted, or in full): taken for the
    // notice, and for the open file only where it holds that file.
    {"GuessedUpperForTheNotice", file_system(FsKind::Overlay, true), OnDisk},
    {"GuessedUpperHoldingTheFile", with(file_system(FsKind::Overlay, true), [](FileSystemSeen &S) {
         S.ForOpenFile = true; S.UpperHoldsFile = true; }), OnDisk},
    {"GuessedUpperWithoutTheFile", with(file_system(FsKind::Overlay, true), [](FileSystemSeen &S) {
         S.ForOpenFile = true; }), {Place::Cache, Beneath::UpperUnseen}},
    // A layer named in full, but another mount over that name (a bind mount) hides it.
    {"NamedUpperWithoutTheFile", with(file_system(FsKind::Overlay, true), [](FileSystemSeen &S) { S.ForOpenFile = true; }),
     {Place::Cache, Beneath::UpperUnseen}},
};
// clang-format on

class WhereAFileSystemsReadsComeFrom : public testing::TestWithParam<FileSystemCase> {};

TEST_P(WhereAFileSystemsReadsComeFrom, IsWhatItKeepsItsFilesOn)
{
    PlaceSeen Where = file_system_place(GetParam().Seen);
    EXPECT_EQ(Where.Where, GetParam().Where.Where);
    EXPECT_EQ(Where.Under, GetParam().Where.Under);
}

INSTANTIATE_TEST_SUITE_P(Case, WhereAFileSystemsReadsComeFrom, testing::ValuesIn(FileSystemCases),
                         case_name);

struct DaemonCase : Named {
    std::vector<ProcessSeen> Processes;
    long Daemon;
};

const long TheRun = 100;

// clang-format off
const DaemonCase DaemonCases[] = {
    {"TheOneHoldingBoth", {{TheRun, false, true}, {7, true, true}, {8, true, false}, {9, false, true}}, 7},
    {"NoneHoldingBoth", {{TheRun, false, true}, {8, true, false}, {9, false, true}}, -1},
    {"TwoHoldingBoth", {{7, true, true}, {8, true, true}}, -1},
    {"TheRunItselfLeftOut", {{TheRun, true, true}, {7, true, true}}, 7},
    {"OnlyTheRun", {{TheRun, true, true}}, -1},
    {"NoProcess", {}, -1},
};
// clang-format on

class WhichDaemonServesAFuseDisk : public testing::TestWithParam<DaemonCase> {};

TEST_P(WhichDaemonServesAFuseDisk, IsTheOneHoldingBothDevices)
{
    const std::vector<ProcessSeen> &Seen = GetParam().Processes;
    EXPECT_EQ(fuse_daemon_of(Seen.data(), static_cast<unsigned>(Seen.size()), TheRun),
              GetParam().Daemon);
}

INSTANTIATE_TEST_SUITE_P(Case, WhichDaemonServesAFuseDisk, testing::ValuesIn(DaemonCases),
                         case_name);

struct CounterCase : Named {
    Place Where;
    bool FuseDisk, DaemonCounts, ProcessCounts;
    Counter Counts;
};

// clang-format off
const CounterCase CounterCases[] = {
    {"Disk", Place::Disk, false, false, true, Counter::ProcessReads},
    {"DiskWithoutACounter", Place::Disk, false, false, false, Counter::None},
    {"FuseDisk", Place::Disk, true, true, true, Counter::DaemonReads},
    {"FuseDiskWithoutItsDaemon", Place::Disk, true, false, true, Counter::None},
    // A loop device's image in memory is read as storage: its count must not make a pass.
    {"Memory", Place::Memory, false, false, true, Counter::None},
    {"Cache", Place::Cache, false, false, true, Counter::None},
    {"FuseDiskBehindACache", Place::Cache, true, true, true, Counter::None},
};
// clang-format on

class WhatCountsAPass : public testing::TestWithParam<CounterCase> {};

TEST_P(WhatCountsAPass, IsChosenFromWhereTheReadsComeFrom)
{
    const CounterCase &Case = GetParam();
    EXPECT_EQ(counter_for(Case.Where, Case.FuseDisk, Case.DaemonCounts, Case.ProcessCounts),
              Case.Counts);
}

INSTANTIATE_TEST_SUITE_P(Case, WhatCountsAPass, testing::ValuesIn(CounterCases), case_name);

// A file found by a name is the loop device's image only where it is a regular file of the
// device and inode numbers the loop device gives.
struct IdentityCase : Named {
    bool Regular;
    dev_t Device;
    ino_t Inode;
    bool Same;
};

// clang-format off
const IdentityCase IdentityCases[] = {
    {"TheVeryFile", true, 0x801, 12, true},
    {"AnotherFileSystem", true, 0x802, 12, false},
    {"AnotherFile", true, 0x801, 13, false},
    {"NoRegularFile", false, 0x801, 12, false},
};
// clang-format on

class AFileFoundByItsName : public testing::TestWithParam<IdentityCase> {};

TEST_P(AFileFoundByItsName, IsTheImageOnlyByItsNumbers)
{
    const IdentityCase &Case = GetParam();
    EXPECT_EQ(is_the_file(0x801, 12, Case.Regular, Case.Device, Case.Inode), Case.Same);
}

INSTANTIATE_TEST_SUITE_P(Case, AFileFoundByItsName, testing::ValuesIn(IdentityCases), case_name);

}  // namespace
