// The instruction-throughput bound of one squaring: the time its butterflies would take if every
// vector instruction issued at the core's peak rate and memory never held them up. micro_bench
// sets it against the measured time (bound_share = bound / measured).
//
// The model. A cyclic transform of N points has log2 N levels of N / 2 butterflies, run forward
// and inverse, so N log2 N butterflies per prime, `lanes` of them per vector instruction. A
// butterfly (ct or gs in levels-inl.hpp) takes `instructions` vector instructions, `multiplies` of
// them products, counted from each kernel's Ops; so max(instructions / vector rate, multiplies /
// multiply rate) cycles, at the rates of the CPU at hand (Rates). The pointwise squares, the leaf
// shuffles, the loading and the lift add about 10 % (overhead). Loads and stores are not counted:
// they issue on their own ports.
//
// A square reports its points summed over primes and transforms (Squarer::last_points), not its
// transform size, so the bound takes P points over k primes as P log2(P / k) butterflies: exact for
// one power-of-two transform per prime, and a slight overcount when a prime also runs a short
// second transform (that one has fewer levels than log2(P / k)).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "transform/squarer.hpp"

namespace throughput {

// Issue rates per core and cycle. AMD's Zen 5 (measured on the machines of the README's tables):
// four vector instructions, of which at most two vector multiplies, at every width. Intel's
// AVX-512 cores (measured on a Xeon of the Sapphire Rapids line): 512-bit instructions on two
// ports, narrower ones on three, two multiplies, and the 32-bit lane product vpmulld as two
// micro-ops. For the scalar kernel, the integer pipes.
struct Rates {
    double vector;    // vector micro-ops per cycle
    double multiply;  // vector multiply micro-ops per cycle
    double mulld;     // micro-ops of one vpmulld
};

// The pointwise squares, leaf shuffles, loading and lift, on top of the butterflies.
inline constexpr double overhead = 1.10;

struct Butterfly {
    double instructions;  // vector instructions per butterfly, loads and stores aside
    double multiplies;    // of which vector multiplies
    double mulld;         // of which 32-bit lane products (vpmulld)
    double lanes;         // butterflies per vector instruction
};

// Every butterfly has five adds, subtractions and minimums besides its Shoup product x w mod p.
constexpr Butterfly butterfly(transform::Kernel k) {
    switch (k) {
        case transform::Kernel::portable:
            // SSE2 (ops_sse2-inl.hpp): the Shoup product as six pmuludq on the even and odd
            // lanes, four shifts, two subtractions and a merge of three; the lazy reduction by
            // the sign in four; three adds and subtractions; about three register copies of
            // two-operand code.
            return {24, 6, 0, 4};
        case transform::Kernel::scalar64:
            // One 64-bit residue: the Shoup product's full and two low products, the 128-bit
            // shift, the five adds, subtractions and minimums (a compare and a move each).
            return {12, 3, 0, 1};
        case transform::Kernel::avx2:
            // Shoup: two vpmuludq (even and odd lanes), three shifts, a blend, two vpmulld, a sub.
            return {14, 4, 2, 8};
        case transform::Kernel::avx512:
            // As avx2, one masked shuffle in place of a shift and the blend.
            return {13, 4, 2, 16};
        case transform::Kernel::ifma:
            // Shoup: three 52-bit products (vpmadd52) and an AND.
            return {9, 3, 0, 8};
    }
    return {1, 1, 0, 1};
}

// The rates of this CPU for kernel k's vector width.
inline Rates rates(transform::Kernel k) {
    // Scalar code: four integer operations per cycle on the cores of both vendors, of which one
    // 64-bit product.
    if (k == transform::Kernel::scalar64) return {4, 1, 1};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_is("amd")) {
        const bool wide = k == transform::Kernel::avx512 || k == transform::Kernel::ifma;
        return {wide ? 2.0 : 3.0, 2, 2};
    }
#else
    (void)k;
#endif
    return {4, 2, 1};
}

// Cycles of one vector instruction's worth of kernel k's butterflies (butterfly(k).lanes of them)
// on this CPU.
inline double cycles_per_vector_butterfly(transform::Kernel k) {
    const Butterfly b = butterfly(k);
    const Rates rate = rates(k);
    const double extra = b.mulld * (rate.mulld - 1);  // micro-ops beyond one per instruction
    return std::max((b.instructions + extra) / rate.vector, (b.multiplies + extra) / rate.multiply);
}

// Seconds that the throughput bound allows one square of `points` transform points over `primes`
// primes, at hz cycles per second; 0 for a square done without transforms.
inline double bound_seconds(transform::Kernel k, std::size_t points, unsigned primes, double hz) {
    if (points == 0 || primes == 0) return 0;
    const double p = static_cast<double>(points);
    const double butterflies = p * std::log2(p / primes);
    return overhead * butterflies / butterfly(k).lanes * cycles_per_vector_butterfly(k) / hz;
}

// The core clock in Hz, from a chain of dependent adds (one per cycle): the empty asm takes and
// gives back the value in a register, so the compiler can neither fold the adds nor overlap them.
// The step is a register, not a constant, because newer cores (Intel's since Golden Cove) fold
// chains of immediate adds in the renamer, several per cycle. The best of twenty rounds of about
// 5 ms, so that the clock has ramped up and rounds slowed by other work do not count.
inline double measure_clock_hz() {
    constexpr std::uint64_t rounds = 20, adds = std::uint64_t{1} << 24;
    double best = 0;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        std::uint64_t x = round, step = 1;
        asm volatile("" : "+r"(step));  // an unknown value to the compiler
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < adds; i += 8) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                x += step;
                asm volatile("" : "+r"(x));
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        asm volatile("" : : "r"(x));
        best = std::max(best, static_cast<double>(adds) / took.count());
    }
    return best;
}

}  // namespace throughput
