// Benchmarks of the IFMA squarer: one full-length square, and one whole power (x - a)^n mod
// (x^r - 1, n) by left-to-right square-and-multiply, at the two sizes of a run that matter: n =
// 2^31 - 1 with r = 61547 (two primes, 2^17-point transforms) and n = 2^61 - 1 with r = 238727
// (three primes, 2^19 points). The power is checked against x^(n mod r) - a, which it must equal
// for a prime n, so a wrong kernel cannot report a time.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "ifma.hpp"
#include "modular.hpp"

namespace {

using transform::ifma::Squarer;
using u64 = std::uint64_t;

struct Size {
    u64 n;
    std::size_t r;
};
constexpr Size sizes[] = {{2147483647, 61547}, {2305843009213693951, 238727}};

// One square of a random operand with len = r; the argument picks the size.
template <class T>
void BM_Square(benchmark::State& state) {
    if (!transform::ifma::supported()) {
        state.SkipWithError("no AVX-512 IFMA");
        return;
    }
    const Size s = sizes[state.range(0)];
    if (sizeof(T) == 4 && s.n > 0xFFFFFFFF) {
        state.SkipWithError("n needs 64-bit values");
        return;
    }
    Squarer sq(s.n);
    std::mt19937_64 rng(42);
    std::vector<T> a(s.r), out(s.r);
    for (T& x : a) x = static_cast<T>(rng() % s.n);
    for (auto _ : state) {
        sq.square(a.data(), s.r, s.r, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Square<std::uint32_t>)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Square<std::uint64_t>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// (x - a)^n mod (x^r - 1, n) into f (r values); the multiply by x - a is a scalar pass.
void power(Squarer& sq, u64 n, std::size_t r, u64 a, std::vector<u64>& f) {
    const auto add = [n](u64 x, u64 y) { return x >= n - y ? x - (n - y) : x + y; };
    const modular::Shoup64 minus_a(n - a, n);
    f.assign(r, 0);
    f[0] = n - a;
    f[1] = 1;
    std::size_t len = 2;
    for (int bit = std::bit_width(n) - 2; bit >= 0; --bit) {
        len = sq.square(f.data(), len, r, f.data());
        if ((n >> bit) & 1) {
            const u64 wrap = len == r ? f[r - 1] : 0;  // x f[r - 1] x^(r - 1) = f[r - 1]
            if (len < r) f[len++] = 0;
            for (std::size_t i = len - 1; i > 0; --i) f[i] = add(f[i - 1], minus_a(f[i]));
            f[0] = add(minus_a(f[0]), wrap);
        }
    }
}

void BM_Power(benchmark::State& state) {
    if (!transform::ifma::supported()) {
        state.SkipWithError("no AVX-512 IFMA");
        return;
    }
    const Size s = sizes[state.range(0)];
    constexpr u64 a = 2;
    Squarer sq(s.n);
    std::vector<u64> f;
    for (auto _ : state) {
        power(sq, s.n, s.r, a, f);
        benchmark::DoNotOptimize(f.data());
    }
    std::vector<u64> expected(s.r, 0);
    expected[0] = s.n - a;
    expected[s.n % s.r] = (expected[s.n % s.r] + 1) % s.n;
    if (f != expected) state.SkipWithError("(x - a)^n differs from x^n - a");
}
BENCHMARK(BM_Power)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
