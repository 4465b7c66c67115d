// Where one kernel's transform spends its time, tier by tier: the levels above the L2 tier
// (passes over the whole buffer, through memory), the levels of the L2 tier's blocks (an L2 block,
// or a pair of them: l2_tier_block), the L1 blocks'
// levels, the leaves (the levels on pairs of registers and the squares at the bottom) and the
// same tiers inverse, each in nanoseconds per point and level and as a share of the kernel's
// instruction-throughput bound (bench/throughput.hpp, without its overhead for the lift and
// fill, which a square modulo one prime does not run).
//
// The memory tiers and the L2 tier as a whole are timed as the transform runs them, over the
// whole buffer; the L2 tier's parts on the first L2 block over and over, so that its data and
// roots stay in the caches: their sum set against the tier as run is what the caches cost it (data
// from memory, and root tables that no longer fit). Each figure is the fastest of several rounds.
//
// Built by bench/level_tiers.sh, which defines KERNEL_FAMILY (30 or 50), the kernel's name and
// its Ops header, and compiles for that kernel's instruction set, as ab_levels.cpp is built.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "level_harness.hpp"
#include "throughput.hpp"

namespace transform::tiers {
#include OPS
#include "ops_alias-inl.hpp"
#include LEVELS
}  // namespace transform::tiers

