// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the rules make of the kernel's answers as pass.cpp gathers them: what a pass ended with,
// which windows went through the cache, the watch's events, mincore's pages and the cache the
// pass's own reads left unused, case by case.

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/posix/pass_rules.h"

namespace {

// The size is 240 reads of 31,744 bytes and also 1,860 whole pages of 4,096, so positions in the
// tests can fall on either boundary without a remainder at the file's end.
const long long File = 7618560;
// One window is 32 reads, 1,015,808 bytes. The file holds seven and a half of them, so a pass has
// eight windows and the last is cut short by the file's end.
const long long Span = 32 * 31744;

// Indexed by window: true means the window is read past the cache, false through it.
const bool FirstThrough[8] = {false, true, true, true, true, true, true, true};
const bool LastThrough[8] = {true, true, true, true, true, true, true, false};
const bool AllPast[8] = {true, true, true, true, true, true, true, true};

// A whole pass that read its first window through the cache, as the kernel would answer it
// where every counter agreed: the file counted, nothing cached, evicted, opened or faulted in.
PassLook quiet_look(const bool *PastCache = FirstThrough)
{
    // Fields not set here, Device, Page and DirectRefused among them, keep the defaults of
    // PassLook. The device rows that expect multiples of 4096 without setting Page rest on its
    // default.
    PassLook Look;
    // The arrays above have static storage, so a look kept in the table may refer to them for as
    // long as the tests run.
    Look.PastCache = PastCache;
    Look.Windows = 8;
    Look.CachedThere = 0;
    Look.Stored = File;
    Look.Position = File;
    // A start other than zero shows that the growth is taken and not the reading itself: 1000 +
    // File less 1000 gives File.
    Look.CounterAtStart = 1000;
    Look.CounterNow = 1000 + File;
    Look.FaultsAtStart = Look.FaultsNow = 5;
    Look.CachedAtStart = Look.CachedNow = 0;
    // Equal readings mean no eviction. The row that sets EvictedNow to 9 expects 9 - 7 = 2, and
    // one with either reading at -1 expects -1, not a difference.
    Look.EvictedAtStart = Look.EvictedNow = 7;
    Look.HoldersAtStart = 0;
    // Opens since the start are added to the holders at the start: with 2 holders and OpensNow at
    // 4, the row expects 2 + (4 - 3) = 3. If either part is unknown, the sum is -1.
    Look.OpensAtStart = Look.OpensNow = 3;
    Look.Unused = 4096;
    // A device's answers, taken only where one is open.
    Look.DeviceCachedAtStart = 1;
    // Nine pages cached less one not yet written leaves eight that were read, so 8 * 4096 bytes
    // are expected, or 8 * 8192 where a row sets that page size. With nothing unwritten it is all
    // nine.
    Look.DeviceCachedNow = 9;
    Look.DeviceUnwrittenNow = 1;
    Look.DeviceEvictedAtStart = Look.DeviceEvictedNow = 2;
    return Look;
}

// The answer expected for quiet_look(). The device fields and NoOtherWay stay at their defaults,
// so a row without a device also checks that pass_end leaves those fields alone, and a row whose
// device count is unknown expects the default to remain.
PassEnd quiet_end()
{
    PassEnd End;
    End.ThroughCache = true;
    // A row refused direct reads partway expects -1 here although the look says 0: the count taken
    // at the start was not for the windows that later went through the cache. Refused from the
    // start, the count stands.
    End.CachedThere = 0;
    // Both how far the pass got and what the file takes in storage scale this: halving either one
    // gives File / 2, 3,809,280 bytes.
    End.Expected = File;
    End.Counted = File;
    End.CachedAtStart = End.CachedAtEnd = 0;
    End.Evicted = 0;
    End.OtherHolders = 0;
    End.MajorFaults = 0;
    End.Unused = 4096;
    return End;
}

// Value is taken by value, so Change works on a copy and each row starts from a fresh quiet state.
// One template serves looks and ends alike, as the lambda's parameter names the type.
template <typename Answers, typename Changing> Answers with(Answers Value, Changing Change)
{
    Change(Value);
    return Value;
}

// The table's rows fill this in order, the name of the base first, then Look, then End, so
// reordering the members would break or misread every row.
struct Ending : Named {
    PassLook Look;
    PassEnd End;
};

// clang-format off
const Ending Endings[] = {
    {"ThroughTheCacheInItsFirstWindow", quiet_look(), quiet_end()},
    {"ThroughTheCacheInItsLastWindow", quiet_look(LastThrough), quiet_end()},
    // Nothing went through the cache: nothing the cache holds is the pass's to take off.
    {"AllPastTheCache", quiet_look(AllPast),
     with(quiet_end(), [](PassEnd &E) { E.ThroughCache = false; E.Unused = 0; })},
    {"UnusedUnknown", with(quiet_look(), [](PassLook &L) { L.Unused = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.Unused = -1; })},
    // Refused within the pass, windows of cached pages went through the cache.
    {"DirectReadsRefusedWithinIt", with(quiet_look(), [](PassLook &L) { L.DirectRefused = true; }),
     with(quiet_end(), [](PassEnd &E) { E.NoOtherWay = true; E.CachedThere = -1; })},
    {"DirectReadsRefusedFromItsStart",
     with(quiet_look(), [](PassLook &L) { L.DirectRefused = L.DirectRefusedAtStart = true; L.CachedThere = 3; }),
     with(quiet_end(), [](PassEnd &E) { E.NoOtherWay = true; E.CachedThere = 3; })},
    {"ReadToAFlawHalfway", with(quiet_look(), [](PassLook &L) { L.Position = File / 2; }),
     with(quiet_end(), [](PassEnd &E) { E.Expected = File / 2; })},
    {"StoredInHalfItsBytes", with(quiet_look(), [](PassLook &L) { L.Stored = File / 2; }),
     with(quiet_end(), [](PassEnd &E) { E.Expected = File / 2; })},
    {"CounterUnknownNow", with(quiet_look(), [](PassLook &L) { L.CounterNow = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.Counted = -1; })},
    {"CounterUnknownAtTheStart", with(quiet_look(), [](PassLook &L) { L.CounterAtStart = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.Counted = -1; })},
    {"AMajorFault", with(quiet_look(), [](PassLook &L) { L.FaultsNow = 6; }),
     with(quiet_end(), [](PassEnd &E) { E.MajorFaults = 1; })},
    {"FaultsUnknown", with(quiet_look(), [](PassLook &L) { L.FaultsAtStart = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.MajorFaults = -1; })},
    {"PagesCached", with(quiet_look(), [](PassLook &L) { L.CachedAtStart = 3; L.CachedNow = 12; }),
     with(quiet_end(), [](PassEnd &E) { E.CachedAtStart = 3; E.CachedAtEnd = 12; })},
    {"PagesEvicted", with(quiet_look(), [](PassLook &L) { L.EvictedNow = 9; }),
     with(quiet_end(), [](PassEnd &E) { E.Evicted = 2; })},
    {"EvictionsUnknown", with(quiet_look(), [](PassLook &L) { L.EvictedAtStart = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.Evicted = -1; })},
    // Those that held the file as the pass began and those that opened it since.
    {"AnOpenSeen", with(quiet_look(), [](PassLook &L) { L.OpensNow = 4; }),
     with(quiet_end(), [](PassEnd &E) { E.OtherHolders = 1; })},
    {"HeldAndOpened", with(quiet_look(), [](PassLook &L) { L.HoldersAtStart = 2; L.OpensNow = 4; }),
     with(quiet_end(), [](PassEnd &E) { E.OtherHolders = 3; })},
    {"OpensUnseen", with(quiet_look(), [](PassLook &L) { L.OpensNow = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.OtherHolders = -1; })},
    {"HoldersUnknown", with(quiet_look(), [](PassLook &L) { L.HoldersAtStart = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.OtherHolders = -1; })},
    {"HoldersUnknownWithOpensSeen",
     with(quiet_look(), [](PassLook &L) { L.HoldersAtStart = -1; L.OpensNow = 5; }),
     with(quiet_end(), [](PassEnd &E) { E.OtherHolders = -1; })},
    {"OpensUnseenWhileHeld", with(quiet_look(), [](PassLook &L) { L.HoldersAtStart = 2; L.OpensNow = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.OtherHolders = -1; })},
    // A FUSE disk's device: what of its cache was read, not written, in bytes.
    {"AFuseDisksDevice", with(quiet_look(), [](PassLook &L) { L.Device = true; L.Page = 8192; }),
     with(quiet_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 1; E.DeviceReadAtEnd = 8 * 8192; E.DeviceEvicted = 0; })},
    {"AFuseDisksDeviceEvicting",
     with(quiet_look(), [](PassLook &L) { L.Device = true; L.DeviceEvictedNow = 5; }),
     with(quiet_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 1; E.DeviceReadAtEnd = 8 * 4096; E.DeviceEvicted = 3; })},
    {"AFuseDisksDeviceAllWritten",
     with(quiet_look(), [](PassLook &L) { L.Device = true; L.DeviceCachedNow = 0; L.DeviceUnwrittenNow = 0; }),
     with(quiet_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 1; E.DeviceReadAtEnd = 0; E.DeviceEvicted = 0; })},
    {"AFuseDisksDeviceNothingUnwritten",
     with(quiet_look(), [](PassLook &L) { L.Device = true; L.DeviceUnwrittenNow = 0; }),
     with(quiet_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 1; E.DeviceReadAtEnd = 9 * 4096; E.DeviceEvicted = 0; })},
    {"AFuseDisksDeviceUnknown",
     with(quiet_look(), [](PassLook &L) { L.Device = true; L.DeviceCachedNow = -1; L.DeviceEvictedNow = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 1; })},
    {"AFuseDisksDeviceUnwrittenUnknown",
     with(quiet_look(), [](PassLook &L) { L.Device = true; L.DeviceUnwrittenNow = -1; }),
     with(quiet_end(), [](PassEnd &E) { E.DeviceCachedAtStart = 1; E.DeviceEvicted = 0; })},
};
// clang-format on

