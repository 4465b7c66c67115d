// Microbenchmarks of the hot kernels: one full-size squaring per transform kernel, the
// schoolbook/transform crossover, and one whole congruence check at the largest input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ring.hpp"
#include "transform/squarer.hpp"

namespace {

std::vector<std::uint32_t> random_operand(std::size_t len, std::uint32_t n) {
    std::mt19937_64 rng(42);
    std::vector<std::uint32_t> a(len);
    for (auto& x : a) x = static_cast<std::uint32_t>(rng() % n);
    return a;
}

// One squaring in the hot case of a run: n = 2^31 - 1, r = 61547, full length.
void BM_Square(benchmark::State& state, transform::Kernel kernel) {
    if (!transform::kernel_supported(kernel)) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    constexpr std::uint32_t n = 2147483647;
    constexpr std::size_t r = 61547;
    transform::Squarer sq(n, kernel);
    const std::vector<std::uint32_t> a = random_operand(r, n);
    std::vector<std::uint32_t> out(r);
    for (auto _ : state) {
        sq.square(a.data(), r, r, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_Square, portable, transform::Kernel::portable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Square, avx2, transform::Kernel::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Square, avx512, transform::Kernel::avx512)->Unit(benchmark::kMicrosecond);

// Short squares (r large, no folding) by schoolbook (second argument 0) or by the transform (1) of
// kernel 0 portable, 1 avx2, 2 avx512 (third argument), to place the crossover.
void BM_ShortSquare(benchmark::State& state) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const bool by_transform = state.range(1) != 0;
    const auto kernel = static_cast<transform::Kernel>(state.range(2));
    if (!transform::kernel_supported(kernel)) {
        state.SkipWithError("kernel not supported by this CPU");
        return;
    }
    constexpr std::uint32_t n = 2147483647;
    transform::Squarer sq(n, kernel, by_transform ? 2 : len + 1);
    const std::vector<std::uint32_t> a = random_operand(len, n);
    std::vector<std::uint32_t> out(2 * len);
    for (auto _ : state) {
        sq.square(a.data(), len, 2 * len, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShortSquare)
    ->ArgsProduct({{16, 24, 28, 32, 48, 64, 128, 256, 384, 512}, {0, 1}, {0, 1, 2}});

// One value of a at the largest prime: (x - a)^n in (Z/n)[x]/(x^r - 1), with the best kernel.
void BM_Congruence(benchmark::State& state) {
    ring::PowerRing ring(2147483647, 61547);
    std::uint32_t a = 1;
    for (auto _ : state) benchmark::DoNotOptimize(ring.congruence_holds(a++));
}
BENCHMARK(BM_Congruence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
