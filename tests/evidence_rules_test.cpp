// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The arithmetic of a failing read looked at again, case by case: a byte of a partition on its
// whole disk and in 512-byte sectors, the pieces a failed request is read again in, and what
// reads of a chunk again add up to.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "evidence_rules.h"
#include "harness.h"
#include "pattern.h"

namespace {

// Named is the base and takes a row's first string, so the numbers after it fill the members in
// the order they are declared. Moving or inserting a member here silently shifts the meaning of
// the numbers in the table.
struct OnADisk : Named {
    long long Start;   // the partition's start, in 512-byte sectors as sysfs gives it
    long long Offset;  // a byte offset in the partition
    long long DiskOffset, DiskSector;
};

// clang-format off
const OnADisk Partitions[] = {
    {"FirstByteOfAPartitionAtOneMiB", 2048, 0, 1048576, 2048},
    {"AWordInItsFirstSector", 2048, 2, 1048578, 2048},
    {"TheLastByteOfItsFirstSector", 2048, 511, 1049087, 2048},
    {"TheFirstByteOfItsSecondSector", 2048, 512, 1049088, 2049},
    {"ADosPartitionAtSector63", 63, 96232, 128488, 250},
    {"ASecondPartitionPastFourGiB", 1050624, 27539896296, 28077815784, 54839483},
    {"AWholeDiskIsAPartitionAtZero", 0, 96232, 96232, 187},
};
// clang-format on

class AByteOfAPartition : public testing::TestWithParam<OnADisk> {};

TEST_P(AByteOfAPartition, LiesOnTheWholeDiskAtItsStartPlusItsOffset)
{
    const OnADisk &Case = GetParam();
    // Start counts sectors while Offset counts bytes, so the start has to be scaled by 512 before
    // the two are added: 63 * 512 + 96232 = 128488.
    long long Disk = on_whole_disk(Case.Start, Case.Offset);
    EXPECT_EQ(Disk, Case.DiskOffset);
    // The sector comes from the offset on the whole disk and is rounded down: 128488 / 512 is
    // about 250.95, so the byte lies in sector 250.
    EXPECT_EQ(sector_of(Disk), Case.DiskSector);
}

INSTANTIATE_TEST_SUITE_P(Case, AByteOfAPartition, testing::ValuesIn(Partitions), case_name);

// Spans are half-open: From is the first byte and To is one past the last, so a piece's To equals
// the next piece's From.
struct Request : Named {
    Span Failed;
    // A row may list just the first pieces. The window of 32 chunks names two, and the test checks
    // the rest by their boundaries alone.
    std::vector<Span> Pieces;  // cut at the chunks' boundaries
};

// clang-format off
const Request Requests[] = {
    // A window of 32 chunks from chunk 65 on, as a direct read asks for it.
    {"AWindowOfChunks", {2031616, 3047424}, {{2031616, 2063360}, {2063360, 2095104}}},
    {"AFolioInsideAChunk", {2883584, 2887680}, {{2883584, 2887680}}},
    {"APageAcrossTwoChunks", {2887680, 2891776}, {{2887680, 2888704}, {2888704, 2891776}}},
    {"TheFilesLastChunk", {7586816, 7618560}, {{7586816, 7618560}}},
};
// clang-format on

class AFailedRequest : public testing::TestWithParam<Request> {};

TEST_P(AFailedRequest, IsReadAgainChunkByChunk)
{
    const Request &Case = GetParam();
    std::vector<Span> Pieces;
    // The loop has no bound of its own: it ends at the first empty span, which chunk_piece has to
    // give once Index is past the request's end. Index counts from the chunk where the request
    // starts, not from the start of the file, so index 0 of the window is the piece at 2031616.
    for (long long Index = 0;; ++Index) {
        Span Piece = chunk_piece(Case.Failed, Index);
        if (Piece.empty())
            break;
        Pieces.push_back(Piece);
        // To - 1 is the piece's last byte. With To itself a full chunk would fail: 2063360 / 31744
        // is already 65, while its first byte, 2031616, gives 64.
        EXPECT_EQ(Piece.From / ChunkBytes, (Piece.To - 1) / ChunkBytes) << "one chunk each";
    }
    // An assertion that ends the test, because the loop below indexes Pieces by the row's count,
    // and front() and back() need at least one piece.
    ASSERT_GE(Pieces.size(), Case.Pieces.size());
    for (std::size_t i = 0; i < Case.Pieces.size(); ++i) {
        EXPECT_EQ(Pieces[i].From, Case.Pieces[i].From) << i;
        EXPECT_EQ(Pieces[i].To, Case.Pieces[i].To) << i;
    }
    // The pieces cover the request, in order, with nothing left over.
    EXPECT_EQ(Pieces.front().From, Case.Failed.From);
    EXPECT_EQ(Pieces.back().To, Case.Failed.To);
    // Each piece must start where the one before ended, which rules out both gaps and overlaps.
    // Together with the two ends checked above, this covers pieces the row doesn't list.
    for (std::size_t i = 1; i < Pieces.size(); ++i)
        EXPECT_EQ(Pieces[i].From, Pieces[i - 1].To);
}

INSTANTIATE_TEST_SUITE_P(Case, AFailedRequest, testing::ValuesIn(Requests), case_name);

// Piece is widened outwards, From down and To up to a multiple of Sector. For the word at 96232 in
// sectors of 4096 that is 23 * 4096 = 94208 to 24 * 4096 = 98304. An end already on a boundary
// stays, as 2920448 = 713 * 4096 does.
struct Widened : Named {
    Span Piece;
    long long Sector;
    Span Whole;
};

// clang-format off
const Widened Sectors[] = {
    {"AChunkIn512ByteSectorsIsItsOwn", {2888704, 2920448}, 512, {2888704, 2920448}},
    {"AChunkIn4096ByteSectors", {2888704, 2920448}, 4096, {2887680, 2920448}},
    {"AWordIn4096ByteSectors", {96232, 96234}, 4096, {94208, 98304}},
    {"ASectorAlready", {94208, 98304}, 4096, {94208, 98304}},
};
// clang-format on

class APiece : public testing::TestWithParam<Widened> {};

TEST_P(APiece, IsWidenedToTheSectorsThatHoldIt)
{
    Span Whole = whole_sectors(GetParam().Piece, GetParam().Sector);
    EXPECT_EQ(Whole.From, GetParam().Whole.From);
    EXPECT_EQ(Whole.To, GetParam().Whole.To);
}

INSTANTIATE_TEST_SUITE_P(Case, APiece, testing::ValuesIn(Sectors), case_name);

// The three counts say how many reads came out each way. One outcome is the sum only where the
// other two counts are zero; a single differing read, as in 3, 1, 0, makes it Mixed.
struct Reads : Named {
    unsigned Right, SameWrong, OtherWrong;
    Reread Sum;
};

// clang-format off
const Reads ReadsAgain[] = {
    {"AllRight", 4, 0, 0, Reread::Right},
    {"OneRight", 1, 0, 0, Reread::Right},
    {"AllTheSameWrong", 0, 4, 0, Reread::SameWrong},
    {"AllOtherWrong", 0, 0, 4, Reread::OtherWrong},
    {"RightThenWrong", 3, 1, 0, Reread::Mixed},
    {"SameThenOther", 0, 3, 1, Reread::Mixed},
    {"RightThenOther", 1, 0, 3, Reread::Mixed},
    {"EachOnce", 1, 1, 1, Reread::Mixed},
    {"OneOtherWrong", 0, 0, 1, Reread::OtherWrong},
};
// clang-format on

class ReadingAgain : public testing::TestWithParam<Reads> {};

TEST_P(ReadingAgain, SaysOneOutcomeOnlyWhereEveryReadGaveIt)
{
    EXPECT_EQ(sum_of(GetParam().Right, GetParam().SameWrong, GetParam().OtherWrong),
              GetParam().Sum);
}

INSTANTIATE_TEST_SUITE_P(Case, ReadingAgain, testing::ValuesIn(ReadsAgain), case_name);

// The steps build on each other: First keeps its one wrong word throughout, while Again is changed
// from one expectation to the next.
TEST(AChunkReadAgain, IsRightTheSameWrongOrOtherWrong)
{
    std::vector<std::uint16_t> First(ChunkWords), Again(ChunkWords);
    FillPattern(First.data());
    First[100] = PatternWord(100 ^ 0x4000);
    FillPattern(Again.data());
    // Again holds the full pattern here, so the result is Right although First is wrong.
    EXPECT_EQ(compare_again(First.data(), Again.data()), Reread::Right);
    Again[100] = First[100];
    EXPECT_EQ(compare_again(First.data(), Again.data()), Reread::SameWrong);
    Again[100] = PatternWord(100 ^ 0x0001);
    EXPECT_EQ(compare_again(First.data(), Again.data()), Reread::OtherWrong);
    Again[100] = First[100];
    // Word 100 is wrong in the same way again, but word 7 now differs too. SameWrong needs the
    // whole chunk to repeat, not just the word that failed first.
    Again[7] = 0;
    EXPECT_EQ(compare_again(First.data(), Again.data()), Reread::OtherWrong);
}

// Start is in bytes here, unlike a partition's start in sectors, so it is added unscaled: 1048576
// + 96232 = 1144808. It need not be a multiple of 512, as the row at 1000 shows.
struct Layered : Named {
    long long Start;   // where the loop device's image starts in its backing file
    long long Offset;  // a byte offset on the loop device
    long long InFile;
};

// clang-format off
const Layered Loops[] = {
    {"AnImageFromItsStart", 0, 96232, 96232},
    {"AnImageAtOneMiB", 1048576, 96232, 1144808},
    {"AnImageAtAnOddOffset", 1000, 2, 1002},
    {"PastFourGiB", 4294967296, 27539896296, 31834863592},
};
// clang-format on

class AByteOfALoopDevice : public testing::TestWithParam<Layered> {};

TEST_P(AByteOfALoopDevice, LiesInItsBackingFileAtTheImagesStartPlusItsOffset)
{
    EXPECT_EQ(in_backing_file(GetParam().Start, GetParam().Offset), GetParam().InFile);
}

INSTANTIATE_TEST_SUITE_P(Case, AByteOfALoopDevice, testing::ValuesIn(Loops), case_name);

// Chunks are numbered from 1: byte 31743 is the last of chunk 1, and 1000003 / 31744 = 31 whole
// chunks before it puts that byte in chunk 32.
struct InTheFile : Named {
    long long Offset;
    long long Chunk;
};

// clang-format off
const InTheFile Chunks[] = {
    {"TheFirstByte", 0, 1},
    {"TheLastByteOfChunk1", 31743, 1},
    {"TheFirstByteOfChunk2", 31744, 2},
    {"AByteInsideAWindowsSecondHalf", 1000003, 32},
    {"TheLastByteOfTheFile", 7618559, 240},
};
// clang-format on

class AByteOfTheTestFile : public testing::TestWithParam<InTheFile> {};

TEST_P(AByteOfTheTestFile, IsInTheChunkThatHoldsIt)
{
    EXPECT_EQ(chunk_of(GetParam().Offset), GetParam().Chunk);
}

INSTANTIATE_TEST_SUITE_P(Case, AByteOfTheTestFile, testing::ValuesIn(Chunks), case_name);

// Words holds the indexes of the wrong words in the chunk, and Reads the values found there. A
// word is two bytes, so 0x1200 (4608) belongs at byte 9216; read at word 4, byte 8, it is shifted
// by 9208.
struct WordsRead : Named {
    std::vector<unsigned> Words;
    std::vector<std::uint16_t> Reads;
    long long FirstPlace, Shift;
};

// clang-format off
const WordsRead Misplaced[] = {
    {"AWordOfAnotherPlace", {4}, {0x1200}, 9216, 9208},
    {"APageFromAPageOn", {0, 1, 2}, {2048, 2049, 2050}, 4096, 4096},
    {"APageFromAPageBack", {4096, 4097}, {2048, 2049}, 4096, -4096},
    {"ZerosAreTheFirstWord", {1, 2}, {0, 0}, 0, 0},
    {"NoWordOfThePattern", {7}, {0xFFFF}, -1, 0},
    {"TheLastWordOfTheChunk", {0}, {15871}, 31742, 31742},
};
// clang-format on

class WrongWords : public testing::TestWithParam<WordsRead> {};

// Elsewhere is false for a value one bit away from Expected, for zero and for values past the
// pattern's last word, 15871. 0x0043 differs from 1 in two bits, so it counts as a word of another
// place.
struct OneWord : Named {
    std::uint16_t Expected, Read;
    bool Elsewhere;
};

// clang-format off
const OneWord Words[] = {
    {"AWordOfAnotherPlace", 4, 0x1200, true},
    {"OneBitFlipped", 1, 0x0041, false},
    {"TwoBitsFlipped", 1, 0x0043, true},
    {"Zeroed", 0x0123, 0, false},
    {"AllOnes", 7, 0xFFFF, false},
    {"PastThePatternsLastWord", 7, 0x3E00, false},
};
// clang-format on

class AWrongWord : public testing::TestWithParam<OneWord> {};

TEST_P(AWrongWord, BelongsAtAnotherPlaceOnlyWhereItIsAPatternWordFarFromTheRightOne)
{
    EXPECT_EQ(from_another_place(GetParam().Expected, GetParam().Read), GetParam().Elsewhere);
}

INSTANTIATE_TEST_SUITE_P(Case, AWrongWord, testing::ValuesIn(Words), case_name);

TEST_P(WrongWords, AreThePatternOfAnotherPlaceWhereOneShiftMakesThemSo)
{
    const WordsRead &Case = GetParam();
    // Looks at the first value alone; -1 means it is no word of the pattern.
    EXPECT_EQ(pattern_place(Case.Reads[0]), Case.FirstPlace);
    // One count serves both arrays, so a row needs as many Reads as Words. A shift of 0 means no
    // single shift fits: zeros read at words 1 and 2 would need -2 and -4.
    EXPECT_EQ(pattern_shift(Case.Words.data(), Case.Reads.data(),
                            static_cast<unsigned>(Case.Words.size())),
              Case.Shift);
}

INSTANTIATE_TEST_SUITE_P(Case, WrongWords, testing::ValuesIn(Misplaced), case_name);

// Where and Under go in together, and just the row with a disk and nothing beneath it expects
// true.
struct ReadAgainFrom : Named {
    Place Where;
    Beneath Under;
    bool Reaches;
};

// clang-format off
const ReadAgainFrom Places[] = {
    {"ADisk", Place::Disk, Beneath::Nothing, true},
    {"Tmpfs", Place::Memory, Beneath::Nothing, false},
    {"AFuseOrNetworkFileSystem", Place::Cache, Beneath::Nothing, false},
    {"ALoopOverAFuseFile", Place::Cache, Beneath::LoopImageBehindCache, false},
    {"ALoopWithoutDirectIo", Place::Cache, Beneath::LoopWithoutDirectIo, false},
    {"ALoopOverAnImageInMemory", Place::Memory, Beneath::LoopImageInMemory, false},
    {"AnUpperLayerInMemory", Place::Memory, Beneath::UpperInMemory, false},
    {"ARamDisk", Place::Memory, Beneath::DeviceInMemory, false},
};
// clang-format on

class AReadAgain : public testing::TestWithParam<ReadAgainFrom> {};

TEST_P(AReadAgain, ReachesStorageOnlyWhereThePassesRulesSaySo)
{
    EXPECT_EQ(reaches_storage(GetParam().Where, GetParam().Under), GetParam().Reaches);
}

INSTANTIATE_TEST_SUITE_P(Case, AReadAgain, testing::ValuesIn(Places), case_name);

// From and To are a half-open span in the file, but First and Last are the device offsets of its
// first and last byte, both inclusive. One piece therefore needs Last - First = To - From - 1:
// 44701713407 - 44701681664 = 31743 for a chunk of 31744 bytes.
struct Spanned : Named {
    long long From, To, First, Last;
    bool OnePiece;
};

// clang-format off
const Spanned Spans[] = {
    {"AChunkInOneExtent", 2983936, 3015680, 44701681664, 44701713407, true},
    {"AChunkAcrossTwoExtents", 2983936, 3015680, 44701681664, 50000000000, false},
    {"TheLastByteBeforeTheFirst", 2983936, 3015680, 44701681664, 44701681000, false},
    {"OneByteShort", 2983936, 3015680, 44701681664, 44701713406, false},
    {"NoPlaceForTheFirst", 0, 31744, -1, 31743, false},
};
// clang-format on

class ASpan : public testing::TestWithParam<Spanned> {};

TEST_P(ASpan, IsInOnePieceOnlyWhereItsEndsAreAsFarApartOnTheDeviceAsInTheFile)
{
    const Spanned &Case = GetParam();
    // Only the two ends are compared. A First of -1 stands for a byte without a known place and
    // must give false.
    EXPECT_EQ(in_one_piece(Case.From, Case.To, Case.First, Case.Last), Case.OnePiece);
}

INSTANTIATE_TEST_SUITE_P(Case, ASpan, testing::ValuesIn(Spans), case_name);

}  // namespace