namespace {

using namespace transform::tiers;
using bench::Family;

// Microseconds of the fastest of `rounds` rounds of each of the parts, each run `reps` times
// in a round: the rounds go through all the parts in turn, so that a slow spell of a shared host
// weighs on one round of several parts rather than on every round of one.
template <class... F>
std::array<double, sizeof...(F)> fastest(int rounds, std::size_t reps, const F&... parts) {
    std::array<double, sizeof...(F)> best;
    best.fill(1e30);
    for (int r = 0; r < rounds; ++r) {
        std::size_t i = 0;
        const auto one = [&](const auto& f) {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < reps; ++k) f();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best[i] = std::min(best[i], took.count() / static_cast<double>(reps) * 1e6);
            ++i;
        };
        (one(parts), ...);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const unsigned lo = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 14;
    const unsigned hi = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 22;
    const unsigned l1_log = std::countr_zero(l1_block);
    if (rounds < 1 || lo <= l1_log || hi > transform::max_log || lo > hi) {
        std::fprintf(stderr,
                     "usage: level_tiers [rounds >= 1] [log2 of the smallest size > %u] "
                     "[log2 of the largest <= %u]\n",
                     l1_log, transform::max_log);
        return 2;
    }
    const bench::LevelTables<Family> t;
    const Prime c(static_cast<word>(t.p), t.pinv, t.w.data(), t.wq.data(), t.pow2.data(),
                  t.pow2q.data());
    // The bound per point and level: a vector butterfly covers 2 x lanes points of a level.
    const transform::Kernel kernel = transform::Kernel::KERNEL;
    const double hz = throughput::measure_clock_hz();
    const double bound_ns = throughput::cycles_per_vector_butterfly(kernel) /
                            (2 * throughput::butterfly(kernel).lanes) / hz * 1e9;
    std::printf("ns per point and level (share of the bound, %.4f ns at %.2f GHz)\n", bound_ns,
                hz / 1e9);
    std::printf("%-6s %-13s %-13s | %-13s %-13s %-13s %-13s %-13s | %-13s %-13s\n", "points",
                "memory fwd", "L2 tier", "L2 fwd", "L1 fwd", "leaves", "L1 inv", "L2 inv",
                "memory inv", "whole");
    const unsigned leaf_log = static_cast<unsigned>(leaf_levels) + 1;  // with the squares
    for (unsigned lg = lo; lg <= hi; ++lg) {
        const std::size_t n = std::size_t{1} << lg;
        // the L2 tier's block: an L2 block, or two where a level would be left alone above it
        const std::size_t b2 = l2_tier_block(n), b1 = l1_block;
        const unsigned l2_log = std::countr_zero(b2);
        std::vector<word> x(n);
        bench::u64 s = 12345;
        for (auto& v : x) {  // below p, as the fill stores them
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            v = static_cast<word>((s >> 11) % t.p);
        }
        word* y = x.data();
        // Every timing about 2 ms; squares in place, whose outputs (below 2p) are valid inputs.
        const std::size_t reps = std::max<std::size_t>(1, (std::size_t{1} << 21) / (n * lg));
        // The tiers as square_mod_prime runs them with all values filled (no memory tiers
        // where the L2 tier's block is the whole transform).
        const auto memory_fwd = [&] {
            if (n > b2) forward_levels(y, 0, n, n / 2, b2, c, 0);
        };
        const auto l2_tier = [&] {
            for (std::size_t s2 = 0; s2 < n; s2 += b2) {
                if (b2 > b1) forward_levels(y, s2, s2 + b2, b2 / 2, b1, c, 0);
                for (std::size_t s1 = s2; s1 < s2 + b2; s1 += b1) {
                    forward_levels(y, s1, s1 + b1, b1 / 2, 2 * lanes, c, 0);
                    leaves(y, s1, s1 + b1, c);
                    inverse_levels(y, s1, s1 + b1, 2 * lanes, b1 / 2, c, false);
                }
                if (b2 > b1) inverse_levels(y, s2, s2 + b2, b1, b2 / 2, c, false);
            }
        };
        const auto memory_inv = [&] {
            if (n > b2) inverse_levels(y, 0, n, b2, n / 2, c, false);
        };
        const auto whole = [&] { square_mod_prime(y, n, c, true); };
        // The L2 tier's parts on the first block, as often as the tier has blocks.
        const std::size_t blocks2 = n / b2, blocks1 = n / b1;
        const auto l2_fwd = [&] {
            for (std::size_t k = 0; k < blocks2; ++k) forward_levels(y, 0, b2, b2 / 2, b1, c, 0);
        };
        const auto l1_fwd = [&] {
            for (std::size_t k = 0; k < blocks1; ++k)
                forward_levels(y, 0, b1, b1 / 2, 2 * lanes, c, 0);
        };
        const auto leaf = [&] {
            for (std::size_t k = 0; k < blocks1; ++k) leaves(y, 0, b1, c);
        };
        const auto l1_inv = [&] {
            for (std::size_t k = 0; k < blocks1; ++k)
                inverse_levels(y, 0, b1, 2 * lanes, b1 / 2, c, false);
        };
        const auto l2_inv = [&] {
            for (std::size_t k = 0; k < blocks2; ++k)
                inverse_levels(y, 0, b2, b1, b2 / 2, c, false);
        };
        // The tiers that run over the whole buffer one after another, after the whole transform,
        // so that each finds the buffer as the one before it left it. (Timed right after the
        // parts in the caches, the inverse passes over memory found less of the buffer in the
        // caches than the forward ones, timed after the whole: on an Intel Xeon at 2^22 points
        // 1.4-1.5 times their time, where in this order 1.06 times.)
        const auto run = fastest(rounds, reps, whole, memory_fwd, l2_tier, memory_inv, l2_fwd,
                                 l1_fwd, leaf, l1_inv, l2_inv);
        const std::array<double, 9> us = {run[1], run[2], run[4], run[5], run[6],
                                          run[7], run[8], run[3], run[0]};
        // Levels per direction in each tier.
        const unsigned memory_levels = lg - l2_log, l2_levels = l2_log - l1_log;
        const unsigned l1_levels = l1_log - leaf_log;
        const auto cell = [&](double time_us, unsigned levels) {
            if (levels == 0) return std::printf("%-13s ", "-");
            const double ns = time_us * 1e3 / static_cast<double>(n) / levels;
            return std::printf("%.3f (%2.0f %%)  ", ns, 100 * bound_ns / ns);
        };
        // The columns: their times (us above) and levels per direction.
        const unsigned levels[] = {memory_levels, 2 * (lg - memory_levels),
                                   l2_levels,     l1_levels,
                                   2 * leaf_log,  l1_levels,
                                   l2_levels,     memory_levels,
                                   2 * lg};
        std::printf("2^%-4u ", lg);
        for (std::size_t k = 0; k < us.size(); ++k) {
            if (k == 2 || k == 7) std::printf("| ");
            cell(us[k], levels[k]);
        }
        std::printf("\n");
    }
    return 0;
}
