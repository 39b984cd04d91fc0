// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The chunk check against the pattern's bytes as they lie in the file: it takes the chunk as
// written and nothing else, whichever word differs and however little.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "pattern.h"

namespace {

// Chunk bytes as the file holds them: the low byte of word k at 2k, its high byte at 2k + 1.
std::vector<std::uint16_t> written_chunk()
{
    std::vector<unsigned char> Bytes(ChunkBytes);
    for (unsigned k = 0; k < ChunkWords; ++k) {
        Bytes[2 * k] = static_cast<unsigned char>(k % 256);
        Bytes[2 * k + 1] = static_cast<unsigned char>(k / 256);
    }
    std::vector<std::uint16_t> Chunk(ChunkWords);
    std::memcpy(Chunk.data(), Bytes.data(), ChunkBytes);
    return Chunk;
}

TEST(Pattern, AChunkAsWrittenHoldsItFromItsFirstBytesToItsLast)
{
    std::vector<std::uint16_t> Chunk = written_chunk();
    const auto *Bytes = reinterpret_cast<const unsigned char *>(Chunk.data());
    const unsigned char Start[] = {0x00, 0x00, 0x01, 0x00, 0x02, 0x00};
    EXPECT_EQ(std::memcmp(Bytes, Start, sizeof Start), 0);
    EXPECT_EQ(Bytes[ChunkBytes - 2], 0xFF);
    EXPECT_EQ(Bytes[ChunkBytes - 1], 0x3D);
    EXPECT_TRUE(ChunkHoldsPattern(Chunk.data()));

    std::vector<std::uint16_t> Filled(ChunkWords);
    FillPattern(Filled.data());
    EXPECT_EQ(Filled, Chunk) << "the write phase's chunk is not the pattern";
}

struct OneByteChanged : Named {
    unsigned Byte;
    unsigned char Bits;  // flipped there
};

// clang-format off
const OneByteChanged Changes[] = {
    {"TheFirstByteLowBit", 0, 0x01},
    {"TheFirstWordsHighByte", 1, 0x80},
    {"AByteInTheMiddle", ChunkBytes / 2 + 1, 0x10},
    {"TheByteBeforeTheLast", ChunkBytes - 2, 0x01},
    {"TheLastByte", ChunkBytes - 1, 0x40},
    {"TheLastByteWhole", ChunkBytes - 1, 0xFF},
};
// clang-format on

class AChunkWithOneByteChanged : public testing::TestWithParam<OneByteChanged> {};

TEST_P(AChunkWithOneByteChanged, DoesNotHoldThePatternAndItsFlawIsThatWord)
{
    std::vector<std::uint16_t> Chunk = written_chunk();
    reinterpret_cast<unsigned char *>(Chunk.data())[GetParam().Byte] ^= GetParam().Bits;
    EXPECT_FALSE(ChunkHoldsPattern(Chunk.data()));
    Flaw Found = FindFlaw(Chunk.data());
    EXPECT_EQ(Found.Word, GetParam().Byte / 2);
    EXPECT_EQ(Found.WordsWrong, 1u);
    unsigned Shift = GetParam().Byte % 2 == 0 ? 0 : 8;
    EXPECT_EQ(Found.Bits, GetParam().Bits << Shift);
}

INSTANTIATE_TEST_SUITE_P(Pattern, AChunkWithOneByteChanged, testing::ValuesIn(Changes), case_name);

TEST(Pattern, MemoryALostReadLeavesNeverHoldsIt)
{
    std::vector<std::uint16_t> Chunk(ChunkWords);
    std::memset(Chunk.data(), NoDataByte, ChunkBytes);
    EXPECT_FALSE(ChunkHoldsPattern(Chunk.data()));
    EXPECT_EQ(FindFlaw(Chunk.data()).WordsWrong, ChunkWords);
}

}  // namespace
