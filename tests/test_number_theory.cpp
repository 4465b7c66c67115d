// Number-theory helpers and the first two stages of the test: perfect powers, common divisors and
// the walk of r, checked against their exact texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console.hpp"

// The smallest base goes with the largest exponent, so 64 is reported as 2^6 and not as 8^2 or
// 4^3. The rows with an empty line must return false and write nothing; they include 1, 0 and -8,
// although 1^2=1 and (-2)^3=-8.
TEST(NumberTheory, PerfectPowersReportTheSmallestBase) {
    const struct {
        std::int32_t n;
        const char* line;
    } cases[] = {
        {4, "test #1 a^b=n => 2^2=4 => liczba zlozona\n"},
        {8, "test #1 a^b=n => 2^3=8 => liczba zlozona\n"},
        {9, "test #1 a^b=n => 3^2=9 => liczba zlozona\n"},
        {64, "test #1 a^b=n => 2^6=64 => liczba zlozona\n"},
        {36, "test #1 a^b=n => 6^2=36 => liczba zlozona\n"},
        {2147395600, "test #1 a^b=n => 46340^2=2147395600 => liczba zlozona\n"},
        {1073741824, "test #1 a^b=n => 2^30=1073741824 => liczba zlozona\n"},
        {5, ""},
        {12, ""},
        {97, ""},
        {1, ""},
        {0, ""},
        {-8, ""},
        {2147483647, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // The expected text doubles as the expected return value: true exactly for the rows whose
        // line is not empty.
        EXPECT_EQ(isformofa2b(c.n, out), *c.line != '\0') << c.n;
        EXPECT_EQ(out.str(), c.line) << c.n;
    }
}

TEST(NumberTheory, SmallFunctions) {
    EXPECT_EQ(gcd(15, 3), 3);
    EXPECT_EQ(gcd(35, 4), 1);
    EXPECT_EQ(gcd(97, 96), 1);
    EXPECT_EQ(gcd(6, 2), 2);
    EXPECT_EQ(gcd(2147483646, 2), 2);  // the subtractive form would take a billion steps

    // 2147483647 is the top of the 32-bit range: a trial divisor squared in 32 bits would overflow
    // at 46341 before it passed this number.
    for (std::int32_t x : {2, 3, 5, 7, 11, 13, 89, 61547, 2147483647}) EXPECT_TRUE(isprime(x)) << x;
    // 2146654199 = 46327 * 46337, with the smaller factor just below the square root, so a search
    // that stops a little early would call it prime.
    for (std::int32_t x : {1, 4, 9, 15, 21, 25, 49, 2146654199}) EXPECT_FALSE(isprime(x)) << x;

    // 0 and 1 have no prime factor and give 1. A repeated factor counts once: 88 = 2^3 * 11 gives
    // 11, and 8 gives 2.
    const std::pair<std::int32_t, std::int32_t> factors[] = {{0, 1},
                                                             {1, 1},
                                                             {2, 2},
                                                             {3, 3},
                                                             {4, 2},
                                                             {8, 2},
                                                             {12, 3},
                                                             {13, 13},
                                                             {88, 11},
                                                             {61546, 30773},
                                                             {2147483646, 331},
                                                             {2146654199, 46337}};
    for (auto [n, f] : factors) EXPECT_EQ(largestprimefactor(n), f) << n;
}

// The result -1 covers both composites and numbers below 2, so only the text tells them apart. For
// the small primes here r climbs to n itself while q stays from the prime before it: n=97 shows
// q=11, from 88 = 8 * 11 at r=89, where 96 would have given 3.
TEST(Stages, EachNumberGetsItsVerdictAndResult) {
    const struct {
        std::int32_t n;
        int result;
        const char* text;
    } cases[] = {
        {4, -1, "test #1 a^b=n => 2^2=4 => liczba zlozona\n"},
        {6, -1, "test #2 NWD: Liczba n=6 ma dzielnik r=2, 6/2=3 => liczba zlozona\n"},
        {15, -1, "test #2 NWD: Liczba n=15 ma dzielnik r=3, 15/3=5 => liczba zlozona\n"},
        {35, -1, "test #2 NWD: Liczba n=35 ma dzielnik r=5, 35/5=7 => liczba zlozona\n"},
        {129, -1, "test #2 NWD: Liczba n=129 ma dzielnik r=3, 129/3=43 => liczba zlozona\n"},
        {2146654199, -1,
         "test #2 NWD: Liczba n=2146654199 ma dzielnik r=46327, 2146654199/46327=46337 => liczba "
         "zlozona\n"},
        {5, 0, "r=5 | q=2\nn=5 to liczba pierwsza\n"},
        {7, 0, "r=7 | q=2\nn=7 to liczba pierwsza\n"},
        {11, 0, "r=11 | q=3\nn=11 to liczba pierwsza\n"},
        {13, 0, "r=13 | q=5\nn=13 to liczba pierwsza\n"},
        {97, 0, "r=97 | q=11\nn=97 to liczba pierwsza\n"},
        {0, -1, "0 - ani liczba pierwsza, ani zlozona\n"},
        {-5, -1, "-5 - ani liczba pierwsza, ani zlozona\n"},
        {-2147483647 - 1, -1, "-2147483648 - ani liczba pierwsza, ani zlozona\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(run_aks(c.n, out), c.result) << c.n;
        EXPECT_EQ(out.str(), c.text) << c.n;
    }
}

// The run for 13 must come first: it puts known values into the globals r and q, which the
// rejected numbers must then leave as they are.
TEST(Stages, NumbersBelowTwoLeaveTheGlobalsAlone) {
    std::ostringstream ignored;
    ASSERT_EQ(run_aks(13, ignored), 0);
    for (std::int32_t n : {0, -5}) EXPECT_EQ(run_aks(n, ignored), -1);
    EXPECT_EQ(r, 13);
    EXPECT_EQ(q, 5);
}

TEST(Stages, EarlyStopOfTheWalkOfR) {
    // The largest input stops at the first prime r with a large enough q; q is kept from that r.
    std::ostringstream out;
    const auto largest = preliminary_tests(2147483647, out);
    // Stops the test here on an empty result, because the lines below dereference it.
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->r, 61547);
    EXPECT_EQ(largest->q, 30773);
    // The same pair is also left in the globals, so both ways of reading it must agree; 30773 is
    // the largest prime factor of 61546 = 2 * 30773.
    EXPECT_EQ(r, 61547);
    EXPECT_EQ(q, 30773);
    EXPECT_EQ(out.str(), "r=61547 | q=30773\n");
    // The stream keeps what earlier calls wrote, so it is emptied before each further call whose
    // whole text is compared.
    out.str("");
    EXPECT_TRUE(preliminary_tests(1000003, out));
    EXPECT_EQ(out.str(), "r=25583 | q=12791\n");
    // 2147005547 = 1 mod 61547, so n^((r-1)/q) = 1 mod 61547 and the walk goes on to the next
    // candidate; a power truncated to 32 bits could not see that.
    out.str("");
    EXPECT_TRUE(preliminary_tests(2147005547, out));
    EXPECT_EQ(out.str(), "r=61703 | q=30851\n");
}
