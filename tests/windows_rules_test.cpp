// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The Windows build's decisions, case by case, on any machine: how a pass is cut into
// requests of whole sectors, which drives' passes count, what type the open file's volume
// gives its drive, where a subst'ed letter leads, where on its volume and disk a byte of the
// file lies, and what key a console key record makes.

#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "platform/win32/rules.h"

namespace {

// A request the run must make: window (or chunk) and sector size, and the request's bytes.
struct WindowCase : Named {
    unsigned Window;
    unsigned long Sector;
    unsigned long long Offset;
    unsigned long Length, Skip, Bytes;
};

// clang-format off
const WindowCase WindowCases[] = {
    // Windows of 32 chunks start on every sector boundary up to 4 KiB: no skip, no slack.
    {"FirstWindow512",   0, 512,  0,       1015808, 0, 1015808},
    {"FirstWindow4096",  0, 4096, 0,       1015808, 0, 1015808},
    {"FourthWindow512",  3, 512,  3047424, 1015808, 0, 1015808},
    {"FourthWindow4096", 3, 4096, 3047424, 1015808, 0, 1015808},
    {"SeventhWindow4096", 6, 4096, 6094848, 1015808, 0, 1015808},
    // The tail: the eighth window is the file's last 16 chunks, to its end and no further.
    {"Tail512",          7, 512,  7110656, 507904,  0, 507904},
    {"Tail4096",         7, 4096, 7110656, 507904,  0, 507904},
    // Sectors larger than the window's boundaries take the sectors around it.
    {"Tail65536",        7, 65536, 7077888, 589824, 32768, 507904},
};
// clang-format on

class AWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(AWindow, IsOneRequestOfWholeSectors)
{
    const WindowCase &Case = GetParam();
    SectorSpan Span = window_request(Case.Window, Case.Sector);
    EXPECT_EQ(Span.Offset, Case.Offset);
    EXPECT_EQ(Span.Length, Case.Length);
    EXPECT_EQ(Span.Skip, Case.Skip);
    EXPECT_EQ(Span.Bytes, Case.Bytes);
    EXPECT_LE(Span.Length, request_room(Case.Sector));
}

INSTANTIATE_TEST_SUITE_P(Windows, AWindow, testing::ValuesIn(WindowCases), case_name);

TEST(Windows, EightCoverThePassWholeAndMostOfItGoesInRequestsOfAMegabyte)
{
    for (unsigned long Sector : {512ul, 4096ul}) {
        SCOPED_TRACE(Sector);
        unsigned long long Next = 0, Large = 0;
        for (unsigned Window = 0; Window < WindowCount; ++Window) {
            SectorSpan Span = window_request(Window, Sector);
            EXPECT_EQ(Span.Offset + Span.Skip, Next) << "window " << Window;
            Next += Span.Bytes;
            if (Span.Length >= 1000000)
                Large += Span.Bytes;
        }
        EXPECT_EQ(WindowCount, 8u);
        EXPECT_EQ(Next, TestFileBytes);
        EXPECT_GE(static_cast<double>(Large) / TestFileBytes, 0.8);
    }
}

// A chunk read by itself, where its window's request failed.
struct ChunkCase : Named {
    unsigned Chunk;
    unsigned long Sector;
    unsigned long long Offset;
    unsigned long Length, Skip;
};

// clang-format off
const ChunkCase ChunkCases[] = {
    {"Chunk1On512",    0,   512,  0,       31744, 0},
    {"Chunk2On512",    1,   512,  31744,   31744, 0},
    {"Chunk2On4096",   1,   4096, 28672,   36864, 3072},  // 31,744 is 7.75 pages
    {"Chunk5On4096",   4,   4096, 126976,  32768, 0},     // 4 chunks are 31 pages
    {"Chunk240On4096", 239, 4096, 7585792, 32768, 1024},  // ends on the file's end, a page's end
    {"Chunk2On2048",   1,   2048, 30720,   32768, 1024},
};
// clang-format on

class AChunk : public testing::TestWithParam<ChunkCase> {};

TEST_P(AChunk, IsTheWholeSectorsThatHoldIt)
{
    const ChunkCase &Case = GetParam();
    SectorSpan Span = sectors_holding(static_cast<unsigned long long>(Case.Chunk) * ChunkBytes,
                                      ChunkBytes, Case.Sector);
    EXPECT_EQ(Span.Offset, Case.Offset);
    EXPECT_EQ(Span.Length, Case.Length);
    EXPECT_EQ(Span.Skip, Case.Skip);
    EXPECT_EQ(Span.Bytes, ChunkBytes);
    EXPECT_EQ(Span.Offset % Case.Sector, 0u);
    EXPECT_EQ(Span.Length % Case.Sector, 0u);
    EXPECT_LE(Span.Length, request_room(Case.Sector));
    EXPECT_LE(Span.Length, chunk_room(Case.Sector)) << "the chunk's memory is too small";
}

// The memory for a chunk read by itself holds the sectors of every chunk of the file.
TEST(Windows, EveryChunkFitsTheMemoryForOneChunk)
{
    for (unsigned long Sector : {512ul, 1024ul, 2048ul, 4096ul}) {
        unsigned long Largest = 0;
        for (unsigned Chunk = 0; Chunk < ChunkCount; ++Chunk) {
            SectorSpan Span = sectors_holding(static_cast<unsigned long long>(Chunk) * ChunkBytes,
                                              ChunkBytes, Sector);
            if (Span.Length > Largest)
                Largest = Span.Length;
        }
        EXPECT_LE(Largest, chunk_room(Sector)) << Sector << "-byte sectors";
    }
    // With 4,096-byte sectors the second chunk takes 36,864 bytes: 31,744 and 3,072 before it
    // and 2,048 after.
    EXPECT_GE(chunk_room(4096), 36864ul);
}

INSTANTIATE_TEST_SUITE_P(Windows, AChunk, testing::ValuesIn(ChunkCases), case_name);

// What each answer of GetDriveType makes of the passes, and how the lines name the drive.
struct DriveCase : Named {
    unsigned Type;
    Place Where;
    const char *Words;  // nullptr where the passes count and nothing is said
};

const DriveCase DriveCases[] = {
    {"Fixed", DriveFixed, Place::Disk, nullptr},
    {"Removable", DriveRemovable, Place::Disk, nullptr},
    {"Network", DriveRemote, Place::Cache, "a network drive"},
    {"RamDisk", DriveRamDisk, Place::Memory, "a RAM disk"},
    {"Optical", DriveCdRom, Place::Cache, "an optical drive"},
    {"Unknown", DriveUnknown, Place::Cache, "a drive whose type Windows cannot tell"},
    {"NoRootDirectory", DriveNoRootDir, Place::Cache, "a drive whose type Windows cannot tell"},
    {"ANewerType", 7, Place::Cache, "a drive whose type Windows cannot tell"},
};

class ADrive : public testing::TestWithParam<DriveCase> {};

TEST_P(ADrive, CountsItsPassesOnlyWhereWindowsKeepsItsPromise)
{
    const DriveCase &Case = GetParam();
    EXPECT_EQ(place_of_drive(Case.Type), Case.Where);
    if (Case.Words != nullptr) {
        EXPECT_STREQ(drive_words(Case.Type), Case.Words);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ADrive, testing::ValuesIn(DriveCases), case_name);

// Where a letter's DOS device leads.
struct SubstCase : Named {
    const char *Device;
    bool Network;
    char Letter;
};

const SubstCase SubstCases[] = {
    {"OntoAShare", "\\??\\UNC\\server\\share\\folder", true, '\0'},
    {"OntoAShareInLowerCase", "\\??\\unc\\server\\share", true, '\0'},
    {"OntoAFolderOfD", "\\??\\D:\\folder", false, 'D'},
    {"OntoTheRootOfd", "\\??\\d:\\", false, 'D'},
    {"AVolumeOfItsOwn", "\\Device\\HarddiskVolume3", false, '\0'},
    {"AMappedNetworkDrive", "\\Device\\LanmanRedirector\\;N:0000000000012345\\server\\share", false,
     '\0'},
    {"AVolumeByItsName", "\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", false, '\0'},
    {"AUnixPathUnderWine", "\\??\\unix/var/tmp", false, '\0'},
    {"OntoTheRootOfDWithoutItsBackslash", "\\??\\D:", false, 'D'},
    {"OntoA", "\\??\\A:\\folder", false, 'A'},
    {"OntoZ", "\\??\\Z:\\", false, 'Z'},
    {"OntoLowerCaseA", "\\??\\a:\\folder", false, 'A'},
    {"OntoLowerCaseZ", "\\??\\z:", false, 'Z'},
    {"OntoTheCharacterBeforeA", "\\??\\@:\\", false, '\0'},
    {"OntoTheCharacterAfterZ", "\\??\\[:\\", false, '\0'},
    {"OntoTheCharacterBeforeLowerCaseA", "\\??\\`:\\", false, '\0'},
    {"OntoTheCharacterAfterLowerCaseZ", "\\??\\{:\\", false, '\0'},
    {"OntoAFileNamedLikeALetter", "\\??\\D:x", false, '\0'},
    {"Empty", "", false, '\0'},
};

class ASubstLetter : public testing::TestWithParam<SubstCase> {};

TEST_P(ASubstLetter, LeadsWhereItsDeviceSays)
{
    const SubstCase &Case = GetParam();
    SubstTarget Leads = subst_target(Case.Device);
    EXPECT_EQ(Leads.Network, Case.Network);
    EXPECT_EQ(Leads.Letter, Case.Letter);
}

INSTANTIATE_TEST_SUITE_P(Windows, ASubstLetter, testing::ValuesIn(SubstCases), case_name);

// A byte of the file, the extent of the retrieval pointers that should hold it, and where it
// lies on the volume.
struct VolumeCase : Named {
    long long Offset, Cluster, Vcn, NextVcn, Lcn, FileArea, Expected;
};

// clang-format off
const VolumeCase VolumeCases[] = {
    {"NtfsFirstCluster",     100,     4096,  0,   1860, 786432, 0,       786432LL * 4096 + 100},
    {"NtfsLaterInTheExtent", 3000000, 4096,  512, 1860, 90000,  0,       (90000LL + 732 - 512) * 4096 + 1728},
    {"FatPastItsTables",     3000000, 32768, 64,  233,  5000,   4194304, 4194304 + (5000LL + 91 - 64) * 32768 + 18112},
    {"SparseOrCompressed",   3000000, 4096,  512, 1860, -1,     0,       -1},
    {"BeforeTheExtent",      100,     4096,  512, 1860, 90000,  0,       -1},
    {"PastTheExtent",        7618559, 4096,  0,   1000, 90000,  0,       -1},
    {"NoClusterSize",        100,     0,     0,   1860, 90000,  0,       -1},
};
// clang-format on

class AByteOfTheFile : public testing::TestWithParam<VolumeCase> {};

TEST_P(AByteOfTheFile, LiesOnTheVolumeWhereItsExtentIsStored)
{
    const VolumeCase &Case = GetParam();
    EXPECT_EQ(
        volume_offset(Case.Offset, Case.Cluster, Case.Vcn, Case.NextVcn, Case.Lcn, Case.FileArea),
        Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Windows, AByteOfTheFile, testing::ValuesIn(VolumeCases), case_name);

TEST(Windows, AVolumeOnOneExtentPlacesItsBytesOnTheDiskFromTheExtentsStart)
{
    const long long Start = 1048576LL * 16, Bytes = 64LL << 30;  // from 16 MiB, 64 GiB
    EXPECT_EQ(disk_offset(0, Start, Bytes), Start);
    EXPECT_EQ(disk_offset(123456789, Start, Bytes), Start + 123456789);
    EXPECT_EQ(disk_offset(Bytes - 1, Start, Bytes), Start + Bytes - 1);
    EXPECT_EQ(disk_offset(Bytes, Start, Bytes), -1);
    EXPECT_EQ(disk_offset(-1, Start, Bytes), -1);
}

// What the system says of the open file's volume, and the drive type the passes are judged by.
struct OpenFileCase : Named {
    VolumeSeen Seen;
    unsigned Type;
};

// clang-format off
const OpenFileCase OpenFileCases[] = {
    // subst S: C:\net, where C:\net is a link or junction to a share: the letter says fixed.
    {"ALinkToAShareUnderAFixedLetter",   {true,  false, DriveRemote, DriveFixed}, DriveRemote},
    {"ARedirectorsDeviceUnderAFixedLetter", {false, true, DriveFixed, DriveFixed}, DriveRemote},
    {"AShareOnlyTheDeviceTells",         {false, true,  DriveNoRootDir, DriveFixed}, DriveRemote},
    // A folder where a RAM disk's volume is mounted, on a fixed letter: the volume's type.
    {"ARamDiskMountedInAFixedDrivesFolder", {false, false, DriveRamDisk, DriveFixed}, DriveRamDisk},
    {"AnOpticalDiscMountedInAFolder",    {false, false, DriveCdRom, DriveFixed}, DriveCdRom},
    // A fixed volume under a letter typed as a network's or a RAM disk's: the stricter.
    {"AFixedVolumeUnderANetworkLetter",  {false, false, DriveFixed, DriveRemote}, DriveRemote},
    {"AFixedVolumeUnderARamDiskLetter",  {false, false, DriveFixed, DriveRamDisk}, DriveRamDisk},
    {"ALocalFixedDrive",                 {false, false, DriveFixed, DriveFixed}, DriveFixed},
    {"ARemovableVolumeOnAFixedLetter",   {false, false, DriveRemovable, DriveFixed}, DriveRemovable},
    {"AFixedVolumeOnARemovableLetter",   {false, false, DriveFixed, DriveRemovable}, DriveFixed},
    // A volume the system cannot type: the letter's type decides.
    {"AnUntypedVolumeOnAFixedLetter",    {false, false, DriveUnknown, DriveFixed}, DriveFixed},
    {"AnUntypedVolumeOnANetworkLetter",  {false, false, DriveNoRootDir, DriveRemote}, DriveRemote},
    {"NothingKnown",                     {false, false, DriveNoRootDir, DriveNoRootDir}, DriveNoRootDir},
    {"AFixedVolumeOnAnUntypedLetter",    {false, false, DriveFixed, DriveUnknown}, DriveFixed},
};
// clang-format on

class AnOpenFile : public testing::TestWithParam<OpenFileCase> {};

TEST_P(AnOpenFile, IsJudgedByItsOwnVolume)
{
    EXPECT_EQ(drive_of_file(GetParam().Seen), GetParam().Type);
}

INSTANTIATE_TEST_SUITE_P(Windows, AnOpenFile, testing::ValuesIn(OpenFileCases), case_name);

TEST(Windows, APathUnderTheUncProvidersDeviceIsAShare)
{
    EXPECT_TRUE(under_mup(L"\\Device\\Mup\\server\\share\\CROSSRUN.TMP"));
    EXPECT_TRUE(under_mup(L"\\device\\mup\\server\\share\\CROSSRUN.TMP"));
    EXPECT_TRUE(under_mup(L"\\Device\\Mup"));
    EXPECT_FALSE(under_mup(L"\\Device\\HarddiskVolume3\\CROSSRUN.TMP"));
    EXPECT_FALSE(under_mup(L"\\Device\\Mupx\\CROSSRUN.TMP"));
    EXPECT_FALSE(under_mup(L"\\Device\\Mu"));
    EXPECT_FALSE(under_mup(L""));
}

// Console key records, and the key each makes (-1: none) and how many times.
struct KeyCase : Named {
    std::vector<KeyRecord> Records;  // in order; the last one's key is the case's
    int Code;
    int Presses;
};

const unsigned Alt = StateLeftAlt;

// clang-format off
const KeyCase KeyCases[] = {
    {"LetterY",              {{true, 'Y', 'y', 0, 1}}, 'y', 1},
    {"Space",                {{true, 0x20, ' ', 0, 1}}, KeySpace, 1},
    {"EscWithItsCharacter",  {{true, KeyEscape, 27, 0, 1}}, KeyEsc, 1},
    // Wine's terminal console gives ESC as the key alone, with no character.
    {"EscWithoutACharacter", {{true, KeyEscape, 0, 0, 1}}, KeyEsc, 1},
    {"EscHeldTwice",         {{true, KeyEscape, 0, 0, 2}}, KeyEsc, 2},
    {"AltEsc",               {{true, KeyEscape, 0, Alt, 1}}, 0, 1},
    {"TheReleaseOfEsc",      {{false, KeyEscape, 0, 0, 1}}, -1, 0},
    {"UpArrow",              {{true, KeyUp, 0, StateEnhanced, 1}}, 0, 1},
    // Alt+Y as a console window gives it: Alt's release carries the y.
    {"AltYsKeyPress",        {{true, KeyMenu, 0, Alt, 1}, {true, 'Y', 'y', Alt, 1}}, 0, 1},
    {"AltYsAltRelease",      {{true, KeyMenu, 0, Alt, 1}, {true, 'Y', 'y', Alt, 1},
                              {false, 'Y', 'y', Alt, 1}, {false, KeyMenu, 'y', 0, 1}}, -1, 0},
    // Alt held, keypad 1, 2, 0: Alt's release types x (120).
    {"AltNumpadEntry",       {{true, KeyMenu, 0, Alt, 1},
                              {true, KeyNumpad0 + 1, 0, Alt, 1}, {false, KeyNumpad0 + 1, 0, Alt, 1},
                              {true, KeyNumpad0 + 2, 0, Alt, 1}, {false, KeyNumpad0 + 2, 0, Alt, 1},
                              {true, KeyNumpad0, 0, Alt, 1}, {false, KeyNumpad0, 0, Alt, 1},
                              {false, KeyMenu, 'x', 0, 1}}, 'x', 1},
    {"AltNumpadEntryWithNumLockOff", {{true, KeyMenu, 0, Alt, 1}, {true, KeyEnd, 0, Alt, 1},
                              {false, KeyEnd, 0, Alt, 1}, {false, KeyMenu, 1, 0, 1}}, 1, 1},
    {"TheEditingKeyEndUnderAlt", {{true, KeyMenu, 0, Alt, 1},
                              {true, KeyEnd, 0, Alt | StateEnhanced, 1}}, 0, 1},
    // An entry typed once does not make the next Alt release type.
    {"AltYAfterAnEntry",     {{true, KeyMenu, 0, Alt, 1}, {true, KeyNumpad0 + 7, 0, Alt, 1},
                              {false, KeyMenu, 7, 0, 1}, {true, KeyMenu, 0, Alt, 1},
                              {true, 'Y', 'y', Alt, 1}, {false, KeyMenu, 'y', 0, 1}}, -1, 0},
    {"AltReleasedAlone",     {{true, KeyMenu, 0, Alt, 1}, {false, KeyMenu, 0, 0, 1}}, -1, 0},
    {"AltGrQ",               {{true, 'Q', '@', StateLeftCtrl | StateRightAlt, 1}}, '@', 1},
    {"Shift",                {{true, KeyShift, 0, 0x10, 1}}, -1, 0},
};
// clang-format on

class AKeyRecord : public testing::TestWithParam<KeyCase> {};

TEST_P(AKeyRecord, MakesTheKeyAPromptSees)
{
    const KeyCase &Case = GetParam();
    KeypadEntry Entry;
    int Code = -2, Presses = -2;
    for (const KeyRecord &Record : Case.Records)
        Code = decode_key(Record, &Entry, &Presses);
    EXPECT_EQ(Code, Case.Code);
    if (Case.Code >= 0) {
        EXPECT_EQ(Presses, Case.Presses);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, AKeyRecord, testing::ValuesIn(KeyCases), case_name);

}  // namespace
