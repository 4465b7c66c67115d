// Numbers from 2^64 up: their limbs and decimal text, stages 1 and 2 against a model built
// separately from GMP's own number theory (the smallest base over every exponent, gcd by GMP,
// primes by GMP's test), the r and q lines of known primes, and the expressions the command line
// reads, valid, invalid and too large, as one table.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "console.hpp"
#include "expression.hpp"
#include "natural.hpp"
#include "transform/primes.hpp"

using namespace aks::core;

namespace {

// The import reads the limbs least significant first (order -1), 8 bytes each in native byte
// order, so limbs {5, 1} become 2^64 + 5.
mpz_class to_mpz(const Natural& n) {
    mpz_class z;
    mpz_import(z.get_mpz_t(), n.limbs().size(), -1, 8, 0, 0, n.limbs().data());
    return z;
}

// Goes through decimal text, so from_decimal is exercised as well. The result is dereferenced
// unchecked: z must print as digits alone.
Natural to_natural(const mpz_class& z) {
    return *Natural::from_decimal(z.get_str());
}

// Taking an mpz_class turns gmpxx's unevaluated expressions, such as 3 * power(2, 100) + 1, into a
// number before it is printed.
std::string text(const mpz_class& z) {
    return z.get_str();
}

mpz_class power(unsigned long base, unsigned long exponent) {
    mpz_class z;
    mpz_ui_pow_ui(z.get_mpz_t(), base, exponent);
    return z;
}

// What stages 1 and 2 write for n, worked out another way: every exponent's root for the smallest
// base, then r = 2, 3, ... with GMP's gcd, primality and modular powers.
std::string model_stages(const mpz_class& n) {
    std::ostringstream out;
    mpz_class best_base = 0;
    unsigned long best_exponent = 0;
    // The bit length is a sufficient last exponent: n is below 2^bits, so a root of that degree or
    // higher is below 2. 2^64 has 65 bits and reaches its root 2 at b = 64.
    for (unsigned long b = 2; b <= mpz_sizeinbase(n.get_mpz_t(), 2); ++b) {
        mpz_class root;
        // mpz_root returns nonzero only for an exact root. Keeping the smallest root picks the
        // largest exponent: 2^64 is first seen as (2^32)^2 and ends as 2^64.
        if (mpz_root(root.get_mpz_t(), n.get_mpz_t(), b) != 0 &&
            (best_base == 0 || root < best_base)) {
            best_base = root;
            best_exponent = b;
        }
    }
    if (best_base != 0) {
        out << "test #1 a^b=n => " << best_base << "^" << best_exponent << "=" << n
            << " => liczba zlozona\n";
        return out.str();
    }
    // Splitting n into a mantissa in [0.5, 1) and a power of two keeps the logarithm finite even
    // where n itself would overflow a double.
    long exponent = 0;
    const double mantissa = mpz_get_d_2exp(&exponent, n.get_mpz_t());
    const double log2n = std::log2(mantissa) + double(exponent);
    for (unsigned long r = 2; r <= transform::max_r; ++r) {
        // Composite r are tested here too, before the primality filter. The first r sharing a
        // factor with n is n's smallest prime factor, so the division below is exact. For 2^64 -
        // 1, r = 2 passes and r = 3 stops.
        if (mpz_gcd_ui(nullptr, n.get_mpz_t(), r) != 1) {
            const mpz_class quotient = n / r;
            out << "test #2 NWD: Liczba n=" << n << " ma dzielnik r=" << r << ", " << n << "/" << r
                << "=" << quotient << " => liczba zlozona\n";
            return out.str();
        }
        const mpz_class rz = r;
        if (mpz_probab_prime_p(rz.get_mpz_t(), 30) == 0) continue;
        // q becomes the largest prime factor of r - 1. For r = 13, 12 is divided down to 3 with q
        // = 2, and the leftover 3 then replaces it; for r = 17 nothing is left over and q stays 2.
        unsigned long q = 1, left = r - 1;
        for (unsigned long f = 2; f * f <= left; ++f)
            while (left % f == 0) left /= f, q = f;
        if (left > 1) q = left;
        // For n = 2^64 - 59 and r = 262643 the right side is about 512.49 * 4 * 64 = 131197, which
        // q = 131321 just clears.
        if (double(q) >= std::sqrt(double(r)) * 4.0 * log2n) {
            mpz_class residue;
            // A residue of 1 means the order of n modulo r divides (r - 1) / q, so this r is
            // passed over. With r = 2q + 1 the exponent is 2, which rules out n = 1 or -1 modulo
            // r.
            mpz_powm_ui(residue.get_mpz_t(), n.get_mpz_t(), (r - 1) / q, rz.get_mpz_t());
            if (residue != 1) {
                out << "r=" << r << " | q=" << q << "\n";
                return out.str();
            }
        }
    }
    // Not a line the stages write, so a comparison against it cannot pass by accident.
    return "past the largest r";
}

// Only the written text is returned; the verdict and the chosen r and q are dropped, since the
// model produces text alone.
std::string stages(const mpz_class& n) {
    std::ostringstream out;
    Choice walk{0, 0};
    preliminary_stages(to_natural(n), out, walk);
    return out.str();
}

TEST(Natural, LimbsAndDecimalTextAgreeWithGmp) {
    // The shapes matter: 2^66 - 59 has a small upper limb, 2^128 - 1 has all bits set, and 10^19 *
    // 2^70 has a lowest limb of zero, which must survive both conversions.
    const mpz_class cases[] = {
        power(2, 64),       power(2, 64) - 59 + power(2, 64) * 3, power(2, 128) - 1,
        power(10, 30) + 57, power(10, 19) * power(2, 70),         power(3, 500)};
    for (const mpz_class& z : cases) {
        SCOPED_TRACE(z.get_str());
        const Natural n = to_natural(z);
        EXPECT_EQ(n.decimal(), z.get_str());
        EXPECT_EQ(to_mpz(n), z);
        EXPECT_EQ(n.bit_length(), mpz_sizeinbase(z.get_mpz_t(), 2));
        EXPECT_FALSE(n.fits_u64());
        for (const std::uint32_t m : {2u, 3u, 1000003u, 4294967295u})
            EXPECT_EQ(n.mod(m), mpz_class(z % m).get_ui()) << m;
        long exponent = 0;
        const double mantissa = mpz_get_d_2exp(&exponent, z.get_mpz_t());
        EXPECT_NEAR(n.log2(), std::log2(mantissa) + double(exponent), 1e-9);
    }
    EXPECT_FALSE(Natural::from_decimal(""));
    EXPECT_FALSE(Natural::from_decimal("12a"));
    // Leading zeros are accepted and not printed back; the value, 2^64 - 1, still fits one limb.
    EXPECT_EQ(Natural::from_decimal("00018446744073709551615")->decimal(), "18446744073709551615");
}

TEST(WideStages, PerfectPowersAndTheirNeighboursAsTheModelSays) {
    std::vector<mpz_class> numbers;
    const struct {
        unsigned long base, exponent;
    } powers[] = {{2, 64},  {2, 100}, {3, 41}, {3, 81}, {6, 40},
                  {10, 20}, {12, 20}, {7, 23}, {2, 127}};
    for (const auto& p : powers) {
        const mpz_class z = power(p.base, p.exponent);
        numbers.insert(numbers.end(), {z - 1, z, z + 1});
    }
    // Squares and cubes of a 64-bit prime and of a product of two 32-bit primes, and the squares
    // plus 2.
    for (const std::uint64_t p :
         {std::uint64_t{18446744073709551557u}, std::uint64_t{4294967291u} * 4294967279u}) {
        // Built from text so that all 64 bits arrive even where unsigned long has 32.
        const mpz_class z = mpz_class(std::to_string(p));
        numbers.insert(numbers.end(), {z * z, z * z * z, z * z + 2});
    }
    for (const mpz_class& n : numbers) {
        // Drops 2^64 - 1, the lower neighbour of the first power, which is below the range tested
        // here.
        if (n < power(2, 64)) continue;
        SCOPED_TRACE(n.get_str());
        EXPECT_EQ(stages(n), model_stages(n));
    }
}

TEST(WideStages, RAndQOfKnownPrimes) {
    // n, r, q and the bound as the walk first published gives them.
    const struct {
        mpz_class n;
        std::int32_t r, q;
        std::uint32_t bound;
    } cases[] = {
        {power(2, 64) - 59, 262643, 131321, 65598},   {power(2, 80) - 65, 409967, 204983, 102445},
        {power(2, 89) - 1, 506963, 253481, 126738},   {power(2, 107) - 1, 732923, 366461, 183207},
        {power(2, 127) - 1, 1032419, 516209, 258084},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n.get_str());
        const Natural n = to_natural(c.n);
        std::ostringstream out;
        Choice walk{0, 0};
        // Must hold before walk.r is used for the bound below. In the first row that bound is 2 *
        // sqrt(262643) * log2(n), about 65598.3, rounded down.
        ASSERT_TRUE(preliminary_stages(n, out, walk));
        EXPECT_EQ(out.str(), "r=" + std::to_string(c.r) + " | q=" + std::to_string(c.q) + "\n");
        EXPECT_EQ(congruence_bound(n, static_cast<std::uint32_t>(walk.r)), c.bound);
    }
}

