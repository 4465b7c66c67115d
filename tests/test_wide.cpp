// Moduli of several limbs, against GMP: the congruence ring's whole result polynomial against
// schoolbook square-and-multiply in big integers, in every kernel and on both sides of every
// change in the number of primes; the congruence on a known prime and a known composite; and the
// squarer's wide squares at the transform sizes and the lengths where the plans wrap around,
// checked by evaluation at random points modulo a prime (a wrong square of degree below 2 len
// agrees with the true one at no more than 2 len points out of n), and so are its squares times
// (x - a) where it takes them.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory.hpp"
#include "modular.hpp"
#include "ring.hpp"
#include "transform/choice.hpp"
#include "transform/crt_squarer.hpp"
#include "transform/plan.hpp"
#include "transform/primes.hpp"
#include "transform/registry.hpp"
#include "transform/squarer.hpp"
#include "transform/tables.hpp"

namespace {

using u64 = std::uint64_t;
using transform::Kernel;

std::vector<u64> to_limbs(const mpz_class& x) {
    std::vector<u64> out((mpz_sizeinbase(x.get_mpz_t(), 2) + 63) / 64);
    std::size_t count = 0;
    mpz_export(out.data(), &count, -1, sizeof(u64), 0, 0, x.get_mpz_t());
    out.resize(count);
    return out;
}

mpz_class from_limbs(const u64* limbs, std::size_t count) {
    mpz_class x;
    mpz_import(x.get_mpz_t(), count, -1, sizeof(u64), 0, 0, limbs);
    return x;
}

mpz_class power_of_two(unsigned k) {
    mpz_class x = 1;
    x <<= k;
    return x;
}

// (x - a)^n mod (x^r - 1, n) by schoolbook square-and-multiply.
std::vector<mpz_class> reference_power(const mpz_class& n, std::size_t r, u64 a) {
    auto mul = [&](const std::vector<mpz_class>& x, const std::vector<mpz_class>& y) {
        std::vector<mpz_class> z(r, 0);
        for (std::size_t i = 0; i < r; ++i)
            for (std::size_t j = 0; j < r; ++j) z[(i + j) % r] += x[i] * y[j];
        for (mpz_class& c : z) c %= n;
        return z;
    };
    std::vector<mpz_class> result(r, 0), linear(r, 0);
    result[0] = 1;
    mpz_class minus_a = mpz_class(static_cast<unsigned long>(a));
    minus_a = (n - minus_a % n) % n;
    linear[0] = minus_a;
    linear[1 % r] = (linear[1 % r] + 1) % n;
    for (std::size_t bit = mpz_sizeinbase(n.get_mpz_t(), 2); bit-- > 0;) {
        result = mul(result, result);
        if (mpz_tstbit(n.get_mpz_t(), bit)) result = mul(result, linear);
    }
    return result;
}

std::vector<Kernel> kernels_here() {
    std::vector<Kernel> out;
    for (const Kernel k : transform::all_kernels)
        if (transform::kernel_supported(k)) out.push_back(k);
    return out;
}

// n of every bit length where a family's prime count at r changes, on both sides of it: 2^(b-1)
// (n - 1 of b - 1 bits, the fewer primes) and 2^b - 1 (the largest n on the more).
std::vector<mpz_class> threshold_moduli(std::size_t r) {
    std::vector<mpz_class> out;
    for (unsigned b = 66; b <= transform::max_bits(r); ++b) {
        if (transform::Primes30::count_bits(b, r) != transform::Primes30::count_bits(b - 1, r) ||
            transform::Primes50::count_bits(b, r) != transform::Primes50::count_bits(b - 1, r)) {
            out.push_back(power_of_two(b - 1));
            out.push_back(power_of_two(b) - 1);
        }
    }
    return out;
}

void expect_ring_matches(const mpz_class& n, std::uint32_t r, u64 a, Kernel k) {
    const std::vector<u64> limbs = to_limbs(n);
    ring::PowerRing ring(limbs, r, k);
    const std::vector<u64> got = ring.power_of_linear(a);
    const std::vector<mpz_class> want = reference_power(n, r, a);
    ASSERT_EQ(got.size(), r * limbs.size());
    for (std::uint32_t i = 0; i < r; ++i)
        ASSERT_EQ(from_limbs(got.data() + i * limbs.size(), limbs.size()), want[i])
            << "n = " << n << ", r = " << r << ", a = " << a << ", kernel "
            << transform::kernel_name(k) << ", coefficient " << i;
}

}  // namespace

