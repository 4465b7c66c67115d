// The transform primes, as two families that the kernels are written against, and how many of
// them a modulus needs.
//
// A coefficient of the square of a polynomial with at most r <= 2^21 coefficients below n, folded
// by x^r - 1, is a sum of at most r products below n^2: below 2^(c + 2b) for r <= 2^c and n - 1 of
// b bits. The square is computed modulo enough primes that their product exceeds that bound, so
// the Chinese remainder theorem gives every coefficient exactly. Every prime is k 2^22 + 1
// (transforms of up to 2^22 points) and below a quarter of the word's range, so that values kept
// lazily below 4p fit the word:
//   Primes30: five primes below 2^30 in 32-bit words; for r <= 2^19 three for n < 2^35 (every n
//             of the console), five for any n;
//   Primes50: three primes below 2^50 in 64-bit lanes of which the IFMA products take 52 bits; for
//             r <= 2^19 two for n < 2^40, three for any n.
// Either family's whole set covers any n < 2^64 at the largest r.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "modular.hpp"

namespace transform {

inline constexpr unsigned max_log = 22;  // largest transform: 2^22 points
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

// log2 of the bound 2^c n^2 (r <= 2^c) that the product of the primes must reach for modulus n
// and polynomials of r coefficients.
constexpr unsigned bound_log2(std::uint64_t n, std::size_t r) {
    return static_cast<unsigned>(std::bit_width(r - 1)) +
           2 * static_cast<unsigned>(std::bit_width(n - 1));
}

// The fewest of the primes whose product covers the bound for n and r, `least` at least.
template <std::size_t size, class Word>
constexpr unsigned primes_needed(const std::array<Word, size>& primes, unsigned least,
                                 std::uint64_t n, std::size_t r) {
    unsigned k = 1;
    while (k < size && product_log2_floor(primes, k) < bound_log2(n, r)) ++k;
    return std::max(least, k);
}

// The family's primes are prime, 1 mod 2^max_log and below 2^F::prime_bits, and F::count(n, r)
// covers the bound for the largest n of every bit length at the largest r (count grows with both).
template <class F>
constexpr bool family_fits() {
    for (const auto p : F::primes)
        if (!modular::is_prime(p) || p % (std::uint64_t{1} << max_log) != 1 ||
            p >= (std::uint64_t{1} << F::prime_bits))
            return false;
    for (unsigned bits = 2; bits <= 64; ++bits) {
        const std::uint64_t n = ~std::uint64_t{0} >> (64 - bits);
        const unsigned k = F::count(n, max_r);
        if (k > F::max_count || product_log2_floor(F::primes, k) < bound_log2(n, max_r))
            return false;
    }
    return F::prime_bits + 2 <= F::shoup_bits;  // lazy values below 4p fit the products' width
}

}  // namespace detail

// 30-bit primes in 32-bit words: Shoup products and Montgomery's R of 2^32.
struct Primes30 {
    using word = std::uint32_t;
    static constexpr unsigned prime_bits = 30, shoup_bits = 32, r_bits = 32;
    static constexpr unsigned max_count = 5;
    static constexpr std::array<word, max_count> primes = {998244353, 985661441, 943718401,
                                                           935329793, 918552577};
    // Moduli below this lift in the vector lanes (and only they take 32-bit operands).
    static constexpr std::uint64_t lane_limit = std::uint64_t{1} << 31;

    // The fewest primes that cover the bound for polynomials of up to r coefficients, three at
    // least: the lane lift works with three.
    static constexpr unsigned count(std::uint64_t n, std::size_t r) {
        return detail::primes_needed(primes, 3, n, r);
    }
};
static_assert(detail::family_fits<Primes30>(), "Primes30: primes and counts");
static_assert(Primes30::count((std::uint64_t{1} << 35) - 1, std::size_t{1} << 19) == 3,
              "three primes below 2^35 for r up to 2^19");
static_assert(Primes30::count((std::uint64_t{1} << 50) - 1, std::size_t{1} << 19) == 4,
              "four below 2^50");

// 50-bit primes in 64-bit lanes for the 52-bit IFMA products: Shoup products and Montgomery's R of
// 2^52.
struct Primes50 {
    using word = std::uint64_t;
    static constexpr unsigned prime_bits = 50, shoup_bits = 52, r_bits = 52;
    static constexpr unsigned max_count = 3;
    static constexpr std::array<word, max_count> primes = {1125899831345153, 1125899818762241,
                                                           1125899726487553};
    // Moduli below this lift in the vector lanes with 52-bit Shoup products.
    static constexpr std::uint64_t lane_limit = std::uint64_t{1} << 50;

    // The fewest primes that cover the bound, two at least: the lane lift works with two or three.
    static constexpr unsigned count(std::uint64_t n, std::size_t r) {
        return detail::primes_needed(primes, 2, n, r);
    }
};
static_assert(detail::family_fits<Primes50>(), "Primes50: primes and counts");
static_assert(Primes50::count((std::uint64_t{1} << 40) - 1, std::size_t{1} << 19) == 2,
              "two primes below 2^40 for r up to 2^19");

}  // namespace transform
