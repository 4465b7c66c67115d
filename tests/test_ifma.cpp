// Checks the IFMA squarer against a direct 128-bit evaluation of a^2 mod (x^r - 1, n): every
// coefficient of short squares, sampled ones of long squares, across the moduli where the number
// of primes, the lift and the input reduction change, on both overloads, with and without the
// output overwriting the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transform/ifma.hpp"

namespace {

using transform::ifma::Squarer;
using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

// Coefficient k of a^2 mod (x^r - 1), mod n: the pairs i + j = k and i + j = k + r. Each product is
// reduced below n, so the sum of at most 2^20 of them stays below 2^84.
template <class T>
u64 coefficient(const std::vector<T>& a, std::size_t r, u64 n, std::size_t k) {
    u128 sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // j wraps past a.size() when i exceeds k (or k + r)
        for (std::size_t j : {k - i, k + r - i})
            if (j < a.size()) sum += u128{a[i]} * a[j] % n;
    }
    return static_cast<u64>(sum % n);
}

enum class Fill { random, max };

struct Case {
    u64 n;
    std::size_t len, r;
    Fill fill;
    std::size_t samples;  // coefficients compared; 0 = all
    bool alias;           // out is the input array
};

// Squares one operand and compares the result with the direct evaluation.
template <class T>
void check(const Case& c, std::mt19937_64& rng) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " len=" + std::to_string(c.len) +
                 " r=" + std::to_string(c.r) + (c.fill == Fill::max ? " all n-1" : " random") +
                 (c.alias ? " in place" : "") + " " + std::to_string(8 * sizeof(T)) + "-bit");
    std::vector<T> a(c.len, static_cast<T>(c.n - 1));
    if (c.fill == Fill::random)
        for (T& x : a) x = static_cast<T>(rng() % c.n);
    const std::size_t count = std::min(2 * c.len - 1, c.r);
    constexpr T sentinel = 12345;
    std::vector<T> out(std::max(count, c.len) + 1, sentinel);
    if (c.alias) std::copy(a.begin(), a.end(), out.begin());
    out[count] = sentinel;
    Squarer sq(c.n);
    ASSERT_EQ(sq.square(c.alias ? out.data() : a.data(), c.len, c.r, out.data()), count);
    EXPECT_EQ(out[count], sentinel) << "wrote past the result";
    const std::size_t folded = 2 * c.len - 1 > c.r ? 2 * c.len - 1 - c.r : 0;
    // the ends of the range and of the folded part are where the vector tails start and stop
    const std::size_t edges[] = {0, 1, count - 1, count - 2, folded - 1, folded};
    const std::size_t samples = c.samples == 0 ? count : c.samples;
    for (std::size_t s = 0; s < samples; ++s) {
        const std::size_t k = c.samples == 0 ? s : s < std::size(edges) ? edges[s] : rng() % count;
        if (k >= count) continue;
        ASSERT_EQ(u64{out[k]}, coefficient(a, c.r, c.n, k)) << "coefficient " << k;
    }
}

// Runs a case on the 64-bit overload and, for n < 2^32, on the 32-bit one.
void check_both(const Case& c, std::mt19937_64& rng) {
    check<std::uint64_t>(c, rng);
    if (c.n <= 0xFFFFFFFF) check<std::uint32_t>(c, rng);
}

// Near the powers of two where the number of primes (2^40), the lift (2^50) and the input
// reduction (2^51) change, the ends of the 32- and 64-bit ranges, and small moduli.
const u64 moduli[] = {2147483647,
                      4294967291,
                      (u64{1} << 40) - 1,
                      u64{1} << 40,
                      (u64{1} << 50) - 1,
                      u64{1} << 50,
                      (u64{1} << 52) - 1,
                      9223372036854775783u,
                      18446744073709551557u,
                      2,
                      3,
                      97,
                      65536};

TEST(IfmaSquarer, ShortSquaresMatchDirectEvaluation) {
    if (!transform::ifma::supported()) GTEST_SKIP() << "no AVX-512 IFMA";
    std::mt19937_64 rng(1);
    for (u64 n : moduli)
        for (std::size_t len = 1; len <= 70; len += (len < 20 ? 1 : 7))
            // r from len up to past 2 len - 1, through the powers of two around it
            for (std::size_t r :
                 {len, len + 1, 2 * len - 2, 2 * len - 1, 2 * len, 3 * len, std::size_t{64}})
                if (r >= len)
                    for (Fill fill : {Fill::random, Fill::max})
                        for (bool alias : {false, true})
                            check_both({n, len, r, fill, 0, alias}, rng);
}

TEST(IfmaSquarer, LongSquaresMatchDirectEvaluation) {
    if (!transform::ifma::supported()) GTEST_SKIP() << "no AVX-512 IFMA";
    std::mt19937_64 rng(2);
    // 2 len - 1 just below, at and above powers of two and r, through the transform sizes where
    // the cache blocking changes (2^12: two L1 blocks, 2^16: two L2 blocks, 2^17 and up: whole-
    // buffer passes first), up to the largest.
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {128, 255},     {129, 257},     {1000, 1999},     {1024, 2047},      {1025, 2049},
        {2048, 4095},   {2049, 4099},   {4097, 8193},     {32768, 65535},    {32769, 40000},
        {61547, 61547}, {65537, 65537}, {238727, 238727}, {1 << 19, 1 << 19}};
    int i = 0;
    for (auto [len, r] : sizes)
        for (u64 n : {u64{2147483647}, (u64{1} << 40) - 1, 18446744073709551557u, u64{97}}) {
            const Fill fill = i % 3 == 0 ? Fill::max : Fill::random;
            check_both({n, len, r, fill, len > 100000 ? 8u : 24u, i % 2 == 1}, rng);
            ++i;
        }
}

TEST(IfmaSquarer, RejectsModuliOutOfRange) {
    if (!transform::ifma::supported()) GTEST_SKIP() << "no AVX-512 IFMA";
    EXPECT_THROW(Squarer(0), std::invalid_argument);
    EXPECT_THROW(Squarer(1), std::invalid_argument);
    Squarer sq(u64{1} << 32);
    std::uint32_t a[2] = {1, 1};
    EXPECT_THROW(sq.square(a, 1, 1, a), std::invalid_argument);
}

}  // namespace