TEST(WideRing, PowerEqualsTheReferenceAtEveryPrimeCountThreshold) {
    constexpr std::uint32_t r = 7;
    const std::vector<mpz_class> moduli = threshold_moduli(r);
    ASSERT_GE(moduli.size(), 20u);
    for (const Kernel k : kernels_here())
        for (const mpz_class& n : moduli) expect_ring_matches(n, r, 3, k);
}

TEST(WideRing, PowerEqualsTheReferenceForAssortedModuli) {
    std::mt19937_64 random(7);
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(11);
    std::vector<mpz_class> moduli = {
        power_of_two(64),      power_of_two(64) + 1,   power_of_two(89) - 1, power_of_two(127) - 1,
        power_of_two(128) + 1, power_of_two(255) - 19, power_of_two(256) - 1};
    for (const unsigned bits : {65u, 100u, 130u, 192u, 256u}) {
        const mpz_class x = gmp.get_z_bits(bits) | power_of_two(bits - 1);
        moduli.push_back(x);  // random, even or odd
        mpz_class p;
        mpz_nextprime(p.get_mpz_t(), x.get_mpz_t());
        if (mpz_sizeinbase(p.get_mpz_t(), 2) == bits) moduli.push_back(p);
    }
    // a small, a just below the split of the step's product, and a near 2^64.
    const u64 values[] = {1, (u64{1} << 55) - 1, 0xFFFFFFFFFFFFFFC5};
    for (const Kernel k : kernels_here())
        for (std::size_t i = 0; i < moduli.size(); ++i)
            for (const std::uint32_t r : {1u, 2u, 13u, 31u})
                expect_ring_matches(moduli[i], r, values[(i + r) % 3], k);
}

TEST(WideRing, CongruenceHoldsForAPrimeAndFailsForAComposite) {
    const std::vector<u64> mersenne89 = to_limbs(power_of_two(89) - 1);
    const mpz_class composite =
        mpz_class("18446744073709551557") * mpz_class("18446744073709551533");
    const std::vector<u64> product = to_limbs(composite);
    for (const Kernel k : kernels_here()) {
        ring::PowerRing prime(mersenne89, 41, k);
        for (const u64 a : {1, 2, 5, 1000}) EXPECT_TRUE(prime.congruence_holds(a)) << a;
        ring::PowerRing not_prime(product, 41, k);
        EXPECT_FALSE(not_prime.congruence_holds(1));
        EXPECT_FALSE(not_prime.congruence_holds(2));
    }
}

TEST(WideRing, GivesUpBeforeASquareWhenAsked) {
    ring::PowerRing ring(to_limbs(power_of_two(89) - 1), 41);
    int asked = 0;
    EXPECT_EQ(ring.congruence_holds(2, [&] { return ++asked == 5; }), std::nullopt);
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(ring.congruence_holds(2, [] { return false; }), std::optional<bool>(true));
}

TEST(WideRing, ModuliBeyondThePrimesAndShortRTakeKroneckerSquares) {
    constexpr std::uint32_t r = 1 << 21;
    const unsigned most = transform::max_bits(r);
    EXPECT_GE(most, 256u);
    // Beyond the primes' own lift, their squares joined by the Chinese remainder theorem; beyond
    // those, Kronecker's.
    EXPECT_FALSE(ring::kronecker_for(to_limbs(power_of_two(most) - 1), r));
    EXPECT_FALSE(ring::kronecker_for(to_limbs(power_of_two(most)), r));
    EXPECT_FALSE(ring::kronecker_for(to_limbs(power_of_two(transform::crt_max_bits) - 1), r));
    EXPECT_TRUE(ring::kronecker_for(to_limbs(power_of_two(transform::crt_max_bits)), r));
    const std::vector<u64> beyond_lift = to_limbs(power_of_two(521) - 1);
    EXPECT_TRUE(ring::kronecker_for(beyond_lift, 5));
    EXPECT_FALSE(ring::kronecker_for(beyond_lift, 5, transform::best_kernel()));
    EXPECT_FALSE(ring::kronecker_for(beyond_lift, 17));
    // Within the primes, below the measured crossover, unless a kernel is asked for.
    const std::vector<u64> within = to_limbs(power_of_two(305) - 1);
    EXPECT_TRUE(ring::kronecker_for(within, 23));
    EXPECT_FALSE(ring::kronecker_for(within, 23, transform::best_kernel()));
    EXPECT_FALSE(ring::kronecker_for(within, 29));
    // Built at a short r, where the ring is small.
    const unsigned short_most = transform::max_bits(7);
    ring::PowerRing beyond(to_limbs(power_of_two(short_most) + 1), 7);
    EXPECT_EQ(beyond.power_of_linear(0).size(), 7 * ((short_most + 64) / 64));
    const std::vector<u64> leading_zero = {5, 0};
    EXPECT_THROW(ring::PowerRing(leading_zero, 7), std::invalid_argument);
    EXPECT_THROW(transform::Squarer(std::span<const u64>(leading_zero)), std::invalid_argument);
}