TEST(WideStages, NumbersPastTheTransformsAreRefusedNamingTheLimit) {
    std::ostringstream out;
    Choice walk{0, 0};
    // A prime of 521 bits: the walk passes the largest r before it stops.
    EXPECT_THROW(
        {
            try {
                // For r above 3, q is at most (r - 1) / 2, so 521 bits need sqrt(r) above 8 * 521
                // = 4168, an r beyond 17 million.
                preliminary_stages(to_natural(power(2, 521) - 1), out, walk);
            } catch (const BeyondTransforms& e) {
                EXPECT_NE(std::string(e.what()).find(std::to_string(transform::max_r)),
                          std::string::npos)
                    << e.what();
                // Rethrown so that the outer EXPECT_THROW still sees the exception and checks its
                // type.
                throw;
            }
        },
        BeyondTransforms);
    EXPECT_EQ(out.str(), "");
}

TEST(Expressions, ValuesRefusalsAndLimits) {
    using Kind = expression::Refusal::Kind;
    // The size limit is met from both sides: 2^4095 is a value, while 2^4096 is refused, also when
    // reached as a sum of two accepted terms. A sign is taken only at the very front, yet (0-1)^3
    // shows that intermediate values may be negative.
    const struct {
        std::string text;
        std::variant<std::string, Kind> expected;  // the signed decimal value, or the refusal
    } cases[] = {
        {"2^127-1", text(power(2, 127) - 1)},
        {"10^30+57", text(power(10, 30) + 57)},
        {"3*2^100+1", text(3 * power(2, 100) + 1)},
        {"(2^64+1)*3", text((power(2, 64) + 1) * 3)},
        {"2^3^2", "512"},  // right-associative
        {"-2^2", "-4"},    // the sign binds looser than ^
        {"+7-10", "-3"},
        {"2-3-4", "-5"},  // left-associative
        {"(((5)))", "5"},
        {"0^0+1^4096+(0-1)^3", "1"},  // 1 + 1 - 1
        {"2^4095", text(power(2, 4095))},
        {"2^4096", Kind::too_large},
        {"2^2^64", Kind::too_large},
        {"10^(10^9)", Kind::too_large},
        {"2^4000*2^97", Kind::too_large},
        {"(2^4095+2^4095)", Kind::too_large},
        {std::string(1300, '9'), Kind::too_large},
        {"2^", Kind::invalid},
        {"2^-1", Kind::invalid},
        {"(-5)", Kind::invalid},
        {"2**3", Kind::invalid},
        {"(2+3", Kind::invalid},
        {"2+3)", Kind::invalid},
        {"2 + 3", Kind::invalid},
        {"2^x", Kind::invalid},
        {"", Kind::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = expression::evaluate(c.text);
        if (const auto* value = std::get_if<std::string>(&c.expected)) {
            // The reason is read only when the assertion fails, which is when got holds a Refusal.
            ASSERT_TRUE(std::holds_alternative<expression::Value>(got))
                << std::get<expression::Refusal>(got).reason;
            const auto& v = std::get<expression::Value>(got);
            EXPECT_EQ(v.negative, value->starts_with('-'));
            // The sign is kept apart from the magnitude, so "-4" is compared as negative plus "4".
            EXPECT_EQ(v.magnitude.decimal(), value->substr(v.negative ? 1 : 0));
        } else {
            // Stops the test before std::get, which would throw on a value.
            ASSERT_TRUE(std::holds_alternative<expression::Refusal>(got));
            EXPECT_EQ(std::get<expression::Refusal>(got).kind, std::get<Kind>(c.expected))
                << std::get<expression::Refusal>(got).reason;
        }
    }
}

}  // namespace
