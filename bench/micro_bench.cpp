// Microbenchmarks of the hot kernels: one squaring per transform kernel at every transform size
// from 2^10 to 2^20 points, for a modulus below 2^31 and one near 2^64; the schoolbook/transform
// crossover; and one whole congruence check at the largest 32-bit input.
//
//   micro_bench --benchmark_filter=BM_Square/avx512    one kernel
//   micro_bench --benchmark_filter='BM_Square/.*/17/'  every kernel at 2^17 points
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ring.hpp"
#include "transform/squarer.hpp"

namespace {

using transform::Kernel;

template <class Word>
std::vector<Word> random_operand(std::size_t len, std::uint64_t n) {
    std::mt19937_64 rng(42);
    std::vector<Word> a(len);
    for (auto& x : a) x = static_cast<Word>(rng() % n);
    return a;
}

// One squaring with a full-length operand whose square needs a transform of 2^log points: len = r
// = 2^(log - 1) - 1, so the linear square just fits. Arguments: kernel, log2 of the transform
// size, and 0 for n = 2^31 - 1 (32-bit words) or 1 for n = 2^64 - 59 (64-bit words, five primes
// in the 32-bit kernels, three in ifma).
void BM_Square(benchmark::State& state) {
    const auto kernel = static_cast<Kernel>(state.range(0));
    if (!transform::kernel_supported(kernel)) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    const std::size_t r = (std::size_t{1} << (state.range(1) - 1)) - 1;
    const bool wide = state.range(2) != 0;
    const std::uint64_t n = wide ? 18446744073709551557u : 2147483647u;
    transform::Squarer sq(n, kernel);
    auto run = [&](auto word) {
        using Word = decltype(word);
        const std::vector<Word> a = random_operand<Word>(r, n);
        std::vector<Word> out(r);
        for (auto _ : state) {
            sq.square(a.data(), r, r, out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    };
    if (wide)
        run(std::uint64_t{});
    else
        run(std::uint32_t{});
    state.SetLabel(transform::kernel_name(kernel));
}
BENCHMARK(BM_Square)
    ->ArgNames({"kernel", "log", "wide"})
    ->ArgsProduct({{0, 1, 2, 3}, {10, 12, 14, 16, 17, 18, 19, 20}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Short squares (r large, no folding) by schoolbook (second argument 0) or by the transform (1) of
// kernel 0 portable, 1 avx2, 2 avx512, 3 ifma (third argument), to place the crossover.
void BM_ShortSquare(benchmark::State& state) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const bool by_transform = state.range(1) != 0;
    const auto kernel = static_cast<Kernel>(state.range(2));
    if (!transform::kernel_supported(kernel)) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    constexpr std::uint32_t n = 2147483647;
    transform::Squarer sq(n, kernel, by_transform ? 2 : len + 1);
    const std::vector<std::uint32_t> a = random_operand<std::uint32_t>(len, n);
    std::vector<std::uint32_t> out(2 * len);
    for (auto _ : state) {
        sq.square(a.data(), len, 2 * len, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShortSquare)
    ->ArgsProduct({{16, 24, 28, 32, 48, 64, 128, 256, 384, 512}, {0, 1}, {0, 1, 2, 3}});

// One value of a at the largest prime: (x - a)^n in (Z/n)[x]/(x^r - 1), with the best kernel.
void BM_Congruence(benchmark::State& state) {
    ring::PowerRing ring(2147483647, 61547);
    std::uint32_t a = 1;
    for (auto _ : state) benchmark::DoNotOptimize(ring.congruence_holds(a++));
}
BENCHMARK(BM_Congruence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
