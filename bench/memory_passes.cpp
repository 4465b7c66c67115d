// The memory traffic of the transform's levels above the L2 blocks, without their arithmetic: what
// the walks that the level code takes (or could take) through a buffer of 2^L 64-bit values cost on
// the machine at hand. Every walk adds one to each value once, a stand-in for the butterflies,
// which the cores overlap with the traffic.
//   BM_Pass/log:L/streams:R/ahead:D  one pass as a radix-R pass walks the buffer: R streams 2^L / R
//                                    values apart, a cache line of each in turn; with software
//                                    prefetch D bytes ahead in every stream (0: none)
//   BM_Tiles/log:L/pad:P             all the levels above 2^15-value blocks in one walk, by tiles:
//                                    256 bytes of each of the 2^L / 2^15 rows (rows 2^15 + P values
//                                    apart) copied to a contiguous buffer, one sweep over it,
//                                    copied back; the rows 8 ahead asked for on the way
// The levels above the blocks at 2^L points take ceil((L - 15) / 3) radix-8 passes, or one tiled
// walk (whose rows, to stay out of each other's cache sets, must not lie a power of two apart:
// P > 0, a layout the rest of the engine would have to follow).
//
//   memory_passes --benchmark_filter='/log:22/'    the largest transforms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using u64 = std::uint64_t;
constexpr std::size_t line = 64 / sizeof(u64);  // values per cache line
constexpr std::size_t block = std::size_t{1} << 15;

struct Buffer {
    std::vector<u64> storage;
    u64* x;
    explicit Buffer(std::size_t values) : storage(values + line) {
        // 64-byte aligned, as the transform's buffers are
        const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
        x = storage.data() + (line - at / sizeof(u64) % line) % line;
    }
};

[[gnu::always_inline]] inline void add_one(u64* p) {
    for (std::size_t v = 0; v < line; ++v) p[v] += 1;
}

void BM_Pass(benchmark::State& state) {
    const std::size_t size = std::size_t{1} << state.range(0);
    const auto streams = static_cast<std::size_t>(state.range(1));
    const std::size_t ahead = static_cast<std::size_t>(state.range(2)) / sizeof(u64);
    Buffer b(size + ahead);
    const std::size_t e = size / streams;
    for (auto _ : state) {
        for (std::size_t j = 0; j < e; j += line)
            for (std::size_t m = 0; m < streams; ++m) {
                if (ahead != 0) __builtin_prefetch(b.x + m * e + j + ahead);
                add_one(b.x + m * e + j);
            }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * size * sizeof(u64)));
}

void BM_Tiles(benchmark::State& state) {
    const std::size_t size = std::size_t{1} << state.range(0);
    const auto pad = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t width = 256 / sizeof(u64), rows_ahead = 8;
    const std::size_t rows = size / block, stride = block + pad;
    Buffer b(rows * stride);
    std::vector<u64> tile(rows * width);
    for (auto _ : state) {
        for (std::size_t col = 0; col < block; col += width) {
            for (std::size_t q = 0; q < rows; ++q) {
                if (q + rows_ahead < rows)
                    for (std::size_t v = 0; v < width; v += line)
                        __builtin_prefetch(b.x + (q + rows_ahead) * stride + col + v);
                const u64* from = b.x + q * stride + col;
                std::copy(from, from + width, tile.data() + q * width);
            }
            for (std::size_t i = 0; i < rows * width; i += line) add_one(tile.data() + i);
            for (std::size_t q = 0; q < rows; ++q)
                std::copy(tile.data() + q * width, tile.data() + (q + 1) * width,
                          b.x + q * stride + col);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * size * sizeof(u64)));
}

BENCHMARK(BM_Pass)
    ->ArgNames({"log", "streams", "ahead"})
    ->ArgsProduct({{19, 20, 22}, {1, 4, 8, 16}, {0, 1024}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tiles)
    ->ArgNames({"log", "pad"})
    ->ArgsProduct({{19, 20, 22}, {0, 8, 64}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
