// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Which folders beside the test file a run removes as left by a run killed in the middle of its
// delete: only those with every mark a delete gives its folder, holding nothing of another's.

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/posix/delete_rules.h"

namespace {

struct NameCase : Named {
    const char *Folder;
    bool Ours;
};

const NameCase Names[] = {
    {"MkdtempsForm", "CROSSRUN-x3Kq9Z", true},
    {"DigitsOnly", "CROSSRUN-012345", true},
    {"FiveLetters", "CROSSRUN-x3Kq9", false},
    {"SevenLetters", "CROSSRUN-x3Kq9Za", false},
    {"AnotherSign", "CROSSRUN-x3Kq-Z", false},
    {"AnotherPrefix", "crossrun-x3Kq9Z", false},
    {"TheTestFile", "CROSSRUN.TMP", false},
    {"TheOldAsideName", "CR00AB12.TMP", false},
};

class FolderName : public testing::TestWithParam<NameCase> {};

TEST_P(FolderName, IsTheDeletesOnlyInItsOwnForm)
{
    EXPECT_EQ(folder_name(GetParam().Folder), GetParam().Ours);
}

INSTANTIATE_TEST_SUITE_P(Leftover, FolderName, testing::ValuesIn(Names), case_name);

// A folder as a killed run leaves it: its marks, nothing else in it but the test file, unheld.
FolderSeen left_by_a_run(int Entries)
{
    FolderSeen Seen;
    Seen.Directory = true;
    Seen.UsersOwn = true;
    Seen.Mode = 0700;
    Seen.Entries = Entries;
    Seen.OnlyTestName = Entries == 1;
    Seen.FilePlain = Entries == 1;
    Seen.FileUsersOwn = Entries == 1;
    return Seen;
}

struct FolderCase : Named {
    FolderSeen Seen;
    bool Removed;
};

FolderSeen with(FolderSeen Seen, void (*Change)(FolderSeen &))
{
    Change(Seen);
    return Seen;
}

const FolderCase Folders[] = {
    {"EmptyWithItsMarks", left_by_a_run(0), true},
    {"HoldingTheTestFile", left_by_a_run(1), true},
    {"ALinkToAFolder", with(left_by_a_run(0), [](FolderSeen &S) { S.Directory = false; }), false},
    {"AnotherUsers", with(left_by_a_run(1), [](FolderSeen &S) { S.UsersOwn = false; }), false},
    {"OpenToOthers", with(left_by_a_run(0), [](FolderSeen &S) { S.Mode = 0755; }), false},
    {"ReadOnly", with(left_by_a_run(0), [](FolderSeen &S) { S.Mode = 0500; }), false},
    {"ALiveRunIn", with(left_by_a_run(1), [](FolderSeen &S) { S.Held = true; }), false},
    {"TwoEntries", with(left_by_a_run(1), [](FolderSeen &S) { S.Entries = 2; }), false},
    {"UnreadableEntries", with(left_by_a_run(0), [](FolderSeen &S) { S.Entries = -1; }), false},
    {"AnotherName", with(left_by_a_run(1), [](FolderSeen &S) { S.OnlyTestName = false; }), false},
    {"NotAPlainFile", with(left_by_a_run(1), [](FolderSeen &S) { S.FilePlain = false; }), false},
    {"AFileNotOwnToWrite", with(left_by_a_run(1), [](FolderSeen &S) { S.FileUsersOwn = false; }),
     false},
    {"AFileSomeoneHolds", with(left_by_a_run(1), [](FolderSeen &S) { S.FileHeld = true; }), false},
};

class LeftoverFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(LeftoverFolder, IsRemovedOnlyWithEveryMarkAndNothingOfAnothers)
{
    EXPECT_EQ(runs_leftover(GetParam().Seen), GetParam().Removed);
}

INSTANTIATE_TEST_SUITE_P(Leftover, LeftoverFolder, testing::ValuesIn(Folders), case_name);

}  // namespace
