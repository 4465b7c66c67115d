// Microbenchmarks of the hot kernels, for every kernel in transform::all_kernels by name (a kernel
// this CPU lacks shows as skipped):
//   BM_Square/KERNEL/log:K/wide:W   one squaring whose linear square just fits 2^K points, K = 10
//                                   up to transform::max_log; wide:0 is n = 2^31 - 1 in 32-bit
//                                   words, wide:1 is n = 2^64 - 59 in 64-bit words
//   BM_SquareAt/KERNEL/n:N          one squaring at the r that the program picks for N
//   BM_ShortSquare/KERNEL/len:L/transform:T   short squares by schoolbook (T = 0) or transform
//   BM_Congruence                   one whole congruence check at n = 2^31 - 1, best kernel
//   BM_WideSquare/KERNEL/n:N        one squaring of r coefficients of several limbs at the r of the
//                                   first-publication bounds: 2^89 - 1 (r 506963), 2^127 - 1
//                                   (r 1032419)
//   BM_WideCongruence/KERNEL/n:N    one value of a, (x - a)^n mod (x^r - 1, n), at those n and r,
//                                   a from 1000 on (mid-range for the bounds on a there)
//   BM_ShortValue/n:N/r:R           one value of a at short r (the best kernel): n from
//                                   2^32 + 15 to 2^255 - 19 at r from 41 to 601, a from 1 on;
//                                   bench/short_compare.sh sets the same points against NTL and
//                                   FLINT
//   BM_KroneckerCongruence/n:N/r:R one value of a by Kronecker's squares (GMP builds): 2^521 - 1
//                                   at r 809, 2^1024 - 105 (prime) at r 2003
//   BM_RingAt/PATH/bits:B/r:R       one value of a at n = 2^B - 1 by Kronecker's squares
//                                   (PATH kronecker) or the transforms' (transforms, the kernel
//                                   measured fastest), side by side about their crossover r = 23
//   BM_BeyondValue/PATH/n:N/r:R    one value of a beyond the primes' own lift, by the squares
//                                   joined by the Chinese remainder theorem (PATH crt, the
//                                   kernels measured fastest) or Kronecker's (kronecker): 2^521 - 1
//                                   at r 1499 and 2503, 2^1024 - 105 at r 5003 and 10007, and
//                                   2^521 - 1 and 2^4095 - 1 at short r about their crossover
//   BM_IssueRate/MIX                the vector instructions per cycle that the core issues,
//                                   independent ones: 512-bit (x86-64 with IFMA) add (vpaddq),
//                                   madd52 (vpmadd52luq), ifma_mix (one vpmadd52luq to two adds,
//                                   subtractions, minimums and ANDs: the IFMA butterfly's mix);
//                                   256-bit (x86-64 with AVX2) avx2_mix (the AVX2 butterfly's
//                                   mix); to check the issue rates the bound assumes
//                                   (throughput.hpp)
// The squaring rows report `points`, the transform points actually run (over all primes), and
// `bound_share`, the time the instruction-throughput bound allows (throughput.hpp, at the clock
// measured at start and shown in the header as clock_ghz) over the measured CPU time.
//
//   micro_bench --benchmark_filter='BM_Square.*/avx512/'    one kernel
//   micro_bench --benchmark_filter='BM_Square/.*/log:17/'   every kernel at 2^17 points
//   micro_bench --benchmark_filter='BM_SquareAt/'           every kernel at the real inputs
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ring.hpp"
#include "throughput.hpp"
#include "transform/choice.hpp"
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

bool skip_unsupported(benchmark::State& state, Kernel kernel) {
    if (transform::kernel_supported(kernel)) return false;
    state.SkipWithError(
        (std::string("kernel ") + transform::kernel_name(kernel) + " is not supported by this CPU")
            .c_str());
    return true;
}

