// The transform primes of the 32-bit kernels and how many of them a modulus needs.
//
// A coefficient of the square of a polynomial with at most r < 2^19 coefficients below n, folded by
// x^r - 1, is a sum of at most r products below n^2: below 2^19 n^2. The square is computed
// modulo enough primes that their product exceeds that bound, so the Chinese remainder theorem
// gives every coefficient exactly: three primes for n < 2^35 (all n of the console), five for any n
// below 2^64. The primes are k 2^20 + 1 (transforms of up to 2^20 points) below 2^30, so that
// values kept lazily below 4p fit 32 bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "modular.hpp"

namespace transform {

inline constexpr unsigned max_log = 20;  // largest transform: 2^20 points
inline constexpr std::size_t max_r = std::size_t{1} << (max_log - 1);
inline constexpr unsigned max_primes = 5;
inline constexpr std::array<std::uint32_t, max_primes> primes = {1053818881, 1051721729, 1045430273,
                                                                 1012924417, 1007681537};

// A lower bound on log2 of the product of the first k primes (the product kept to 64 significant
// bits, rounding down).
constexpr unsigned product_log2_floor(unsigned k) {
    modular::u128 m = 1;
    unsigned shifted = 0;
    for (unsigned i = 0; i < k; ++i) {
        m *= primes[i];
        for (; (m >> 64) != 0; m >>= 1) ++shifted;
    }
    return shifted + static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(m))) - 1;
}

// How many primes make every folded coefficient exact for this modulus: r (n - 1)^2 < 2^(19 + 2b)
// with b the bit width of n - 1.
constexpr unsigned prime_count(std::uint64_t n) {
    const unsigned bound_log2 = (max_log - 1) + 2 * static_cast<unsigned>(std::bit_width(n - 1));
    unsigned k = 1;
    while (product_log2_floor(k) < bound_log2) ++k;
    return k;
}

namespace detail {
constexpr bool primes_fit() {
    for (const std::uint32_t p : primes)
        if (!modular::is_prime(p) || p % (std::uint32_t{1} << max_log) != 1 ||
            p >= (std::uint32_t{1} << 30))
            return false;
    return true;
}
}  // namespace detail
static_assert(detail::primes_fit(), "each prime is prime, 1 mod 2^20 and below 2^30");
static_assert(prime_count((std::uint64_t{1} << 35) - 1) == 3, "three primes below 2^35");
static_assert(product_log2_floor(max_primes) >= (max_log - 1) + 128, "five primes for any n");

}  // namespace transform
