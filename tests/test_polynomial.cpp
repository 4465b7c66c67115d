// The dense polynomial's operations on small hand-checked cases, coefficients from the constant up.
#include <gtest/gtest.h>

#include <vector>

#include "polynomial.hpp"

namespace {

// The list sets the stored degree, top zeros included: {1, 2, 0} gives degree 2. It needs at least
// one entry, since an empty one would ask for degree -1.
polynomial make(const std::vector<std::int64_t>& c) {
    polynomial p(static_cast<std::int32_t>(c.size()) - 1);
    for (std::size_t i = 0; i < c.size(); ++i) p.coef[i] = c[i];
    return p;
}

// Reads up to the stored degree, not degree(), so top zeros that were not trimmed show up in the
// comparisons.
std::vector<std::int64_t> coefs(const polynomial& p) {
    return {p.coef.get(), p.coef.get() + p.deg + 1};
}

}  // namespace

TEST(Polynomial, ConstructionAndNormalize) {
    polynomial p(3);
    EXPECT_EQ(coefs(p), (std::vector<std::int64_t>{0, 0, 0, 0}));
    // degree() skips the top zeros without changing the stored degree 3; normalize then cuts it to
    // 0, keeping one coefficient for the zero polynomial.
    EXPECT_EQ(p.degree(), 0);
    p.normalize();
    EXPECT_EQ(coefs(p), (std::vector<std::int64_t>{0}));

    polynomial copy = make({1, 2, 0});
    polynomial original = copy;
    copy[0] = 7;  // a deep copy: the original keeps its coefficient
    EXPECT_EQ(coefs(original), (std::vector<std::int64_t>{1, 2, 0}));
}

TEST(Polynomial, MultiplyModAndModcoefKeepTheSignOfTheDividend) {
    polynomial p = make({-1, 1});
    p.multiplymod(make({-1, 1}), 7);
    EXPECT_EQ(coefs(p), (std::vector<std::int64_t>{1, -2, 1}));

    // (x-5)^2 = 25 - 10x + x^2, and modulo 7 that is 4, -3, 1: the -3 is not lifted to 4.
    p = make({-5, 1});
    p.multiplymod(make({-5, 1}), 7);
    EXPECT_EQ(coefs(p), (std::vector<std::int64_t>{4, -3, 1}));

    p = make({-7, 7, -5});
    p.modcoef(5);
    // The top -5 becomes 0 and stays stored, as modcoef does not normalise.
    EXPECT_EQ(coefs(p), (std::vector<std::int64_t>{-2, 2, 0}));

    // Reduced coefficients near 2^31: the products need all 62 bits.
    p = make({2147483646, 2147483646});
    p.multiplymod(make({2147483646, 2147483646}), 2147483647);
    EXPECT_EQ(coefs(p), (std::vector<std::int64_t>{1, 2, 1}));
}

// Modulo x^3 - 1 each x^3 counts as 1, so x^5 folds onto x^2 and 3 + 1 gives the 4 in the first
// row.
TEST(Polynomial, RemainderByXrMinusOne) {
    const struct {
        std::vector<std::int64_t> dividend, divisor, rest;
    } cases[] = {
        {{-4, 0, 3, 0, 0, 1}, {-1, 0, 0, 1}, {-4, 0, 4}},
        {{2, 0, 0, 1, 1}, {-1, 0, 0, 1}, {3, 1}},  // ends with stored degree 2, normalised to 1
        {{-1, 0, 0, 1}, {-1, 0, 0, 1}, {0}},
        {{1, 0, 1}, {-1, 0, 0, 1}, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        polynomial p = make(c.dividend);
        const polynomial d = make(c.divisor);
        p.remainder(d);
        EXPECT_EQ(coefs(p), c.rest);
        EXPECT_EQ(coefs(d), c.divisor);
    }
}

TEST(Polynomial, CompareUsesStoredDegree) {
    EXPECT_EQ(compare(make({1, 2, 3}), make({1, 2, 3})), 0);
    EXPECT_NE(compare(make({1, 2, 0}), make({1, 2})), 0);
    EXPECT_GT(compare(make({1, 3}), make({1, 2})), 0);
    // The higher coefficient decides first: 2 < 3 outweighs 5 > 1 in the constants.
    EXPECT_LT(compare(make({5, 2}), make({1, 3})), 0);
}
