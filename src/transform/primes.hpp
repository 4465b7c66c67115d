// The transform primes, as two families that the kernels are written against, and how many of
// them a modulus needs.
//
// A coefficient of the square of a polynomial with at most r <= 2^21 coefficients below n, folded
// by x^r - 1, is a sum of at most r products below n^2: below 2^(c + 2b) for r <= 2^c and n - 1 of
// b bits. The square is computed modulo enough primes that their product exceeds that bound, so
// the Chinese remainder theorem gives every coefficient exactly. Every prime is k 2^22 + 1
// (transforms of up to 2^22 points) and below a quarter of the word's range, so that values kept
// lazily below 4p fit the word:
//   Primes30: all 22 such primes below 2^30, in 32-bit words; for r <= 2^19 three for n < 2^35
//             (every n of the console), five for any n < 2^64, up to 22 for n of 305 bits at
//             r = 2^21;
//   Primes50: the 13 largest below 2^50, in 64-bit lanes of which the IFMA products take 52 bits;
//             for r <= 2^19 two for n < 2^40, three for any n < 2^64.
// Primes are taken in order, so a modulus below 2^64 uses the first five (three) as it always did:
// the base set, whose root tables are built with the family's first transform; the others get
// theirs when a wider modulus first needs them.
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

// Lower bounds on log2 of the products of the first k primes, k = 0..size (each product kept to
// 64 significant bits, rounding down): one pass, so that the checks below stay within a
// compiler's budget for constant evaluation.
template <std::size_t size, class Word>
constexpr std::array<unsigned, size + 1> product_log2_floors(const std::array<Word, size>& primes) {
    std::array<unsigned, size + 1> out{};
    modular::u128 m = 1;
    unsigned shifted = 0;
    for (std::size_t i = 0; i < size; ++i) {
        m *= primes[i];  // below 2^64 2^50
        const auto excess =
            static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(m >> 64)));
        m >>= excess;
        shifted += excess;
        out[i + 1] =
            shifted + static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(m))) - 1;
    }
    return out;
}

// log2 of the bound 2^c n^2 (r <= 2^c) that the product of the primes must reach for polynomials
// of r coefficients modulo an n whose n - 1 has `bits` bits.
constexpr unsigned bound_log2(unsigned bits, std::size_t r) {
    return static_cast<unsigned>(std::bit_width(r - 1)) + 2 * bits;
}
constexpr unsigned bound_log2(std::uint64_t n, std::size_t r) {
    return bound_log2(static_cast<unsigned>(std::bit_width(n - 1)), r);
}

// The fewest of the primes (the products' bounds `logs`) whose product covers the bound for n - 1
// of `bits` bits and r, `least` at least; all of them when none do.
template <std::size_t size>
constexpr unsigned primes_needed(const std::array<unsigned, size>& logs, unsigned least,
                                 unsigned bits, std::size_t r) {
    unsigned k = 1;
    while (k < size && logs[k] < bound_log2(bits, r)) ++k;
    return std::max(least, k);
}

// The largest bits for which all the primes cover the bound at r.
template <std::size_t size>
constexpr unsigned bits_covered(const std::array<unsigned, size>& logs, std::size_t r) {
    const auto c = static_cast<unsigned>(std::bit_width(r - 1));
    return (logs[size - 1] - c) / 2;
}

// Whether every product P of the first k <= count primes, kept to 64 significant bits (rounding
// down, as in product_log2_floors: m, of bit width top), passes holds(m, top).
template <std::size_t size, class Word, class Holds>
constexpr bool every_product(const std::array<Word, size>& primes, std::size_t count,
                             const Holds& holds) {
    modular::u128 m = 1;
    for (std::size_t i = 0; i < count; ++i) {
        m *= primes[i];
        m >>= std::bit_width(static_cast<std::uint64_t>(m >> 64));
        if (!holds(m, static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(m)))))
            return false;
    }
    return true;
}

// Whether the product P of the first k primes is at least 1.5 2^product_bits[k] for every k: so
// that a value below 2^product_bits[k] is below 2P / 3, the room the explicit Chinese remainder
// theorem of the 52-bit lanes needs (Places52, tables.hpp): its two leading bits set.
template <std::size_t size, class Word>
constexpr bool products_leave_room(const std::array<Word, size>& primes) {
    return every_product(primes, size, [](modular::u128 m, unsigned top) {
        return top >= 2 && ((m >> (top - 2)) & 3) == 3;
    });
}

// Whether the product P of the first k primes exceeds 2^product_bits[k] (1 + 2^-27) for every
// k <= count: so that a value below 2^product_bits[k] is below P (1 - 2^-28), the room the
// fixed-point quotient of the 30-bit lanes' explicit Chinese remainder theorem needs
// (kernel30-inl.hpp): one of the 27 bits after the leading one set.
template <std::size_t size, class Word>
constexpr bool products_clear_floor(const std::array<Word, size>& primes, std::size_t count) {
    return every_product(primes, count, [](modular::u128 m, unsigned top) {
        return top >= 29 && m - (modular::u128{1} << (top - 1)) >= (modular::u128{1} << (top - 28));
    });
}

