// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The test file's layout and pattern: written once by the write phase, checked chunk by
// chunk by the verify phase.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr unsigned ChunkBytes = 0x7C00;  // 31,744
inline constexpr unsigned ChunkWords = ChunkBytes / 2;
inline constexpr unsigned ChunkCount = 240;
inline constexpr unsigned long TestFileBytes = 0x744000;  // 7,618,560
static_assert(ChunkWords == 0x3E00, "a chunk is 15,872 words");
static_assert(TestFileBytes == static_cast<unsigned long>(ChunkCount) * ChunkBytes,
              "the test file is exactly 240 chunks");

// A read first fills the memory it lands in with this byte: the word it makes is no word of the
// test pattern, so only data that really arrived can pass the check.
inline constexpr unsigned char NoDataByte = 0xFF;
static_assert(ChunkWords <= (NoDataByte << 8 | NoDataByte),
              "no word of the pattern is the word a lost read leaves");

// Word k of every chunk holds k, least significant byte first on every host.
constexpr std::uint16_t PatternWord(std::uint16_t k)
{
    std::uint16_t Word = k;
    if constexpr (std::endian::native == std::endian::big)
        Word = static_cast<std::uint16_t>((Word >> 8) | (Word << 8));
    return Word;
}

constexpr void FillPattern(std::uint16_t *Chunk)
{
    for (std::uint16_t i = 0; i < ChunkWords; ++i)
        Chunk[i] = PatternWord(i);
}

// A chunk as the write phase wrote it, made by the compiler.
inline constexpr std::array<std::uint16_t, ChunkWords> PatternChunk = [] {
    std::array<std::uint16_t, ChunkWords> Chunk{};
    FillPattern(Chunk.data());
    return Chunk;
}();

// A scan that stops at the first word that differs: the C library's memcmp does it in the
// widest steps the processor has, about three times as fast as a loop built for every x86-64.
inline bool ChunkHoldsPattern(const std::uint16_t *Chunk)
{
    return std::memcmp(Chunk, PatternChunk.data(), ChunkBytes) == 0;
}

// The first wrong word of a chunk, in the pattern's own values (word k holds k) whatever the
// host's byte order, the bits that differ there, and how many of the chunk's words differ.
struct Flaw {
    unsigned Word = 0;  // its index in the chunk
    std::uint16_t Expected = 0, Read = 0, Bits = 0;
    unsigned WordsWrong = 0;
};

// Looked for only once ChunkHoldsPattern has found the chunk wrong, so that the check stays one
// fold. Swapping the bytes of a word read back is the same swap that made it.
inline Flaw FindFlaw(const std::uint16_t *Chunk)
{
    Flaw Found;
    for (unsigned i = ChunkWords; i-- > 0;) {
        std::uint16_t Read = PatternWord(Chunk[i]);
        if (Read == i)
            continue;
        Found.Word = i;
        Found.Expected = static_cast<std::uint16_t>(i);
        Found.Read = Read;
        Found.Bits = static_cast<std::uint16_t>(Read ^ i);
        ++Found.WordsWrong;
    }
    return Found;
}
