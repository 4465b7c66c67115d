// The transform primes, as two families that the kernels are written against, and how many of
// them a modulus needs.
//
// A coefficient of the square of a polynomial with at most r <= 2^19 coefficients below n, folded
// by x^r - 1, is a sum of at most r products below n^2: below 2^19 n^2 (2^(19 + 2b) for n - 1 of
// b bits). The square is computed modulo enough primes that their product exceeds that bound, so
// the Chinese remainder theorem gives every coefficient exactly. Every prime is k 2^20 + 1
// (transforms of up to 2^20 points) and below a quarter of the word's range, so that values kept
// lazily below 4p fit the word:
//   Primes30: five primes below 2^30 in 32-bit words, three for n < 2^35, five for any n;
//   Primes50: three primes below 2^50 in 64-bit lanes of which the IFMA products take 52 bits, two
//             for n < 2^40, three for any n.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "modular.hpp"

namespace transform {

inline constexpr unsigned max_log = 20;  // largest transform: 2^20 points
inline constexpr std::size_t max_r = std::size_t{1} << (max_log - 1);

namespace detail {

// A lower bound on log2 of the product of the first k primes (the product kept to 64 significant
// bits, rounding down).
template <std::size_t size, class Word>
constexpr unsigned product_log2_floor(const std::array<Word, size>& primes, unsigned k) {
    modular::u128 m = 1;
    unsigned shifted = 0;
    for (unsigned i = 0; i < k; ++i) {
        m *= primes[i];
        for (; (m >> 64) != 0; m >>= 1) ++shifted;
    }
    return shifted + static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(m))) - 1;
}

// log2 of the bound 2^19 n^2 that the product of the primes must reach for modulus n.
constexpr unsigned bound_log2(std::uint64_t n) {
    return (max_log - 1) + 2 * static_cast<unsigned>(std::bit_width(n - 1));
}

// The family's primes are prime, 1 mod 2^max_log and below 2^F::prime_bits, and F::count(n)
// covers the bound for the largest n of every bit length (count grows with n).
template <class F>
constexpr bool family_fits() {
    for (const auto p : F::primes)
        if (!modular::is_prime(p) || p % (std::uint64_t{1} << max_log) != 1 ||
            p >= (std::uint64_t{1} << F::prime_bits))
            return false;
    for (unsigned bits = 2; bits <= 64; ++bits) {
        const std::uint64_t n = ~std::uint64_t{0} >> (64 - bits);
        const unsigned k = F::count(n);
        if (k > F::max_count || product_log2_floor(F::primes, k) < bound_log2(n)) return false;
    }
    return F::prime_bits + 2 <= F::shoup_bits;  // lazy values below 4p fit the products' width
}

}  // namespace detail

// 30-bit primes in 32-bit words: Shoup products and Montgomery's R of 2^32.
struct Primes30 {
    using word = std::uint32_t;
    static constexpr unsigned prime_bits = 30, shoup_bits = 32, r_bits = 32;
    static constexpr unsigned max_count = 5;
    static constexpr std::array<word, max_count> primes = {1053818881, 1051721729, 1045430273,
                                                           1012924417, 1007681537};
    // Moduli below this lift in the vector lanes (and only they take 32-bit operands).
    static constexpr std::uint64_t lane_limit = std::uint64_t{1} << 31;

    // The fewest primes that cover the bound, three at least: the lane lift works with three.
    static constexpr unsigned count(std::uint64_t n) {
        unsigned k = 1;
        while (detail::product_log2_floor(primes, k) < detail::bound_log2(n)) ++k;
        return std::max(3u, k);
    }
};
static_assert(detail::family_fits<Primes30>(), "Primes30: primes and counts");
static_assert(Primes30::count((std::uint64_t{1} << 35) - 1) == 3, "three primes below 2^35");

// 50-bit primes in 64-bit lanes for the 52-bit IFMA products: Shoup products and Montgomery's R of
// 2^52.
struct Primes50 {
    using word = std::uint64_t;
    static constexpr unsigned prime_bits = 50, shoup_bits = 52, r_bits = 52;
    static constexpr unsigned max_count = 3;
    static constexpr std::array<word, max_count> primes = {1125899865948161, 1125899861753857,
                                                           1125899846025217};
    // Moduli below this lift in the vector lanes with 52-bit Shoup products.
    static constexpr std::uint64_t lane_limit = std::uint64_t{1} << 50;

    static constexpr unsigned count(std::uint64_t n) {
        return n < (std::uint64_t{1} << 40) ? 2 : 3;
    }
};
static_assert(detail::family_fits<Primes50>(), "Primes50: primes and counts");

}  // namespace transform
