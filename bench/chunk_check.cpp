// The verify phase's chunk check beside memcmp of the same chunk against a copy of the
// pattern, the least a byte comparison can cost. Prints figures; asserts nothing.

#include "pattern.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Page-aligned, as the program's own test buffer is.
struct alignas(4096) Chunk {
    std::uint16_t Words[ChunkWords];
};

void ChunkCheck(benchmark::State &State)
{
    static Chunk Read;
    std::uint16_t *Buffer = Read.Words;
    FillPattern(Buffer);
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
    static Chunk Read;
    std::uint16_t *Buffer = Read.Words;
    FillPattern(Buffer);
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
