// Which transforms compute the linear square of a polynomial of len coefficients: lengths that
// follow 2 len - 1 rather than the next power of two.
//
// The linear square c has L = 2 len - 1 coefficients. A transform of N points with len <= N < L
// gives the square modulo x^N - 1: c_i + c_(N+i) for i < e = L - N, c_i above. The e coefficients
// c_N ... c_(L-1) that wrapped around are products of the top e coefficients of the operand alone
// (for i + j >= N with i, j < len, both i and j are at least N - len + 1 = len - e), so they are
// the top e coefficients of the linear square of those e coefficients: a square of 2 e - 1
// coefficients, planned the same way. Subtracting them from the first e values and placing them
// after the N gives the whole linear square, exactly, in residues modulo each transform prime:
// every value is still a sum of at most len products, the bound the primes were chosen for.
//
// So a square of L = 2^k + e coefficients costs a transform of 2^k points and the square of e
// coefficients instead of a transform of 2^(k+1): about half at L just above a power of two (the
// 64-bit inputs' 2r - 1 lies just above 2^19). A level is split this way when the cost model below
// says it is cheaper; 2^k + e with e near 2^k stays one transform of 2^(k+1).
#pragma once

#include <array>
#include <bit>
#include <cstddef>

#include "primes.hpp"

namespace transform {

// The shortest transform of a wrapped-around part: the leaves of the widest kernel.
inline constexpr unsigned plan_min_log = 7;
// Words by which every buffer of a plan is rounded up: 64 bytes of 32-bit words, and room for the
// lift's whole-vector loads past the last value.
inline constexpr std::size_t plan_align = 16;

struct Plan {
    unsigned levels = 0;  // level k + 1 squares the top coefficients of level k's operand
    std::array<unsigned, max_log + 1> log{};               // level k transforms 2^log[k] points
    std::array<std::size_t, max_log + 1> len{}, offset{};  // its operand: a[offset, offset + len)

    constexpr std::size_t size(unsigned k) const { return std::size_t{1} << log[k]; }
    // Whether level k wraps around, and the next level gives the coefficients that wrapped.
    constexpr bool wraps(unsigned k) const { return k + 1 < levels; }
    // Values of level k's buffer: its transform, then the wrapped-around coefficients, which end
    // the linear square at 2 len - 1.
    constexpr std::size_t room(unsigned k) const {
        const std::size_t used = wraps(k) ? 2 * len[k] - 1 : size(k);
        return (used + plan_align - 1) / plan_align * plan_align;
    }
    // Values of the scratch that levels 1 and below use in turn (each below the one before).
    constexpr std::size_t scratch() const {
        std::size_t s = 0;
        for (unsigned k = 1; k < levels; ++k) s += room(k);
        return s;
    }
};

namespace detail {

constexpr unsigned log_for(std::size_t linear) {
    const auto log = static_cast<unsigned>(std::bit_width(linear - 1));
    return log < 1 ? 1 : log;
}

// Relative cost of one transform of 2^log points (its levels, and the fill, square and lift that
// go with every point), as measured: per point roughly proportional to log + 3.
constexpr double transform_cost(unsigned log) {
    return double(std::size_t{1} << log) * (log + 3);
}

// Whether the square of len coefficients wraps around a transform of half the full size, and
// the cost of its best plan.
struct Choice {
    bool wraps;
    double cost;
};

constexpr Choice choose(std::size_t len, unsigned min_log) {
    const std::size_t linear = 2 * len - 1;
    const unsigned full = std::max(log_for(linear), min_log);
    const double whole = transform_cost(full);
    if (full <= plan_min_log || full <= min_log || linear <= (std::size_t{1} << (full - 1)))
        return {false, whole};
    const std::size_t wrapped = linear - (std::size_t{1} << (full - 1));
    const double split =
        transform_cost(full - 1) + choose(wrapped, std::max(min_log, plan_min_log)).cost;
    return split < whole ? Choice{true, split} : Choice{false, whole};
}

}  // namespace detail

// The plan for the square of len >= 1 coefficients, by transforms of 2^min_log points at least.
constexpr Plan plan_for(std::size_t len, unsigned min_log = 1) {
    Plan plan;
    std::size_t offset = 0;
    for (unsigned k = 0;; ++k) {
        const detail::Choice c = detail::choose(len, min_log);
        const std::size_t linear = 2 * len - 1;
        const unsigned full = std::max(detail::log_for(linear), min_log);
        plan.len[k] = len;
        plan.offset[k] = offset;
        plan.log[k] = c.wraps ? full - 1 : full;
        plan.levels = k + 1;
        if (!c.wraps) return plan;
        const std::size_t wrapped = linear - plan.size(k);
        offset += len - wrapped;
        len = wrapped;
        min_log = std::max(min_log, plan_min_log);
    }
}

static_assert(plan_for(65543).levels == 2 && plan_for(65543).log[0] == 17 &&
                  plan_for(65543).len[1] == 13 && plan_for(65543).offset[1] == 65530,
              "2^17 + 13 coefficients wrap 13 around a transform of 2^17 points");
static_assert(plan_for(std::size_t{1} << 16).levels == 1, "2^17 - 1 coefficients: one transform");

}  // namespace transform