class WhatAPassEndedWith : public testing::TestWithParam<Ending> {};

// Each row goes through pass_end once and is compared field by field. EXPECT lets the later fields
// be compared after a mismatch, so one run shows all that differ. A field added to PassEnd goes
// unchecked until it has a line here.
TEST_P(WhatAPassEndedWith, IsMadeOfWhatTheKernelAnswered)
{
    PassEnd Got = pass_end(GetParam().Look), Want = GetParam().End;
    EXPECT_EQ(Got.ThroughCache, Want.ThroughCache);
    EXPECT_EQ(Got.NoOtherWay, Want.NoOtherWay);
    EXPECT_EQ(Got.CachedThere, Want.CachedThere);
    EXPECT_EQ(Got.Expected, Want.Expected);
    EXPECT_EQ(Got.Counted, Want.Counted);
    EXPECT_EQ(Got.CachedAtStart, Want.CachedAtStart);
    EXPECT_EQ(Got.CachedAtEnd, Want.CachedAtEnd);
    EXPECT_EQ(Got.Evicted, Want.Evicted);
    EXPECT_EQ(Got.OtherHolders, Want.OtherHolders);
    EXPECT_EQ(Got.MajorFaults, Want.MajorFaults);
    EXPECT_EQ(Got.Unused, Want.Unused);
    EXPECT_EQ(Got.DeviceCachedAtStart, Want.DeviceCachedAtStart);
    EXPECT_EQ(Got.DeviceReadAtEnd, Want.DeviceReadAtEnd);
    EXPECT_EQ(Got.DeviceEvicted, Want.DeviceEvicted);
}