// The family's primes are distinct primes, 1 mod 2^max_log and below 2^F::prime_bits; F::count
// covers the bound for the largest n of every bit length at the largest r (count grows with both)
// up to what all the primes cover, and for n < 2^64 within the base set.
template <class F>
constexpr bool family_fits() {
    for (std::size_t i = 0; i < F::max_count; ++i) {
        const std::uint64_t p = F::primes[i];
        if (!modular::is_prime(p) || p % (std::uint64_t{1} << max_log) != 1 ||
            p >= (std::uint64_t{1} << F::prime_bits) || (i > 0 && p >= F::primes[i - 1]))
            return false;
    }
    const unsigned most = bits_covered(F::product_bits, max_r);
    for (unsigned bits = 1; bits <= most; ++bits) {
        const unsigned k = F::count_bits(bits, max_r);
        if (k > F::max_count || F::product_bits[k] < bound_log2(bits, max_r)) return false;
        if (bits <= 64 && k > F::base_count) return false;
    }
    return F::prime_bits + 2 <= F::shoup_bits;  // lazy values below 4p fit the products' width
}

}  // namespace detail

// 30-bit primes in 32-bit words: Shoup products and Montgomery's R of 2^32.
struct Primes30 {
    using word = std::uint32_t;
    static constexpr unsigned prime_bits = 30, shoup_bits = 32, r_bits = 32;
    static constexpr unsigned max_count = 22, base_count = 5;
    static constexpr std::array<word, max_count> primes = {
        998244353, 985661441, 943718401, 935329793, 918552577, 897581057, 880803841, 754974721,
        683671553, 666894337, 645922817, 595591169, 469762049, 415236097, 377487361, 230686721,
        167772161, 163577857, 155189249, 138412033, 113246209, 104857601};
    // product_bits[k]: a lower bound on log2 of the product of the first k primes
    static constexpr auto product_bits = detail::product_log2_floors(primes);
    // Moduli below this lift in the vector lanes (and only they take 32-bit operands).
    static constexpr std::uint64_t lane_limit = std::uint64_t{1} << 31;

    // The fewest primes that cover the bound for polynomials of up to r coefficients, three at
    // least: the lane lift works with three.
    static constexpr unsigned count_bits(unsigned bits, std::size_t r) {
        return detail::primes_needed(product_bits, 3, bits, r);
    }
    static constexpr unsigned count(std::uint64_t n, std::size_t r) {
        return count_bits(static_cast<unsigned>(std::bit_width(n - 1)), r);
    }
};
static_assert(detail::family_fits<Primes30>(), "Primes30: primes and counts");
static_assert(Primes30::count((std::uint64_t{1} << 35) - 1, std::size_t{1} << 19) == 3,
              "three primes below 2^35 for r up to 2^19");
static_assert(Primes30::count((std::uint64_t{1} << 50) - 1, std::size_t{1} << 19) == 4,
              "four below 2^50");
static_assert(detail::products_clear_floor(Primes30::primes, Primes30::max_count),
              "Primes30: room for the explicit Chinese remainder theorem in 64-bit lanes");

// 50-bit primes in 64-bit lanes for the 52-bit IFMA products: Shoup products and Montgomery's R of
// 2^52.
struct Primes50 {
    using word = std::uint64_t;
    static constexpr unsigned prime_bits = 50, shoup_bits = 52, r_bits = 52;
    static constexpr unsigned max_count = 13, base_count = 3;
    static constexpr std::array<word, max_count> primes = {
        1125899831345153, 1125899818762241, 1125899726487553, 1125899692933121, 1125899630018561,
        1125899541938177, 1125899479023617, 1125899462246401, 1125899437080577, 1125899416109057,
        1125899378360321, 1125899302862849, 1125899286085633};
    static constexpr auto product_bits = detail::product_log2_floors(primes);
    // Moduli below this lift in the vector lanes with 52-bit Shoup products.
    static constexpr std::uint64_t lane_limit = std::uint64_t{1} << 50;

    // The fewest primes that cover the bound, two at least: the lane lift works with two or three.
    static constexpr unsigned count_bits(unsigned bits, std::size_t r) {
        return detail::primes_needed(product_bits, 2, bits, r);
    }
    static constexpr unsigned count(std::uint64_t n, std::size_t r) {
        return count_bits(static_cast<unsigned>(std::bit_width(n - 1)), r);
    }
};
static_assert(detail::family_fits<Primes50>(), "Primes50: primes and counts");
static_assert(Primes50::count((std::uint64_t{1} << 40) - 1, std::size_t{1} << 19) == 2,
              "two primes below 2^40 for r up to 2^19");
static_assert(detail::products_leave_room(Primes50::primes),
              "Primes50: room for the explicit Chinese remainder theorem");

// The largest bit length of n for which squares of polynomials of r coefficients are exact in
// every kernel family (enough primes); 1 <= r <= max_r.
constexpr unsigned max_bits(std::size_t r) {
    return std::min(detail::bits_covered(Primes30::product_bits, r),
                    detail::bits_covered(Primes50::product_bits, r));
}
static_assert(max_bits(max_r) >= 256, "n of 256 bits at the largest r");

}  // namespace transform