// A random prime n of `bits` bits, a random polynomial of len coefficients below n, its square
// folded by x^r - 1 from the squarer, checked at random points t: with r >= 2 len nothing folds,
// not even after the step by (x - a), and any t serves; otherwise n = 1 mod r, and t is an r-th
// root of unity mod n, where x^r - 1 vanishes.
void expect_square_holds(unsigned bits, std::size_t len, std::size_t r, Kernel k,
                         gmp_randclass& gmp, u64 step = 3) {
    mpz_class n;
    const bool folds = r < 2 * len;
    if (!folds) {
        const mpz_class x = gmp.get_z_bits(bits) | power_of_two(bits - 1);
        mpz_nextprime(n.get_mpz_t(), x.get_mpz_t());
    } else {
        // n = m r + 1 prime, from a random m of the right size
        mpz_class m =
            (gmp.get_z_bits(bits) | power_of_two(bits - 1)) / static_cast<unsigned long>(r);
        for (;; ++m) {
            n = m * static_cast<unsigned long>(r) + 1;
            if (mpz_probab_prime_p(n.get_mpz_t(), 25) != 0) break;
        }
    }
    const std::vector<u64> limbs = to_limbs(n);
    const std::size_t L = limbs.size();
    std::vector<mpz_class> a(len);
    std::vector<u64> words(len * L, 0);
    for (std::size_t i = 0; i < len; ++i) {
        a[i] = gmp.get_z_range(n);
        if (i + 1 == len && len > 2) a[i] = n - 1;  // the largest coefficient somewhere
        const std::vector<u64> c = to_limbs(a[i]);
        std::copy(c.begin(), c.end(), words.begin() + static_cast<std::ptrdiff_t>(i * L));
    }
    transform::Squarer squarer(limbs, k, 0, r);
    std::vector<u64> out(std::min(2 * len - 1, r) * L);
    const std::size_t count = squarer.square(words.data(), len, r, out.data());
    ASSERT_EQ(count, std::min(2 * len - 1, r));
    // The square times (x - step) where the squarer takes it, on the same operand.
    const bool fused = squarer.fuses_linear(step, r);
    std::vector<u64> times(std::min(2 * len, r) * L);
    if (fused) {
        ASSERT_EQ(squarer.square_times_linear(words.data(), len, r, times.data(), step),
                  std::min(2 * len, r));
    }
    for (int trial = 0; trial < 3; ++trial) {
        mpz_class t = gmp.get_z_range(n);
        if (folds) {
            mpz_class e = (n - 1) / static_cast<unsigned long>(r);
            mpz_powm(t.get_mpz_t(), t.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
        }
        mpz_class left = 0, right = 0;
        for (std::size_t i = len; i-- > 0;) left = (left * t + a[i]) % n;
        left = left * left % n;
        for (std::size_t i = count; i-- > 0;) {
            const mpz_class c = from_limbs(out.data() + i * L, L);
            ASSERT_LT(c, n);
            right = (right * t + c) % n;
        }
        ASSERT_EQ(left, right) << bits << " bits, len " << len << ", r " << r << ", kernel "
                               << transform::kernel_name(k);
        if (!fused) continue;
        mpz_class stepped = 0;
        for (std::size_t i = std::min(2 * len, r); i-- > 0;)
            stepped = (stepped * t + from_limbs(times.data() + i * L, L)) % n;
        mpz_class factor = (t - mpz_class(std::to_string(step))) % n;  // step may exceed n
        if (factor < 0) factor += n;
        ASSERT_EQ(stepped, left * factor % n)
            << "times (x - step), len " << len << ", r " << r << ", " << transform::kernel_name(k);
    }
}

TEST(WideSquarer, SquaresAtTransformSizesAndWrapPoints) {
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(5);
    // Lengths whose linear squares just fit a transform, just pass one, and wrap a few
    // coefficients (2^12 + 5 gives 2^13 + 9: a 2^13-point transform and a square of 9; 2^15 + 5
    // the same round 2^16 points, whose first pass reads the operand itself, the zeros above it
    // not stored: the square times (x - a) after the square finds the first one's values there).
    static_assert(transform::plan_for(4101, 6).levels == 2);
    static_assert(transform::plan_for(32773, 6).levels == 2);
    const std::size_t lengths[] = {1, 2, 33, 64, 65, 512, 513, 4096, 4101, 6000, 32773};
    for (const Kernel k : kernels_here()) {
        for (const std::size_t len : lengths) {
            expect_square_holds(len % 2 == 0 ? 127 : 256, len, 2 * len + 3, k, gmp);
            expect_square_holds(100, len, 2 * len - 1, k, gmp);  // no room for the step's top
            if (len > 2) expect_square_holds(len % 2 == 0 ? 89 : 200, len, len + len / 3, k, gmp);
        }
    }
}

TEST(WideSquarer, LiftsAndStepsAtEveryDigitCount) {
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(9);
    // n on both sides of every change in the count of 52-bit digits (the IFMA lift's radix) and of
    // 64-bit limbs, and of the one-limb lift in the lanes by Shoup products (below 2^50); a step
    // near 2^64 that no prime count has room for, so the lift takes it, with the square short of r
    // and wrapped round.
    const unsigned bits[] = {33,  50,  51,  52,  53,  64,  65,  104, 105, 128, 129, 156,
                             157, 192, 193, 208, 209, 256, 257, 260, 261, 312, 313};
    constexpr u64 big_step = 0xFFFFFFFFFFFFFFC5;
    for (const Kernel k : kernels_here()) {
        for (const unsigned b : bits) {
            // 64-point transforms, the first the IFMA lift takes: a square of 39 values short
            // of r, or folded
            if (b <= transform::max_bits(63)) expect_square_holds(b, 20, 63, k, gmp, big_step);
            expect_square_holds(b, 20, 32, k, gmp, big_step);
            expect_square_holds(b, 20, 32, k, gmp);
        }
    }
}

namespace {

// The ring of Kronecker squares checked modulo primes m with m = 1 mod r that divide n: there x^r
// - 1 splits into x - z for the r roots z = w^k of unity mod m, and a polynomial mod (x^r - 1, m)
// is determined by its values at them, so the power holds mod m when its value at every root is
// (z -+ a)^n. A wrong coefficient below n agrees mod the two primes only by chance (one in about
// 2^120); each is also checked below n.
std::vector<u64> primes_one_mod(std::uint32_t r, unsigned count) {
    std::vector<u64> out;
    for (u64 m = ((u64{1} << 61) / r) * r + 1; out.size() < count; m += r)
        if (mpz_probab_prime_p(mpz_class(std::to_string(m)).get_mpz_t(), 30) != 0) out.push_back(m);
    return out;
}

u64 mul_mod(u64 x, u64 y, u64 m) {
    return static_cast<u64>(modular::u128{x} * y % m);
}

u64 pow_mod(u64 x, const mpz_class& e, u64 m) {
    mpz_class out;
    const mpz_class base(std::to_string(x)), modulus(std::to_string(m));
    mpz_powm(out.get_mpz_t(), base.get_mpz_t(), e.get_mpz_t(), modulus.get_mpz_t());
    return std::stoull(out.get_str());
}

void expect_power_holds_mod(const std::vector<u64>& power, const mpz_class& n, std::uint32_t r,
                            u64 a, bool plus, u64 m) {
    const std::size_t L = to_limbs(n).size();
    std::vector<u64> c(r);
    for (std::uint32_t i = 0; i < r; ++i) {
        const u64* limbs = power.data() + std::size_t{i} * L;
        ASSERT_LT(from_limbs(limbs, L), n) << "coefficient " << i;
        c[i] = mpn_mod_1(limbs, static_cast<mp_size_t>(L), m);
    }
    // A generator's (m - 1) / r-th power has order r: w^(r / q) != 1 for each prime q of r.
    u64 w = 0;
    for (u64 g = 2; w == 0; ++g) {
        const u64 candidate = pow_mod(g, mpz_class(std::to_string((m - 1) / r)), m);
        bool order_r = candidate != 1;
        for (std::uint32_t q = 2; q <= r && order_r; ++q)
            if (r % q == 0 && pow_mod(candidate, mpz_class(r / q), m) == 1) order_r = false;
        if (order_r) w = candidate;
    }
    const u64 shift = plus ? a % m : (m - a % m) % m;  // z -+ a = z + shift
    u64 z = 1;
    for (std::uint32_t k = 0; k < r; ++k, z = mul_mod(z, w, m)) {
        u64 value = 0;
        for (std::uint32_t i = r; i-- > 0;) value = (mul_mod(value, z, m) + c[i]) % m;
        ASSERT_EQ(value, pow_mod((z + shift) % m, n, m))
            << "n of " << mpz_sizeinbase(n.get_mpz_t(), 2) << " bits, r = " << r << ", a = " << a
            << (plus ? ", plus" : ", minus") << ", root " << k;
    }
}

}  // namespace

// n of each size with two primes m = 1 mod r as factors, the rest random; a small and a large a,
// each with either sign; r from 5 (folded from the fourth square on) to 1009 (beyond 400 bits'
// squarings before the element would be r long: never folded).
TEST(KroneckerRing, PowerHoldsModEveryRootOfUnityOfTwoFactors) {
    struct Case {
        unsigned bits;
        std::uint32_t r;
    };
    const Case cases[] = {{400, 5}, {400, 1009}, {1024, 41}, {1024, 101}, {4096, 5}, {4096, 13}};
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(13);
    for (const Case& c : cases) {
        const std::vector<u64> m = primes_one_mod(c.r, 2);
        const mpz_class both = mpz_class(std::to_string(m[0])) * mpz_class(std::to_string(m[1]));
        const mpz_class rest = gmp.get_z_bits(c.bits - 122) | power_of_two(c.bits - 123);
        const mpz_class n = both * rest;
        ASSERT_GE(mpz_sizeinbase(n.get_mpz_t(), 2), c.bits - 1);
        for (const bool plus : {false, true}) {
            // a = 1 with one sign and a near 2^64 with the other, swapped for odd r.
            const u64 a = plus == (c.r % 4 == 1) ? 1 : 0xFFFFFFFFFFFFFFC5;
            ring::KroneckerPower ring(to_limbs(n), c.r, plus);
            const std::vector<u64> power = *ring.of_linear(a);
            for (const u64 prime : m) expect_power_holds_mod(power, n, c.r, a, plus, prime);
        }
    }
}

// Where the transforms also take n (and below 2^64, Power), both rings give the same coefficients.
TEST(KroneckerRing, PowerEqualsTheTransformRings) {
    const std::vector<mpz_class> moduli = {power_of_two(61) - 1, power_of_two(64) + 1,
                                           power_of_two(130) - 5, power_of_two(255) - 19,
                                           power_of_two(305) - 1};
    for (const mpz_class& n : moduli) {
        for (const std::uint32_t r : {5u, 41u, 1009u}) {
            if (mpz_sizeinbase(n.get_mpz_t(), 2) > transform::max_bits(r)) continue;
            const std::vector<u64> limbs = to_limbs(n);
            ring::KroneckerPower kronecker(limbs, r);
            ring::PowerRing transforms =
                limbs.size() == 1 ? ring::PowerRing(limbs[0], r) : ring::PowerRing(limbs, r);
            for (const u64 a : {u64{1}, u64{0xFFFFFFFFFFFFFFC5}})
                ASSERT_EQ(*kronecker.of_linear(a), transforms.power_of_linear(a))
                    << "n = " << n << ", r = " << r << ", a = " << a;
        }
    }
}

// Through PowerRing, beyond the primes' own lift (Kronecker's squares at r = 13, the CRT squares at
// r = 41): Mersenne primes pass with either sign, and the product of two primes of 300 bits fails.
TEST(KroneckerRing, CongruenceHoldsForPrimesAndFailsForAComposite) {
    for (const unsigned p : {521u, 607u}) {
        const std::vector<u64> n = to_limbs(power_of_two(p) - 1);
        ring::PowerRing prime(n, 41), short_r(n, 13);
        for (const u64 a : {1, 2, 1000}) EXPECT_TRUE(prime.congruence_holds(a)) << p << " " << a;
        for (const u64 a : {1, 2}) EXPECT_TRUE(short_r.congruence_holds(a)) << p << " " << a;
        ring::KroneckerPower plus(n, 53, true);
        for (const u64 a : {1, 7}) EXPECT_EQ(plus.congruence_holds(a), true) << p << " " << a;
    }
    mpz_class p, q;
    mpz_nextprime(p.get_mpz_t(), power_of_two(299).get_mpz_t());
    mpz_nextprime(q.get_mpz_t(), mpz_class(power_of_two(300) - power_of_two(200)).get_mpz_t());
    const std::vector<u64> composite = to_limbs(p * q);
    ring::PowerRing not_prime(composite, 41), not_prime_short(composite, 13);
    EXPECT_FALSE(not_prime.congruence_holds(1));
    EXPECT_FALSE(not_prime.congruence_holds(2));
    EXPECT_FALSE(not_prime_short.congruence_holds(1));
    ring::KroneckerPower plus(composite, 41, true);
    EXPECT_EQ(plus.congruence_holds(1), false);
}

TEST(KroneckerRing, GivesUpBeforeASquareWhenAsked) {
    ring::KroneckerPower ring(to_limbs(power_of_two(521) - 1), 41);
    int asked = 0;
    EXPECT_EQ(ring.congruence_holds(2, [&] { return ++asked == 5; }), std::nullopt);
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(ring.congruence_holds(2, [] { return false; }), std::optional<bool>(true));
}

namespace {

// The square of a (len coefficients below n) folded by x^r - 1 and reduced mod n, by one GMP square
// of the coefficients packed into an integer (Kronecker's substitution): slots of whole limbs, 64
// bits more than n^2, hold every coefficient of the linear square.
std::vector<mpz_class> kronecker_square(const std::vector<mpz_class>& a, const mpz_class& n,
                                        std::size_t r) {
    const std::size_t slot = (2 * mpz_sizeinbase(n.get_mpz_t(), 2) + 127) / 64;  // limbs
    std::vector<u64> packed(slot * a.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::vector<u64> c = to_limbs(a[i]);
        std::copy(c.begin(), c.end(), packed.begin() + std::ptrdiff_t(i * slot));
    }
    const mpz_class x = from_limbs(packed.data(), packed.size());
    const mpz_class square = x * x;
    std::vector<u64> limbs = to_limbs(square);
    limbs.resize(slot * (2 * a.size()), 0);
    std::vector<mpz_class> out(std::min(2 * a.size() - 1, r), 0);
    for (std::size_t i = 0; i < 2 * a.size() - 1; ++i)
        out[i % r] += from_limbs(limbs.data() + i * slot, slot);
    for (mpz_class& c : out) c %= n;
    return out;
}

// n of `bits` bits: random with the top bit set, or 2^bits - 1 (its top limb's 64 bits all set
// where bits is a multiple of 64: the quotient's estimate by a divisor of 2^64).
mpz_class wide_modulus(unsigned bits, bool all_ones, gmp_randclass& gmp) {
    return all_ones ? mpz_class(power_of_two(bits) - 1)
                    : mpz_class(gmp.get_z_bits(bits) | power_of_two(bits - 1) | 1);
}

}  // namespace

// Squares beyond the primes' own lift against Kronecker's: n from 400 to 4096 bits, operands of
// random coefficients with the largest, n - 1, among them, and of n - 1 alone (every coefficient
// of the square at its bound), short of r and folded round it.
TEST(CrtSquarer, SquaresEqualKroneckerSquares) {
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(17);
    const unsigned sizes[] = {400, 521, 1024, 2048, 4096};
    for (const unsigned bits : sizes) {
        for (const std::uint32_t r : {41u, 1009u, 5003u}) {
            const mpz_class n = wide_modulus(bits, r == 1009, gmp);
            const std::vector<u64> limbs = to_limbs(n);
            const std::size_t L = limbs.size();
            transform::CrtSquarer squarer(limbs, r);
            for (const std::size_t len : {std::size_t{r / 3 + 1}, std::size_t{r}}) {
                for (const bool largest : {false, true}) {
                    std::vector<mpz_class> a(len);
                    std::vector<u64> words(len * L, 0);
                    for (std::size_t i = 0; i < len; ++i) {
                        a[i] = largest || i == len / 2 ? mpz_class(n - 1) : gmp.get_z_range(n);
                        const std::vector<u64> c = to_limbs(a[i]);
                        std::copy(c.begin(), c.end(), words.begin() + std::ptrdiff_t(i * L));
                    }
                    const std::vector<mpz_class> want = kronecker_square(a, n, r);
                    words.resize(std::max(len, want.size()) * L);
                    ASSERT_EQ(squarer.square(words.data(), len, r, words.data()), want.size());
                    for (std::size_t i = 0; i < want.size(); ++i)
                        ASSERT_EQ(from_limbs(words.data() + i * L, L), want[i])
                            << bits << " bits, r " << r << ", len " << len << ", coefficient " << i;
                }
            }
        }
    }
}

// The count of primes covers twice the bound only if each is above 2^61; the quotient's fixed
// point needs them below 2^62.
TEST(CrtSquarer, PrimesAreDistinctPrimesBetweenTwoTo61And62) {
    const std::span<const u64> primes = transform::crt_primes();
    ASSERT_EQ(primes.size(), transform::crt_max_primes);
    for (std::size_t i = 0; i < primes.size(); ++i) {
        EXPECT_TRUE(modular::is_prime(primes[i])) << primes[i];
        EXPECT_GT(primes[i], u64{1} << 61);
        EXPECT_LT(primes[i], u64{1} << 62);
        if (i > 0) {
            EXPECT_LT(primes[i], primes[i - 1]);
        }
    }
}

// The residue primes' transforms need them 1 mod 2^22 below 2^50, their reduction in the lanes
// within 2^35 of 2^50, and the quotient's fixed point above 2^49; there are enough of them for
// 4096-bit n at the largest r.
TEST(CrtSquarer, ResiduePrimesAreDistinctTransformPrimesJustBelowTwoTo50) {
    const std::span<const u64> primes = transform::residue_primes();
    ASSERT_EQ(primes.size(), transform::residue_max_primes);
    for (std::size_t i = 0; i < primes.size(); ++i) {
        EXPECT_TRUE(modular::is_prime(primes[i])) << primes[i];
        EXPECT_EQ(primes[i] % (u64{1} << transform::max_log), 1u) << primes[i];
        EXPECT_LT(primes[i], u64{1} << 50);
        EXPECT_GT(primes[i], (u64{1} << 50) - (u64{1} << 35));
        if (i > 0) {
            EXPECT_LT(primes[i], primes[i - 1]);
        }
    }
    EXPECT_LE(transform::residue_primes_needed(transform::crt_max_bits, transform::max_r),
              transform::residue_max_primes);
}

// Every 50-bit kernel's squares of residues against the folded square computed directly modulo
// each prime: operands of residues up to 2p - 1 (the largest the job takes), shorter than r and
// folded round it, at lengths below, at and past a transform's leaves and where the plan wraps.
TEST(CrtSquarer, EveryKernelSquaresResiduesAlike) {
    std::mt19937_64 rng(23);
    const unsigned count = 3;
    for (const Kernel k : kernels_here()) {
        const transform::Target& target = transform::target(k);
        if (target.residues50 == nullptr) continue;
        const auto min_log = static_cast<unsigned>(std::countr_zero(target.min_size()));
        struct Case {
            std::size_t len, r;
        };
        for (const Case c : {Case{5, 7}, Case{40, 41}, Case{200, 311}, Case{1030, 1031},
                             Case{520, 1031}, Case{2051, 2053}}) {
            SCOPED_TRACE(testing::Message()
                         << transform::kernel_name(k) << " len " << c.len << ", r " << c.r);
            const transform::Plan plan = transform::plan_for(c.len, min_log);
            const transform::PrimeTables<transform::Primes50>* tables =
                transform::residue_tables().ensure(plan.log[0], count);
            const std::size_t stride = c.r + 8;
            std::vector<u64> residues(count * stride, 0), want(count * stride, 0);
            std::vector<transform::Shoup<transform::Primes50>> scale(count);
            const std::size_t folded = std::min(2 * c.len - 1, c.r);
            for (unsigned i = 0; i < count; ++i) {
                const u64 p = tables[i].p, s = rng() % p;
                scale[i] = transform::shoup_const<transform::Primes50>(s, p);
                u64* x = residues.data() + i * stride;
                for (std::size_t j = 0; j < c.len; ++j) x[j] = j == 0 ? 2 * p - 1 : rng() % (2 * p);
                // The transform's N R^-1 is the job's to take out: want s N R^-1 times the square.
                const u64 factor = modular::mul_mod(
                    s,
                    modular::mul_mod(u64{1} << plan.log[0],
                                     modular::inverse_mod(modular::pow_mod(2, 52, p), p), p),
                    p);
                std::vector<u64> square(c.r, 0);
                for (std::size_t a = 0; a < c.len; ++a)
                    for (std::size_t b = 0; b < c.len; ++b) {
                        u64& v = square[(a + b) % c.r];
                        v = (v + modular::mul_mod(x[a] % p, x[b] % p, p)) % p;
                    }
                for (std::size_t j = 0; j < folded; ++j)
                    want[i * stride + j] = modular::mul_mod(square[j], factor, p);
            }
            std::vector<u64> buffer(plan.room(0) + plan.scratch());
            transform::ResidueJob job;
            job.plan = &plan;
            job.len = c.len;
            job.r = c.r;
            job.stride = stride;
            job.count = count;
            job.primes = tables;
            job.scale = scale.data();
            job.residues = residues.data();
            job.buf = buffer.data();
            job.scratch = buffer.data() + plan.room(0);
            target.residues50(job);
            for (unsigned i = 0; i < count; ++i)
                for (std::size_t j = 0; j < folded; ++j)
                    ASSERT_EQ(residues[i * stride + j], want[i * stride + j])
                        << "prime " << i << ", coefficient " << j;
        }
    }
}

// Every kernel of the primes' squares, at a transform's length.
TEST(CrtSquarer, EveryKernelSquaresAlike) {
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(19);
    const mpz_class n = wide_modulus(700, false, gmp);
    const std::vector<u64> limbs = to_limbs(n);
    const std::size_t L = limbs.size(), r = 1009;
    std::vector<mpz_class> a(r);
    std::vector<u64> words(r * L, 0);
    for (std::size_t i = 0; i < r; ++i) {
        a[i] = gmp.get_z_range(n);
        const std::vector<u64> c = to_limbs(a[i]);
        std::copy(c.begin(), c.end(), words.begin() + std::ptrdiff_t(i * L));
    }
    const std::vector<mpz_class> want = kronecker_square(a, n, r);
    for (const Kernel k : kernels_here()) {
        transform::CrtSquarer squarer(limbs, r, k);
        std::vector<u64> out(r * L);
        ASSERT_EQ(squarer.square(words.data(), r, r, out.data()), r);
        for (std::size_t i = 0; i < r; ++i)
            ASSERT_EQ(from_limbs(out.data() + i * L, L), want[i])
                << transform::kernel_name(k) << ", coefficient " << i;
    }
    EXPECT_THROW(transform::CrtSquarer(to_limbs(power_of_two(transform::crt_max_bits)), r),
                 std::invalid_argument);
}

// The ring of these squares against the ring of Kronecker's: whole powers with either sign, a
// small a and one near 2^64 (the wider n with one a each), at short r where the power folds from
// early on and at r = 301.
TEST(LongRing, PowerEqualsTheKroneckerRing) {
    struct Case {
        unsigned bits;
        std::uint32_t r;
    };
    const Case cases[] = {{400, 41}, {400, 301}, {521, 101}, {1024, 41}, {2048, 29}, {4096, 13}};
    gmp_randclass gmp(gmp_randinit_default);
    gmp.seed(23);
    for (const Case& c : cases) {
        const std::vector<u64> n = to_limbs(wide_modulus(c.bits, false, gmp));
        for (const bool plus : {false, true}) {
            ring::LongPower ring(n, c.r, std::nullopt, plus);
            ring::KroneckerPower kronecker(n, c.r, plus);
            for (const u64 a : {u64{1}, u64{0xFFFFFFFFFFFFFFC5}}) {
                if (c.bits > 1024 && a == (plus ? 1 : 0xFFFFFFFFFFFFFFC5)) continue;
                ASSERT_EQ(*ring.of_linear(a), *kronecker.of_linear(a))
                    << c.bits << " bits, r " << c.r << ", a " << a << (plus ? ", plus" : "");
            }
        }
    }
}

// Mersenne primes pass at short prime r above Kronecker's crossover, with either sign.
TEST(LongRing, CongruenceHoldsForMersennePrimes) {
    for (const unsigned p : {521u, 607u}) {
        const std::vector<u64> n = to_limbs(power_of_two(p) - 1);
        for (const std::uint32_t r : {29u, 41u}) {
            ring::PowerRing minus(n, r);
            ring::PowerRing plus(n, r, std::nullopt, true);
            for (const u64 a : {1, 2, 1000}) {
                EXPECT_TRUE(minus.congruence_holds(a)) << p << " " << r << " " << a;
                EXPECT_TRUE(plus.congruence_holds(a)) << p << " " << r << " " << a << " plus";
            }
        }
    }
}
