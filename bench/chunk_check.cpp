// The verify phase's chunk check beside memcmp of the same chunk against a copy of the
// pattern, the least a byte comparison can cost. Prints figures; asserts nothing.

// The check is the program's own, built from its one source file; its names go first so
// that the system headers' pause() does not meet the program's.
#define main crossrun_main
#define pause crossrun_pause
#include "crossrun.cpp"
#undef pause
#undef main

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void fill_pattern()
{
    if (Buffer == nullptr)
        Buffer = static_cast<std::uint16_t *>(alloc_block(ChunkBytes));
    for (std::uint16_t i = 0; i < ChunkWords; ++i)
        Buffer[i] = PatternWord(i);
}

void ChunkCheck(benchmark::State &State)
{
    fill_pattern();
    for (auto _ : State) {
        benchmark::DoNotOptimize(Buffer);
        bool Holds = ChunkHoldsPattern();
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
