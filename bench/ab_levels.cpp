// The transform of one kernel from two source trees in one process: the level code (levels-inl.hpp)
// and the Ops it is built on, included once from the old tree and once from the new one in two
// namespaces, each squaring the same operand modulo one prime at sizes 2^10 ... 2^20, the two
// alternated round after round (the order swapped every round), the minimum per side kept. On a
// shared host whose speed drifts by a fifth within minutes, two programs timed one after the other
// (or even side by side on two cores that differ) cannot show a change of a few per cent; in one
// process, interleaved within milliseconds, the same code against itself reads within 1-3 % of 1.
// It also checks that both give the same words ("yes"), or at least the same residues mod p
// ("mod p": other representatives below 2p, as a change to the lazy reductions may give): a change
// of speed must not change the transform.
//
// Built by bench/ab_levels.sh, which defines KERNEL_FAMILY (30 or 50), the two trees' headers for
// the kernel asked (and AB_OPS where its Ops have another name), and compiles for that kernel's
// instruction set.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// AB_OPS names the Ops where the header calls them otherwise (the portable kernel's Sse2Ops).
namespace transform::old_tree {
#include OLD_OPS
#if defined(AB_OPS)
namespace {
using Ops = AB_OPS;
}  // namespace
#endif
#include OLD_LEVELS
}  // namespace transform::old_tree

namespace transform::new_tree {
#include NEW_OPS
#if defined(AB_OPS)
namespace {
using Ops = AB_OPS;
}  // namespace
#endif
#include NEW_LEVELS
}  // namespace transform::new_tree

namespace {

using transform::u128;
using transform::u64;
#if KERNEL_FAMILY == 30
using Family = transform::Primes30;
#else
using Family = transform::Primes50;
#endif
using word = Family::word;

u64 pow_mod(u64 a, u64 e, u64 p) {
    u128 r = 1, b = a % p;
    for (; e != 0; e >>= 1) {
        if (e & 1) r = r * b % p;
        b = b * b % p;
    }
    return static_cast<u64>(r);
}

// The family's first prime with the tables the levels read: w[b] = z^brv(b) for a z of order
// 2^max_log, the Shoup quotients floor(w 2^shoup_bits / p), and the powers of two.
struct Tables {
    u64 p = Family::primes[0];
    std::vector<word> w, wq, pow2, pow2q;
    word pinv = 0;
    Tables() {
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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const unsigned lo = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 10;
    const unsigned hi = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 20;
    if (rounds < 1 || lo < 8 || hi > transform::max_log || lo > hi) {
        std::fprintf(stderr,
                     "usage: ab_levels [rounds >= 1] [log2 of the smallest size >= 8] "
                     "[log2 of the largest <= 22]\n");
        return 2;
    }
    const Tables t;
    const transform::old_tree::Prime old_prime(static_cast<word>(t.p), t.pinv, t.w.data(),
                                               t.wq.data(), t.pow2.data(), t.pow2q.data());
    const transform::new_tree::Prime new_prime(static_cast<word>(t.p), t.pinv, t.w.data(),
                                               t.wq.data(), t.pow2.data(), t.pow2q.data());
    std::printf("%-8s %12s %12s %9s  %s\n", "points", "old us", "new us", "new/old", "same words");
    bool all_same = true;
    for (unsigned lg = lo; lg <= hi; lg += 2) {
        const std::size_t n = std::size_t{1} << lg;
        if (n <
            std::max(transform::old_tree::levels_min_size, transform::new_tree::levels_min_size))
            continue;
        std::vector<word> in(n), a(n), b(n);
        u64 s = 12345;
        for (auto& v : in) {  // below p, as the fill stores them
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            v = static_cast<word>((s >> 11) % t.p);
        }
        a = in;
        b = in;
        transform::old_tree::square_mod_prime(a.data(), n, old_prime, true);
        transform::new_tree::square_mod_prime(b.data(), n, new_prime, true);
        // Lazy outputs may be other representatives of the same residues (below 2p either way).
        const bool identical = a == b;
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) same = same && a[i] % t.p == b[i] % t.p;
        all_same = all_same && same;
        // Each timing about 2 ms: squares in place, whose outputs (below 2p) are valid inputs.
        const std::size_t reps = std::max<std::size_t>(1, (std::size_t{1} << 21) / (n * lg));
        double best_old = 1e30, best_new = 1e30;
        for (int r = 0; r < rounds; ++r) {
            for (int side = 0; side < 2; ++side) {
                const bool old_side = (r + side) % 2 == 0;
                const auto start = std::chrono::steady_clock::now();
                for (std::size_t k = 0; k < reps; ++k) {
                    if (old_side)
                        transform::old_tree::square_mod_prime(a.data(), n, old_prime, true);
                    else
                        transform::new_tree::square_mod_prime(b.data(), n, new_prime, true);
                }
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                double& best = old_side ? best_old : best_new;
                best = std::min(best, took.count() / static_cast<double>(reps));
            }
        }
        const char* agree = "NO";
        if (identical)
            agree = "yes";
        else if (same)
            agree = "mod p";
        std::printf("2^%-6u %12.1f %12.1f %9.3f  %s\n", lg, best_old * 1e6, best_new * 1e6,
                    best_new / best_old, agree);
    }
    return all_same ? 0 : 1;
}