// The last argument makes each test's name from its row. GoogleTest needs those names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Case, WhatAPassEndedWith, testing::ValuesIn(Endings), case_name);

// The two rules are opposites on the same windows: one window through the cache is enough to make
// the first true and the second false, wherever in the pass it lies.
TEST(TheWindowsOfAPass, GoThroughTheCacheWhereAnyOfThemDoes)
{
    EXPECT_TRUE(some_through_cache(FirstThrough, 8));
    EXPECT_TRUE(some_through_cache(LastThrough, 8));
    EXPECT_FALSE(some_through_cache(AllPast, 8));
    // The one window through the cache is at index 7, which a count of 7 stops short of.
    EXPECT_FALSE(some_through_cache(LastThrough, 7)) << "only the windows of the pass";
    EXPECT_FALSE(all_past_cache(FirstThrough, 8));
    EXPECT_FALSE(all_past_cache(LastThrough, 8));
    EXPECT_TRUE(all_past_cache(AllPast, 8));
}

// Both conditions are needed. A pass that stopped one read of 31,744 bytes before the end is not
// whole, nor is one that reached the end without having been begun as a pass.
TEST(APass, IsWholeOnlyWhereItWasBegunAndReadToTheFilesEnd)
{
    EXPECT_TRUE(whole_pass(true, File));
    EXPECT_FALSE(whole_pass(false, File));
    EXPECT_FALSE(whole_pass(true, File - 31744));
    EXPECT_FALSE(whole_pass(true, 0));
}

// The arguments are the count so far, whether an event was lost, and whether an open was seen. A
// loss outweighs an open seen with it, and -1 then stays, since a count resumed after a gap would
// be too low.
TEST(TheWatchOfTheFile, CountsOpensUntilAnEventIsLost)
{
    EXPECT_EQ(opens_after(3, false, false), 3);
    EXPECT_EQ(opens_after(3, false, true), 4);
    EXPECT_EQ(opens_after(0, false, true), 1);
    EXPECT_EQ(opens_after(3, true, false), -1) << "a lost event, or the watch gone";
    EXPECT_EQ(opens_after(3, true, true), -1);
    EXPECT_EQ(opens_after(-1, false, true), -1) << "once lost, never counted again";
    EXPECT_EQ(opens_after(-1, false, false), -1);
}

