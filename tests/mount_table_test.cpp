// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The mount table as the run reads it: which line is the mount of the test file's device,
// its type and its source, whatever the lines' length.

#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/posix/mount_table.cpp"

namespace {

// A line of /proc/self/mountinfo; Root and Point are written as the kernel writes them.
std::string line(const std::string &Device, const std::string &Root, const std::string &Point,
                 const std::string &Type, const std::string &Source,
                 const std::string &Options = "rw")
{
    return "36 25 " + Device + " " + Root + " " + Point + " rw,relatime shared:1 - " + Type + " " +
           Source + " " + Options + "\n";
}

// A folder name of Bytes bytes, as a deep tree or a container engine's layers make them.
std::string long_path(std::size_t Bytes)
{
    std::string Path;
    while (Path.size() < Bytes)
        Path += "/layer" + std::to_string(Path.size());
    return Path;
}

// The lower folders of an overlay of Count layers, as its options list them.
std::string layers(int Count)
{
    std::string Options = "rw,lowerdir=";
    for (int Layer = 0; Layer < Count; ++Layer)
        Options += (Layer == 0 ? "" : ":") + std::string("/var/lib/containers/storage/overlay/l/") +
                   std::to_string(1000000 + Layer) + "ABCDEFGHIJKLMNOPQRS";
    return Options + ",upperdir=/u,workdir=/w";
}

// The Nth mount of device 8:1 in the mount table Table, into Found; false for none.
bool mount_in_table(std::string Table, Mount &Found, unsigned Nth = 0)
{
    std::FILE *In = fmemopen(Table.data(), Table.size(), "r");
    if (In == nullptr)
        return false;
    bool Known = mount_in(In, makedev(8, 1), Found, Nth);
    std::fclose(In);
    return Known;
}

struct TableCase : Named {
    std::string Table;
    bool Known;
    const char *Type;
    const char *Source;
};

const TableCase TableCases[] = {
    {"OneLine", line("8:1", "/", "/", "ext4", "/dev/sda1"), true, "ext4", "/dev/sda1"},
    {"AmongOthers",
     line("0:22", "/", "/proc", "proc", "proc") + line("8:1", "/", "/", "ext4", "/dev/sda1") +
         line("8:2", "/", "/home", "xfs", "/dev/sda2"),
     true, "ext4", "/dev/sda1"},
    {"SourceWithASpace", line("8:1", "/", "/mnt", "fuseblk", "/dev/disk\\040one"), true, "fuseblk",
     "/dev/disk one"},
    {"AfterAnOverlayOfManyLayers",
     line("0:45", "/", "/merged", "overlay", "overlay", layers(300)) +
         line("8:1", "/", "/", "ext4", "/dev/sda1"),
     true, "ext4", "/dev/sda1"},
    {"ItsOwnLineOver8KiB",
     line("8:1", long_path(4000), long_path(5000), "ext4", "/dev/sda1", layers(100)), true, "ext4",
     "/dev/sda1"},
    {"NoSuchDevice", line("8:2", "/", "/home", "xfs", "/dev/sda2"), false, "", ""},
};

class MountTable : public testing::TestWithParam<TableCase> {};

TEST_P(MountTable, FindsTheMountOfTheDevice)
{
    std::string Table = GetParam().Table;
    Mount Found{};
    bool Known = mount_in_table(Table, Found);
    ASSERT_EQ(Known, GetParam().Known);
    if (Known) {
        EXPECT_STREQ(Found.Type, GetParam().Type);
        EXPECT_STREQ(Found.Source, GetParam().Source);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, MountTable, testing::ValuesIn(TableCases), case_name);

// An overlay's upper layer, where the run's file is made, as its options name it, and where
// the overlay is mounted.
struct LayerCase : Named {
    std::string Options;
    const char *Upper;
};

const LayerCase LayerCases[] = {
    {"UpperAfterLower", "rw,lowerdir=/l,upperdir=/u/upper,workdir=/w", "/u/upper"},
    {"UpperFirst", "upperdir=/u,lowerdir=/l,workdir=/w", "/u"},
    {"UpperLast", "rw,lowerdir=/l,workdir=/w,upperdir=/u", "/u"},
    {"CommaAndSpaceEscaped", "rw,lowerdir=/l,upperdir=/a\\054b\\040c,workdir=/w", "/a,b c"},
    {"RelativeToWhereItWasMounted", "rw,lowerdir=lower,upperdir=upper,workdir=work", "upper"},
    {"NoUpperLayer", "ro,lowerdir=/l1:/l2", ""},
    {"ALowerLayerNamedLikeAnOption", "rw,lowerdir=/x/upperdir=/no,workdir=/w", ""},
    {"AfterManyLayers", layers(300), "/u"},
};

class OverlayLine : public testing::TestWithParam<LayerCase> {};

TEST_P(OverlayLine, NamesItsUpperLayer)
{
    std::string Table =
        line("8:1", "/", "/var/lib/a\\040b/merged", "overlay", "overlay", GetParam().Options);
    Mount Found{};
    bool Known = mount_in_table(Table, Found);
    ASSERT_TRUE(Known);
    EXPECT_STREQ(Found.Upper, GetParam().Upper);
    EXPECT_STREQ(Found.Point, "/var/lib/a b/merged");
    EXPECT_STREQ(Found.Type, "overlay");
}

INSTANTIATE_TEST_SUITE_P(Options, OverlayLine, testing::ValuesIn(LayerCases), case_name);

// The options that decide whether a direct read of a file there reaches storage: its data
// journaled, or compressed; and where the Nth mount of the device among others is.
struct OptionCase : Named {
    std::string Options;
    bool JournalsData;
    bool Compresses;
};

const OptionCase OptionCases[] = {
    {"Plain", "rw,errors=remount-ro", false, false},
    {"DataJournal", "rw,data=journal", true, false},
    {"DataJournalFirst", "data=journal,errors=remount-ro", true, false},
    {"DataOrdered", "rw,data=ordered", false, false},
    {"JournalChecksumNotData", "rw,journal_checksum,data_err=abort", false, false},
    {"Compress", "rw,relatime,compress=zstd:3,space_cache=v2,subvolid=5,subvol=/", false, true},
    {"CompressForce", "rw,compress-force=zstd:3,ssd", false, true},
    {"NoCompression", "rw,relatime,ssd,space_cache=v2", false, false},
};

class MountOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(MountOptions, TellWhatAFileSystemDoesWithDirectReads)
{
    std::string Table = line("8:1", "/images", "/srv/img", "ext4", "/dev/sda1", GetParam().Options);
    Mount Found{};
    bool Known = mount_in_table(Table, Found);
    ASSERT_TRUE(Known);
    EXPECT_EQ(Found.JournalsData, GetParam().JournalsData);
    EXPECT_EQ(Found.Compresses, GetParam().Compresses);
    EXPECT_STREQ(Found.Point, "/srv/img");
}

INSTANTIATE_TEST_SUITE_P(Options, MountOptions, testing::ValuesIn(OptionCases), case_name);

TEST(MountTable, FindsEachMountOfADevice)
{
    std::string Table = line("8:1", "/", "/", "ext4", "/dev/sda1") +
                        line("8:2", "/", "/home", "xfs", "/dev/sda2") +
                        line("8:1", "/var/a\\040b", "/srv/bound", "ext4", "/dev/sda1");
    for (unsigned Nth = 0; Nth < 3; ++Nth) {
        Mount Found{};
        bool Known = mount_in_table(Table, Found, Nth);
        EXPECT_EQ(Known, Nth < 2) << Nth;
        if (Nth == 1) {
            EXPECT_STREQ(Found.Point, "/srv/bound");
        }
    }
}

}  // namespace
