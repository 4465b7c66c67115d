// What the harnesses that include the level code themselves (ab_levels.cpp, level_tiers.cpp) need
// around it: the headers and names the level code and Ops expect in namespace transform, the
// prime family of the kernel built (KERNEL_FAMILY, 30 or 50), and the tables that the level code
// (levels-inl.hpp) reads for one prime of that family, built from scratch: w[b] = z^brv(b) for a z
// of order 2^max_log, the Shoup quotients floor(w 2^shoup_bits / p), the powers of two and p^-1 mod
// 2^r_bits. Plain 128-bit arithmetic, apart from the program's own table builder, so that the
// harnesses need nothing of the library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "transform/ops.hpp"
#include "transform/plan.hpp"
#include "transform/primes.hpp"

namespace transform {
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using u128 = modular::u128;
}  // namespace transform

namespace bench {

#if KERNEL_FAMILY == 30
using Family = transform::Primes30;
#else
using Family = transform::Primes50;
#endif

using u64 = std::uint64_t;
using u128 = modular::u128;

inline u64 pow_mod(u64 a, u64 e, u64 p) {
    u128 r = 1, b = a % p;
    for (; e != 0; e >>= 1) {
        if (e & 1) r = r * b % p;
        b = b * b % p;
    }
    return static_cast<u64>(r);
}

// The family's first prime.
template <class Family>
struct LevelTables {
    using word = typename Family::word;
    u64 p = Family::primes[0];
    std::vector<word> w, wq, pow2, pow2q;
    word pinv = 0;
    LevelTables() {
        constexpr unsigned bits = transform::max_log - 1;
        u64 z = 0;
        for (u64 g = 2;; ++g) {  // g^((p - 1) / 2^max_log) has that order unless g is a square
            z = pow_mod(g, (p - 1) >> transform::max_log, p);
            if (pow_mod(z, u64{1} << bits, p) != 1) break;
        }
        const auto quotient = [&](u64 x) {
            return static_cast<word>((u128{x} << Family::shoup_bits) / p);
        };
        for (std::size_t b = 0; b < (std::size_t{1} << bits); ++b) {
            u64 e = 0;  // b's bits reversed
            for (unsigned i = 0; i < bits; ++i) e |= u64{(b >> i) & 1} << (bits - 1 - i);
            const u64 v = pow_mod(z, e, p);
            w.push_back(static_cast<word>(v));
            wq.push_back(quotient(v));
        }
        for (unsigned j = 0; j <= transform::max_log; ++j) {
            pow2.push_back(static_cast<word>(pow_mod(2, j, p)));
            pow2q.push_back(quotient(pow2.back()));
        }
        u64 inv = 1;  // p^-1 mod 2^64 by Newton's steps, each doubling the correct bits
        for (int i = 0; i < 6; ++i) inv *= 2 - p * inv;
        pinv = static_cast<word>(inv & (~u64{0} >> (64 - Family::r_bits)));
    }
};

}  // namespace bench
