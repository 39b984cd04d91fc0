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
    // A network's or a daemon's cache, out of every counter's sight.
    {"NoCounter", Counter::None, quiet_end(false), false},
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
};
// clang-format on

class WhetherAPassReadTheDisk : public testing::TestWithParam<Judgement> {};

TEST_P(WhetherAPassReadTheDisk, IsJudgedFromWhatTheKernelAnswered)
{
    EXPECT_EQ(read_the_disk(GetParam().Counts, GetParam().End), GetParam().ReadTheDisk);
}

INSTANTIATE_TEST_SUITE_P(Case, WhetherAPassReadTheDisk, testing::ValuesIn(Judgements), case_name);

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
    {"CounterUnreadable", Uncounted::NoCounter},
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

}  // namespace
