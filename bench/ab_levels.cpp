// The transform of one kernel from two source trees in one process: the level code (levels-inl.hpp)
// and the Ops it is built on, included once from the old tree and once from the new one in two
// namespaces, each squaring the same operand modulo one prime at sizes 2^10 ... 2^20 (with
// "half", an operand in the lower half, as a square that does not wrap fills it), the two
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "level_harness.hpp"

namespace transform::old_tree {
#include OLD_OPS
#include "ops_alias-inl.hpp"
#include OLD_LEVELS
}  // namespace transform::old_tree

namespace transform::new_tree {
#include NEW_OPS
#include "ops_alias-inl.hpp"
#include NEW_LEVELS
}  // namespace transform::new_tree

namespace {

using bench::Family;
using transform::u64;
using word = Family::word;

using Tables = bench::LevelTables<Family>;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const unsigned lo = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 10;
    const unsigned hi = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 20;
    // "half": the operand in the lower half, as a square that does not wrap fills it
    const bool half = argc > 4 && std::string_view(argv[4]) == "half";
    if (rounds < 1 || lo < 8 || hi > transform::max_log || lo > hi || (argc > 4 && !half)) {
        std::fprintf(stderr,
                     "usage: ab_levels [rounds >= 1] [log2 of the smallest size >= 8] "
                     "[log2 of the largest <= 22] [half]\n");
        return 2;
    }
    const bool whole = !half;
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
        transform::old_tree::square_mod_prime(a.data(), n, old_prime, whole);
        transform::new_tree::square_mod_prime(b.data(), n, new_prime, whole);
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
                        transform::old_tree::square_mod_prime(a.data(), n, old_prime, whole);
                    else
                        transform::new_tree::square_mod_prime(b.data(), n, new_prime, whole);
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
