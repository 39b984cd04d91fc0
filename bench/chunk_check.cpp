// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The verify phase's chunk check (memcmp against the pattern's chunk) beside a loop that folds
// every word's difference into one, which the compiler vectorizes for the plainest x86-64.
// Prints figures; asserts nothing.

#include "pattern.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

// Page-aligned and reached through a pointer, as the program's own test buffer is.
std::uint16_t *Buffer = nullptr;

void fill_pattern()
{
    if (Buffer == nullptr)
        Buffer = static_cast<std::uint16_t *>(std::aligned_alloc(4096, ChunkBytes));
    FillPattern(Buffer);
}

void ChunkCheck(benchmark::State &State)
{
    fill_pattern();
    for (auto _ : State) {
        benchmark::DoNotOptimize(Buffer);
        bool Holds = ChunkHoldsPattern(Buffer);
        benchmark::DoNotOptimize(Holds);
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * ChunkBytes);
}

// Kept to show what the check gained by memcmp.
bool folded_check(const std::uint16_t *Chunk)
{
    std::uint16_t Difference = 0;
    for (std::uint16_t i = 0; i < ChunkWords; ++i)
        Difference |= static_cast<std::uint16_t>(Chunk[i] ^ PatternWord(i));
    return Difference == 0;
}

void FoldedLoop(benchmark::State &State)
{
    fill_pattern();
    for (auto _ : State) {
        benchmark::DoNotOptimize(Buffer);
        bool Holds = folded_check(Buffer);
        benchmark::DoNotOptimize(Holds);
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * ChunkBytes);
}

}  // namespace

BENCHMARK(ChunkCheck);
BENCHMARK(FoldedLoop);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
