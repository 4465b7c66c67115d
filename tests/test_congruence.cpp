// The fast ring against the direct method, the congruence stage on the largest inputs, and how the
// search of the values of a ends: by a stop, and by what a worker throws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "console.hpp"
#include "polynomial.hpp"
#include "ring.hpp"

using namespace aks::core;

namespace {

// The ring's r coefficients as a normalised polynomial, to set beside the direct method's result.
std::vector<std::int64_t> trimmed(const std::vector<std::uint64_t>& p) {
    std::vector<std::int64_t> c(p.begin(), p.end());
    while (c.size() > 1 && c.back() == 0) c.pop_back();
    return c;
}

std::vector<std::int64_t> coefs(const polynomial& p) {
    return {p.coef.get(), p.coef.get() + p.deg + 1};
}

__extension__ typedef unsigned __int128 u128;

// (x - a)^n mod (x^r - 1, n) by schoolbook square-and-multiply in 128-bit arithmetic: slow, but
// independent of the transform, for moduli the direct method cannot take.
std::vector<std::uint64_t> reference_power(std::uint64_t n, std::size_t r, std::uint64_t a) {
    auto mul = [&](const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y) {
        std::vector<u128> sum(r, 0);
        std::vector<std::uint64_t> z(r);
        for (std::size_t i = 0; i < r; ++i)
            for (std::size_t j = 0; j < r; ++j)
                sum[(i + j) % r] = (sum[(i + j) % r] + u128{x[i]} * y[j] % n) % n;
        for (std::size_t i = 0; i < r; ++i) z[i] = static_cast<std::uint64_t>(sum[i]);
        return z;
    };
    std::vector<std::uint64_t> result(r, 0), linear(r, 0);
    result[0] = 1;
    linear[0] = (n - a % n) % n;
    linear[1 % r] = (linear[1 % r] + 1) % n;
    for (int bit = 63; bit >= 0; --bit) {
        result = mul(result, result);
        if ((n >> bit) & 1) result = mul(result, linear);
    }
    return result;
}

}  // namespace

TEST(Ring, PowerOfWideModuliEqualsTheReference) {
    // Through 2^31, 2^32, 2^40 (two 50-bit primes), 2^50 (the lanes' Shoup lift), 2^52 (a second
    // 52-bit digit), 2^63 and 2^64, primes, composites and an even n, and a beyond n, on every
    // kernel: each takes the step by (x - a) in its own way (a pass of its own, or in the lift on
    // residues or digits, in lanes or per coefficient).
    for (std::uint64_t n :
         {2147483659ull, 4294967291ull, 4294967297ull, 1099511627689ull, 1125899906842597ull,
          1125899906842625ull, 4503599627370497ull, 9223372036854775783ull, 9223372036854775810ull,
          18446744073709551557ull, 18446744073709551615ull}) {
        for (std::uint32_t degree : {1u, 7u, 61u}) {
            for (std::uint64_t a : {std::uint64_t{2}, n - 1, n / 3 * 2 + 5}) {
                const std::vector<std::uint64_t> expected = reference_power(n, degree, a);
                for (const transform::Kernel k : transform::all_kernels) {
                    if (!transform::kernel_supported(k)) continue;
                    ring::PowerRing ring(n, degree, k);
                    ASSERT_EQ(ring.power_of_linear(a), expected)
                        << "n=" << n << " r=" << degree << " a=" << a << " "
                        << transform::kernel_name(k);
                }
            }
        }
    }
}

TEST(Ring, BinomialStartEqualsTheReference) {
    // Past 64 coefficients, where the start adds its terms a block at a time, for 32-bit and
    // 64-bit words: primes, a composite without factors up to k (the start runs), composites with
    // 149 among 1..k (no inverse: plain square-and-multiply), and a = 0, a beyond n.
    for (std::uint64_t n : {2147483647ull, 2146654199ull, 2086000149ull, 2305843009213693951ull,
                            18446744073709551557ull, 14900000000000000149ull}) {
        for (std::uint32_t degree : {67u, 131u}) {
            for (std::uint64_t a : {std::uint64_t{0}, std::uint64_t{3}, n - 2, n + 5}) {
                ring::PowerRing ring(n, degree);
                ASSERT_EQ(ring.power_of_linear(a), reference_power(n, degree, a))
                    << "n=" << n << " r=" << degree << " a=" << a;
            }
        }
    }
}