// Squares a random polynomial of len = r coefficients modulo n and x^r - 1 (32-bit words for
// n < 2^31, as the ring takes them, else 64-bit), and reports its points and share of the bound.
void time_square(benchmark::State& state, Kernel kernel, std::uint64_t n, std::size_t r,
                 double hz) {
    if (skip_unsupported(state, kernel)) return;
    transform::Squarer sq(n, kernel, 0, r);  // the primes of a ring of this r
    auto run = [&](auto word) {
        using Word = decltype(word);
        const std::vector<Word> a = random_operand<Word>(r, n);
        std::vector<Word> out(r);
        sq.square(a.data(), r, r, out.data());  // buffers and root tables grown before timing
        // The loop's CPU time, as the library's CPU column counts it; its own rate counters would
        // print the share as a rate ("/s").
        const std::clock_t start = std::clock();
        for (auto _ : state) {
            sq.square(a.data(), r, r, out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    };
    const double seconds =
        n < (std::uint64_t{1} << 31) ? run(std::uint32_t{}) : run(std::uint64_t{});
    const std::size_t points = sq.last_points();
    const double bound = throughput::bound_seconds(kernel, points, sq.primes(), hz);
    state.counters["points"] = static_cast<double>(points);
    state.counters["bound_share"] =
        seconds > 0 ? bound * static_cast<double>(state.iterations()) / seconds : 0;
}

// Short squares (r large, no folding) by schoolbook or by the transform, to place the crossover.
void short_square(benchmark::State& state, Kernel kernel) {
    if (skip_unsupported(state, kernel)) return;
    const auto len = static_cast<std::size_t>(state.range(0));
    const bool by_transform = state.range(1) != 0;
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

// One value of a at the largest prime: (x - a)^n in (Z/n)[x]/(x^r - 1), with the best kernel.
void BM_Congruence(benchmark::State& state) {
    ring::PowerRing ring(2147483647, 61547);
    std::uint32_t a = 1;
    for (auto _ : state) benchmark::DoNotOptimize(ring.congruence_holds(a++));
}

// Inputs of the program and the r it picks for each (`aks_bench N 1 1` prints it): below 2^31
// (32-bit words), just above it, just below 2^40 (two IFMA primes), 2^61 - 1 and just below 2^64.
struct Input {
    std::uint64_t n;
    std::size_t r;
};
constexpr Input inputs[] = {{2147483647, 61547},
                            {4294967291, 65543},
                            {1099511627689, 102407},
                            {2305843009213693951, 238727},
                            {18446744073709551557u, 262643}};

// The short r: n and r as the congruences meet them there, n as limbs.
struct ShortInput {
    const char* name;
    std::vector<std::uint64_t> n;
    std::uint32_t r;
};
const ShortInput short_inputs[] = {
    {"2^32+15", {4294967311u}, 41},
    {"2^64-59", {18446744073709551557u}, 41},
    {"2^64-59", {18446744073709551557u}, 47},
    {"2^64-59", {18446744073709551557u}, 127},
    {"2^89-1", {~std::uint64_t{0}, (std::uint64_t{1} << 25) - 1}, 109},
    {"2^127-1", {~std::uint64_t{0}, ~std::uint64_t{0} >> 1}, 167},
    {"2^127-1", {~std::uint64_t{0}, ~std::uint64_t{0} >> 1}, 199},
    {"2^192-2^64-1", {~std::uint64_t{0}, ~std::uint64_t{0} - 1, ~std::uint64_t{0}}, 307},
    {"2^255-19",
     {~std::uint64_t{0} - 18, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0} >> 1},
     401},
    {"2^255-19",
     {~std::uint64_t{0} - 18, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0} >> 1},
     601}};

// Moduli of several limbs, as 2^bits - 1, and their r.
struct WideInput {
    unsigned bits;
    std::uint32_t r;
};
constexpr WideInput wide_inputs[] = {{89, 506963}, {127, 1032419}};

std::vector<std::uint64_t> mersenne(unsigned bits) {
    std::vector<std::uint64_t> n((bits + 63) / 64, ~std::uint64_t{0});
    n.back() >>= 64 * n.size() - bits;
    return n;
}

// One wide squaring: r random coefficients below n = 2^bits - 1 (every limb random, the top one
// below n's).
void wide_square(benchmark::State& state, Kernel kernel, const WideInput& in, double hz) {
    if (skip_unsupported(state, kernel)) return;
    const std::vector<std::uint64_t> n = mersenne(in.bits);
    transform::Squarer sq(n, kernel, 0, in.r);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> a(std::size_t{in.r} * n.size()), out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = i % n.size() == n.size() - 1 ? rng() % n.back() : rng();
    sq.square(a.data(), in.r, in.r, out.data());
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        sq.square(a.data(), in.r, in.r, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const std::size_t points = sq.last_points();
    const double bound = throughput::bound_seconds(kernel, points, sq.primes(), hz);
    state.counters["points"] = static_cast<double>(points);
    state.counters["primes"] = sq.primes();
    state.counters["bound_share"] =
        seconds > 0 ? bound * static_cast<double>(state.iterations()) / seconds : 0;
}

#if defined(__x86_64__)
// `steps` times 24 independent 512-bit instructions, each on a register of its own (zmm24 and
// zmm25 are only read), so that no chain of dependent ones, only the issue rate, bounds them: a
// product's latency (four cycles) is shorter than the six cycles that 24 instructions take at four
// a cycle.
#define AKS_ISSUE_CLOBBERS                                                                        \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",      \
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", \
        "xmm21", "xmm22", "xmm23"
[[gnu::target("avx512f")]] void issue_add(int steps) {
    for (int i = 0; i < steps; ++i)
        asm volatile(
            "vpaddq %%zmm24, %%zmm0, %%zmm0\n\tvpaddq %%zmm24, %%zmm1, %%zmm1\n\t"
            "vpaddq %%zmm24, %%zmm2, %%zmm2\n\tvpaddq %%zmm24, %%zmm3, %%zmm3\n\t"
            "vpaddq %%zmm24, %%zmm4, %%zmm4\n\tvpaddq %%zmm24, %%zmm5, %%zmm5\n\t"
            "vpaddq %%zmm24, %%zmm6, %%zmm6\n\tvpaddq %%zmm24, %%zmm7, %%zmm7\n\t"
            "vpaddq %%zmm24, %%zmm8, %%zmm8\n\tvpaddq %%zmm24, %%zmm9, %%zmm9\n\t"
            "vpaddq %%zmm24, %%zmm10, %%zmm10\n\tvpaddq %%zmm24, %%zmm11, %%zmm11\n\t"
            "vpaddq %%zmm24, %%zmm12, %%zmm12\n\tvpaddq %%zmm24, %%zmm13, %%zmm13\n\t"
            "vpaddq %%zmm24, %%zmm14, %%zmm14\n\tvpaddq %%zmm24, %%zmm15, %%zmm15\n\t"
            "vpaddq %%zmm24, %%zmm16, %%zmm16\n\tvpaddq %%zmm24, %%zmm17, %%zmm17\n\t"
            "vpaddq %%zmm24, %%zmm18, %%zmm18\n\tvpaddq %%zmm24, %%zmm19, %%zmm19\n\t"
            "vpaddq %%zmm24, %%zmm20, %%zmm20\n\tvpaddq %%zmm24, %%zmm21, %%zmm21\n\t"
            "vpaddq %%zmm24, %%zmm22, %%zmm22\n\tvpaddq %%zmm24, %%zmm23, %%zmm23" ::
                : AKS_ISSUE_CLOBBERS);
}
[[gnu::target("avx512f")]] void issue_madd52(int steps) {
    for (int i = 0; i < steps; ++i)
        asm volatile(
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm0\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm1\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm2\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm3\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm4\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm5\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm6\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm7\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm8\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm9\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm10\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm11\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm12\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm13\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm14\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm15\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm16\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm17\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm18\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm19\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm20\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm21\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm22\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm23" ::
                : AKS_ISSUE_CLOBBERS);
}
[[gnu::target("avx512f")]] void issue_ifma_mix(int steps) {
    for (int i = 0; i < steps; ++i)
        asm volatile(
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm0\n\tvpsubq %%zmm24, %%zmm1, %%zmm1\n\t"
            "vpminuq %%zmm24, %%zmm2, %%zmm2\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm3\n\t"
            "vpaddq %%zmm25, %%zmm4, %%zmm4\n\tvpminuq %%zmm25, %%zmm5, %%zmm5\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm6\n\tvpsubq %%zmm24, %%zmm7, %%zmm7\n\t"
            "vpminuq %%zmm24, %%zmm8, %%zmm8\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm9\n\t"
            "vpaddq %%zmm25, %%zmm10, %%zmm10\n\tvpminuq %%zmm25, %%zmm11, %%zmm11\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm12\n\tvpsubq %%zmm24, %%zmm13, %%zmm13\n\t"
            "vpminuq %%zmm24, %%zmm14, %%zmm14\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm15\n\t"
            "vpaddq %%zmm25, %%zmm16, %%zmm16\n\tvpminuq %%zmm25, %%zmm17, %%zmm17\n\t"
            "vpmadd52luq %%zmm24, %%zmm25, %%zmm18\n\tvpsubq %%zmm24, %%zmm19, %%zmm19\n\t"
            "vpminuq %%zmm24, %%zmm20, %%zmm20\n\tvpmadd52luq %%zmm24, %%zmm25, %%zmm21\n\t"
            "vpaddq %%zmm25, %%zmm22, %%zmm22\n\tvpminuq %%zmm25, %%zmm23, %%zmm23" ::
                : AKS_ISSUE_CLOBBERS);
}
#undef AKS_ISSUE_CLOBBERS

// The same for 256-bit instructions (x86-64 with AVX2), 28 a step on 14 registers of their own
// (ymm14 and ymm15 are only read): the AVX2 butterfly's mix, twice (three additions, three
// subtractions, a minimum, two vpmulld, two vpmuludq, two shifts and a blend).
#define AKS_ISSUE_CLOBBERS                                                                   \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
        "xmm11", "xmm12", "xmm13"
#define AKS_AVX2_MIX(a, b, c, d, e, f, g, h, i, j, k, l, m, n)                                \
    "vpaddd %%ymm14, %%ymm15, %%ymm" #a "\n\tvpmuludq %%ymm14, %%ymm15, %%ymm" #b             \
    "\n\tvpsubd %%ymm14, %%ymm15, %%ymm" #c "\n\tvpsrlq $32, %%ymm15, %%ymm" #d               \
    "\n\tvpmulld %%ymm14, %%ymm15, %%ymm" #e "\n\tvpaddd %%ymm15, %%ymm14, %%ymm" #f          \
    "\n\tvpminud %%ymm14, %%ymm15, %%ymm" #g "\n\tvpmuludq %%ymm15, %%ymm14, %%ymm" #h        \
    "\n\tvpsubd %%ymm15, %%ymm14, %%ymm" #i "\n\tvpsrlq $32, %%ymm14, %%ymm" #j               \
    "\n\tvpblendd $0xaa, %%ymm14, %%ymm15, %%ymm" #k "\n\tvpmulld %%ymm15, %%ymm14, %%ymm" #l \
    "\n\tvpaddd %%ymm14, %%ymm14, %%ymm" #m "\n\tvpsubd %%ymm15, %%ymm15, %%ymm" #n "\n\t"
[[gnu::target("avx2")]] void issue_avx2_mix(int steps) {
    for (int i = 0; i < steps; ++i)
        asm volatile(AKS_AVX2_MIX(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)
                         AKS_AVX2_MIX(7, 8, 9, 10, 11, 12, 13, 0, 1, 2, 3, 4, 5, 6)::
                             : AKS_ISSUE_CLOBBERS);
}
#undef AKS_AVX2_MIX
#undef AKS_ISSUE_CLOBBERS

// Instructions per cycle of `per_step` a step, on a CPU with kernel k's instructions.
void issue_rate(benchmark::State& state, void (*run)(int steps), double per_step, Kernel k,
                double hz) {
    if (!transform::kernel_supported(k)) {
        state.SkipWithError((std::string("the ") + transform::kernel_name(k) +
                             " instructions are not supported by this CPU")
                                .c_str());
        return;
    }
    constexpr int steps = 1000;
    const std::clock_t start = std::clock();
    for (auto _ : state) run(steps);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    state.counters["per_cycle"] =
        seconds > 0 ? per_step * steps * static_cast<double>(state.iterations()) / (seconds * hz)
                    : 0;
}
#endif

void register_all(double hz) {
#if defined(__x86_64__)
    struct Mix {
        const char* name;
        void (*run)(int);
        double per_step;
        Kernel kernel;
    };
    const Mix mixes[] = {{"add", &issue_add, 24, Kernel::ifma},
                         {"madd52", &issue_madd52, 24, Kernel::ifma},
                         {"ifma_mix", &issue_ifma_mix, 24, Kernel::ifma},
                         {"avx2_mix", &issue_avx2_mix, 28, Kernel::avx2}};
    for (const Mix& mix : mixes)
        benchmark::RegisterBenchmark((std::string("BM_IssueRate/") + mix.name).c_str(),
                                     [mix, hz](benchmark::State& state) {
                                         issue_rate(state, mix.run, mix.per_step, mix.kernel, hz);
                                     });
#endif
    for (const Kernel k : transform::all_kernels) {
        const std::string kernel = transform::kernel_name(k);
        // len = r = 2^(log - 1) - 1: the linear square just fits a transform of 2^log points.
        benchmark::RegisterBenchmark(
            ("BM_Square/" + kernel).c_str(),
            [k, hz](benchmark::State& state) {
                const std::size_t r = (std::size_t{1} << (state.range(0) - 1)) - 1;
                const std::uint64_t n = state.range(1) != 0 ? 18446744073709551557u : 2147483647u;
                time_square(state, k, n, r, hz);
            })
            ->ArgNames({"log", "wide"})
            ->ArgsProduct({benchmark::CreateDenseRange(10, transform::max_log, 1), {0, 1}})
            ->Unit(benchmark::kMicrosecond);
    }
    for (const Kernel k : transform::all_kernels)
        for (const Input& in : inputs)
            benchmark::RegisterBenchmark(("BM_SquareAt/" + std::string(transform::kernel_name(k)) +
                                          "/n:" + std::to_string(in.n))
                                             .c_str(),
                                         [k, in, hz](benchmark::State& state) {
                                             time_square(state, k, in.n, in.r, hz);
                                             state.SetLabel("r=" + std::to_string(in.r));
                                         })
                ->Unit(benchmark::kMicrosecond);
    for (const Kernel k : transform::all_kernels)
        benchmark::RegisterBenchmark(
            ("BM_ShortSquare/" + std::string(transform::kernel_name(k))).c_str(),
            [k](benchmark::State& state) { short_square(state, k); })
            ->ArgNames({"len", "transform"})
            ->ArgsProduct({{16, 24, 28, 32, 48, 64, 128, 256, 384, 512}, {0, 1}});
    benchmark::RegisterBenchmark("BM_Congruence", BM_Congruence)->Unit(benchmark::kMillisecond);
    for (const ShortInput& in : short_inputs)
        benchmark::RegisterBenchmark(
            ("BM_ShortValue/n:" + std::string(in.name) + "/r:" + std::to_string(in.r)).c_str(),
            [&in](benchmark::State& state) {
                ring::PowerRing ring(in.n, in.r);
                std::uint64_t a = 1;
                (void)ring.congruence_holds(a);  // the root tables built before timing
                for (auto _ : state) benchmark::DoNotOptimize(ring.congruence_holds(a++));
            })
            ->Unit(benchmark::kMicrosecond);
    for (const Kernel k : transform::all_kernels) {
        for (const WideInput& in : wide_inputs) {
            const std::string name =
                std::string(transform::kernel_name(k)) + "/n:2^" + std::to_string(in.bits) + "-1";
            benchmark::RegisterBenchmark(
                ("BM_WideSquare/" + name).c_str(),
                [k, in, hz](benchmark::State& state) { wide_square(state, k, in, hz); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("BM_WideCongruence/" + name).c_str(),
                [k, in](benchmark::State& state) {
                    if (skip_unsupported(state, k)) return;
                    ring::PowerRing ring(mersenne(in.bits), in.r, k);
                    std::uint64_t a = 1;
                    for (auto _ : state) benchmark::DoNotOptimize(ring.congruence_holds(a++));
                })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
}

#if defined(AKS_HAVE_GMP)
// 2^bits - c in limbs, c < 2^64.
std::vector<std::uint64_t> below_power_of_two(unsigned bits, std::uint64_t c) {
    std::vector<std::uint64_t> n = mersenne(bits);
    n[0] -= c - 1;
    return n;
}

void register_kronecker() {
    struct Target {
        const char* name;
        unsigned bits;
        std::uint64_t c;
        std::uint32_t r;
    };
    const Target targets[] = {{"2^521-1", 521, 1, 809}, {"2^1024-105", 1024, 105, 2003}};
    for (const Target& t : targets)
        benchmark::RegisterBenchmark(
            (std::string("BM_KroneckerCongruence/n:") + t.name + "/r:" + std::to_string(t.r))
                .c_str(),
            [t](benchmark::State& state) {
                ring::KroneckerPower ring(below_power_of_two(t.bits, t.c), t.r);
                std::uint64_t a = 1000;
                for (auto _ : state) benchmark::DoNotOptimize(ring.congruence_holds(a++));
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(t.bits > 600 ? 1 : 4);
    for (const unsigned bits : {128u, 305u})
        for (const std::uint32_t r : {17u, 23u, 29u, 41u})
            for (const bool kronecker : {true, false})
                benchmark::RegisterBenchmark(
                    (std::string("BM_RingAt/") + (kronecker ? "kronecker" : "transforms") +
                     "/bits:" + std::to_string(bits) + "/r:" + std::to_string(r))
                        .c_str(),
                    [bits, r, kronecker](benchmark::State& state) {
                        const std::vector<std::uint64_t> n = mersenne(bits);
                        ring::AnyPower power =
                            kronecker
                                ? ring::AnyPower(std::in_place_type<ring::KroneckerPower>, n, r)
                                : ring::AnyPower(std::in_place_type<ring::WidePower>, n, r,
                                                 transform::kernel_for(n, r));
                        std::uint64_t a = 1000;
                        for (auto _ : state)
                            benchmark::DoNotOptimize(std::visit(
                                [&](auto& p) { return p.congruence_holds(a++); }, power));
                    })
                    ->Unit(benchmark::kMillisecond);
    struct Beyond {
        const char* name;
        unsigned bits;
        std::uint64_t c;
        std::uint32_t r;
    };
    const Beyond beyond[] = {{"2^521-1", 521, 1, 1499},       {"2^521-1", 521, 1, 2503},
                             {"2^1024-105", 1024, 105, 5003}, {"2^1024-105", 1024, 105, 10007},
                             {"2^521-1", 521, 1, 5},          {"2^521-1", 521, 1, 7},
                             {"2^521-1", 521, 1, 11},         {"2^521-1", 521, 1, 13},
                             {"2^1024-105", 1024, 105, 5},    {"2^1024-105", 1024, 105, 7},
                             {"2^1024-105", 1024, 105, 11},   {"2^4095-1", 4095, 1, 5},
                             {"2^4095-1", 4095, 1, 7},        {"2^521-1", 521, 1, 23},
                             {"2^521-1", 521, 1, 41},         {"2^4095-1", 4095, 1, 13},
                             {"2^4095-1", 4095, 1, 41},       {"2^4095-1", 4095, 1, 101}};
    for (const Beyond& t : beyond)
        for (const bool kronecker : {false, true})
            benchmark::RegisterBenchmark(
                (std::string("BM_BeyondValue/") + (kronecker ? "kronecker" : "crt") +
                 "/n:" + t.name + "/r:" + std::to_string(t.r))
                    .c_str(),
                [t, kronecker](benchmark::State& state) {
                    const std::vector<std::uint64_t> n = below_power_of_two(t.bits, t.c);
                    ring::AnyPower power =
                        kronecker ? ring::AnyPower(std::in_place_type<ring::KroneckerPower>, n, t.r)
                                  : ring::AnyPower(std::in_place_type<ring::LongPower>, n, t.r);
                    std::uint64_t a = 1000;
                    for (auto _ : state)
                        benchmark::DoNotOptimize(
                            std::visit([&](auto& p) { return p.congruence_holds(a++); }, power));
                })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(t.bits > 600 || t.r > 2000 ? 1 : 3);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const double hz = throughput::measure_clock_hz();
    char ghz[16];
    std::snprintf(ghz, sizeof ghz, "%.2f", hz / 1e9);
    benchmark::AddCustomContext("clock_ghz", ghz);
    register_all(hz);
#if defined(AKS_HAVE_GMP)
    register_kronecker();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
