// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The verify phase's chunk check beside memcmp of the same chunk against a copy of the
// pattern, the least a byte comparison can cost. Prints figures; asserts nothing.

#include "pattern.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

void MemcmpWithPatternCopy(benchmark::State &State)
{
    fill_pattern();
    std::vector<std::uint16_t> Copy(Buffer, Buffer + ChunkWords);
    for (auto _ : State) {
        benchmark::DoNotOptimize(Buffer);
        int Differs = std::memcmp(Buffer, Copy.data(), ChunkBytes);
        benchmark::DoNotOptimize(Differs);
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * ChunkBytes);
}

}  // namespace

BENCHMARK(ChunkCheck);
BENCHMARK(MemcmpWithPatternCopy);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