TEST(Ring, PowerEqualsTheDirectMethod) {
    // Every n up to 400 with r = 1, r = n, r above n and, for the composite n, powers far from
    // x^n - a; a beyond n checks that a is taken mod n.
    for (std::int32_t n = 2; n <= 400; ++n) {
        for (std::int32_t degree : {1, 7, n}) {
            ring::PowerRing ring(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(degree));
            for (std::int32_t a : {2, n + 3}) {
                ASSERT_EQ(trimmed(ring.power_of_linear(static_cast<std::uint32_t>(a))),
                          coefs(literal_power(n, degree, a)))
                    << "n=" << n << " r=" << degree << " a=" << a;
            }
        }
    }
}

TEST(Ring, FirstFailingAMatchesTheDirectMethod) {
    // For the primes every a passes; for composites with a forced small r the first failure must be
    // the first a whose direct congruence fails, whichever worker finds it.
    for (std::int32_t n = 5; n <= 400; ++n) {
        const std::int32_t degree = isprime(n) ? n : 5 + n % 7;
        const auto bound = static_cast<std::uint32_t>(n % 40 + 1);
        std::uint32_t expected = 0;
        for (std::uint32_t a = 1; a <= bound && expected == 0; ++a) {
            if (!literal_congruence_holds(n, degree, static_cast<std::int32_t>(a))) expected = a;
        }
        // More workers than CPUs take turns for them.
        for (unsigned threads : {1u, 3u, 64u}) {
            EXPECT_EQ(first_failing_a(static_cast<std::uint32_t>(n),
                                      static_cast<std::uint32_t>(degree), bound, threads),
                      expected)
                << "n=" << n << " r=" << degree << " threads=" << threads;
        }
    }
    EXPECT_EQ(first_failing_a(91, 5, 10, 1), 1u);
}

TEST(Ring, LargestInputs) {
    // At the largest prime (x - a)^n = x^(n mod r) - a; the product of two primes near 2^15.5 fails
    // at once with the same r.
    ring::PowerRing prime(2147483647, 61547);
    for (std::uint32_t a : {1u, 2u, 15381u}) EXPECT_TRUE(prime.congruence_holds(a)) << a;
    ring::PowerRing composite(2146654199, 61547);
    EXPECT_FALSE(composite.congruence_holds(1));
}

TEST(Ring, SixtyFourBitPrimesPassAndProductsOfTwoLargePrimesFail) {
    // With a forced r: a prime passes for every a; a product of two primes above r fails at once.
    const struct {
        std::uint64_t n;
        std::uint32_t degree;
        std::uint32_t first_failure;
    } cases[] = {
        {2305843009213693951u, 1009, 0},  // 2^61 - 1
        {18446744073709551557u, 401, 0},  // the largest prime below 2^64
        {18446743979220271189u, 401, 1},  // 4294967291 * 4294967279
        {1152921515344265237u, 1009, 1},  // 1073741827 * 1073741831
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_failing_a(c.n, c.degree, 3, 2), c.first_failure) << c.n;
}

TEST(Ring, AnRTooLargeForTheTransformIsRefused) {
    EXPECT_THROW(first_failing_a(2305843009213693951u, transform::max_r + 1, 10, 2),
                 std::invalid_argument);
}

TEST(Ring, ProgressEndsWithDoneEqualToTotal) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    EXPECT_EQ(first_failing_a(97, 97, 130, 2,
                              [&](std::uint32_t d, std::uint32_t t) { calls.emplace_back(d, t); }),
              0u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(130u, 130u));
}

TEST(Search, WhatAWorkerThrowsReachesTheCallerAfterEveryWorkerLeft) {
    // As an allocation that fails in one worker while the others are busy.
    const SearchHooks hooks{{},
                            [](std::uint32_t a, bool) {
                                if (a == 3) throw std::bad_alloc();
                            },
                            nullptr};
    EXPECT_THROW(search_congruences(1000003, 25583, 6375, 4, {}, hooks), std::bad_alloc);
}

TEST(Search, AStopLeavesTheValuesInProgressAndIsToldOnce) {
    // One value of this 64-bit prime is some sixty squarings of a second or more in all: the stop,
    // set well before any can finish, must be seen between squarings, not after the values.
    std::atomic<bool> stop{false};
    std::atomic<int> checked{0}, told{0};
    const SearchHooks hooks{{}, [&](std::uint32_t, bool) { ++checked; }, &stop, [&] { ++told; }};
    std::jthread signal([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.store(true);
    });
    const SearchResult result =
        search_congruences(18446744073709551557u, 262643, 65598, 4, {}, hooks);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(checked.load(), 0);
    EXPECT_EQ(told.load(), 1);
}