// A count of 0 is an answer like any other; a negative one is not. The second argument overrides
// even a valid count.
TEST(EvictedPages, AreToldByTheKernelOfAFileSystemOfItsOwn)
{
    EXPECT_TRUE(evictions_told(0, false));
    EXPECT_TRUE(evictions_told(12, false));
    EXPECT_FALSE(evictions_told(-1, false)) << "no cachestat";
    EXPECT_FALSE(evictions_told(0, true)) << "an overlay's cache tells nothing of the file below";
}

// Five pages of 4,096 bytes in windows of 10,000 bytes: page 2 lies in windows 0 and 1, page 4
// in windows 1 and 2. Only bit 0 of mincore's answer tells that a page is in memory.
TEST(MincoresPages, AreCountedInAllAndInEveryWindowTheyLieIn)
{
    const unsigned char Resident[] = {1, 2, 1, 1, 0x81};
    // The 99s show that counts are set afresh and not added to what the array held.
    long long PerWindow[3] = {99, 99, 99};
    // Pages 0, 2, 3 and 4 have bit 0 set, so the total is 4. The windows add up to 2 + 3 + 1 = 6,
    // because pages 2 and 4 straddle a boundary and count in both windows they touch.
    EXPECT_EQ(resident_pages(Resident, 5, 4096, PerWindow, 3, 10000), 4);
    EXPECT_EQ(PerWindow[0], 2);
    EXPECT_EQ(PerWindow[1], 3);
    EXPECT_EQ(PerWindow[2], 1);
    long long TwoWindows[3] = {99, 99, 99};
    // Page 4 still counts in the total although part of it lies beyond the two windows given.
    EXPECT_EQ(resident_pages(Resident, 5, 4096, TwoWindows, 2, 10000), 4);
    EXPECT_EQ(TwoWindows[0], 2);
    EXPECT_EQ(TwoWindows[1], 3);
    EXPECT_EQ(TwoWindows[2], 99) << "no window past the last is written";
    // With no array to fill, the total alone is returned; of the first four pages, page 1 is the
    // one not in memory.
    EXPECT_EQ(resident_pages(Resident, 4, 4096, nullptr, 3, 10000), 3);
    const unsigned char None[] = {0, 0, 0};
    long long Emptied[2] = {99, 99};
    // Three pages end at byte 12,288 and so reach into window 1; both entries must drop to 0, not
    // keep their old values.
    EXPECT_EQ(resident_pages(None, 3, 4096, Emptied, 2, 10000), 0);
    EXPECT_EQ(Emptied[0], 0);
    EXPECT_EQ(Emptied[1], 0);
}

// unused_pages takes the counts before and now, and unused_part gives the byte range to look in,
// From up to but not including To. Both depend on whether the window was read past the cache,
// where nothing cached there was of use to the pass.
TEST(TheCacheAPassLeftUnused, IsWhatItBroughtInWhereItDidNotRead)
{
    EXPECT_EQ(unused_pages(true, 5, 8), 3) << "read past the cache: what was cached since";
    EXPECT_EQ(unused_pages(true, -1, 8), -1);
    EXPECT_EQ(unused_pages(true, 5, -1), -1);
    EXPECT_EQ(unused_pages(false, 5, 8), 8) << "through it, past where it read: all of it";
    long long From = -1, To = -1;
    // Read past the cache, the whole window is the range, although the position of 5000 lies
    // inside it.
    unused_part(0, Span, File, true, 5000, 4096, &From, &To);
    EXPECT_EQ(From, 0);
    EXPECT_EQ(To, Span);
    // Window 7 would end at 8 * Span, 8,126,464, so its end is held to File, 7,618,560.
    unused_part(7, Span, File, true, File, 4096, &From, &To);
    EXPECT_EQ(From, 7 * Span);
    EXPECT_EQ(To, File) << "the last window ends with the file";
    // 5000 lies in page 1, which was partly read and so is not unused; rounding up gives page 2,
    // at 8192.
    unused_part(0, Span, File, false, 5000, 4096, &From, &To);
    EXPECT_EQ(From, 8192) << "from the first whole page past where it has read";
    EXPECT_EQ(To, Span);
    // A position already on a page boundary is not moved on by another page.
    unused_part(0, Span, File, false, 8192, 4096, &From, &To);
    EXPECT_EQ(From, 8192);
    unused_part(1, Span, File, false, 5000, 4096, &From, &To);
    EXPECT_EQ(From, Span) << "a window not yet reached, all of it";
    EXPECT_EQ(To, 2 * Span);
    // The position is beyond window 0, so the range is empty. Any From at or past To means this,
    // and a caller must test for it before taking To - From as a length.
    unused_part(0, Span, File, false, Span + 5000, 4096, &From, &To);
    EXPECT_GE(From, To) << "a window read through the cache to its end";
}

}  // namespace
