// The transform levels alone, modulo one prime, without the fill from n's residues or the lift:
// the level code (levels-inl.hpp) built on the portable Ops, one lane and four, as every kernel
// builds it on its own. Against a direct evaluation mod p:
//   - the cyclic square of a whole buffer (square_mod_prime, whole): N c R^-1, c = x^2 mod x^N - 1;
//   - the square of a lower half, the upper half left to the first level (square_mod_prime, not
//     whole): the linear square, scaled the same way;
//   - the linear square of a plan that wraps around shorter transforms (linear_square_mod_prime),
//     scaled by its first transform's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "transform/ops.hpp"
#include "transform/plan.hpp"
#include "transform/tables.hpp"

namespace transform::levels_test {
#include "transform/ops_portable-inl.hpp"

namespace scalar {
namespace {
using Ops = ScalarOps;
}  // namespace
#include "transform/levels-inl.hpp"
}  // namespace scalar

namespace vector {
namespace {
using Ops = VectorOps;
}  // namespace
#include "transform/levels-inl.hpp"
}  // namespace vector
}  // namespace transform::levels_test

namespace {

using transform::u32;
using transform::u64;
using F = transform::Primes30;

// x N R^-1 mod p for the transform of 2^log points (R = 2^32).
u64 scaled(u64 x, unsigned log, u64 p) {
    const u64 r_inverse = modular::pow_mod((u64{1} << 32) % p, p - 2, p);
    return modular::mul_mod(modular::mul_mod(x, (u64{1} << log) % p, p), r_inverse, p);
}

// Coefficient k of the square of a modulo p: cyclic modulo x^size - 1 if size, else linear.
u64 square_coefficient(const std::vector<u32>& a, std::size_t k, std::size_t size, u64 p) {
    u64 sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // the j with i + j = k, or = k mod size (a holds at most size values)
        const std::size_t j = size != 0 ? (k + size - i % size) % size : k - i;
        if (j < a.size()) sum = (sum + modular::mul_mod(a[i], a[j], p)) % p;
    }
    return sum;
}

// The coefficients worth comparing: all of short results, else both ends and samples.
std::vector<std::size_t> indices(std::size_t count, std::mt19937_64& rng) {
    std::vector<std::size_t> ks;
    if (count <= 512) {
        for (std::size_t k = 0; k < count; ++k) ks.push_back(k);
        return ks;
    }
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, count / 2 - 1, count / 2, count - 1})
        ks.push_back(k);
    for (int s = 0; s < 24; ++s) ks.push_back(rng() % count);
    return ks;
}

template <class Width>
typename Width::Prime prime_of(unsigned index, unsigned log) {
    auto& t = transform::tables<F>();
    t.ensure_roots(log);
    const auto& pt = t.prime[index];
    const auto& roots = *pt.roots.load();
    return typename Width::Prime(pt.p, pt.pinv, roots.w.get(), roots.wq.get(), pt.pow2.data(),
                                 pt.pow2q.data());
}

struct Scalar {
    using Prime = transform::levels_test::scalar::Prime;
    static constexpr std::size_t min_size = transform::levels_test::scalar::levels_min_size;
    static constexpr const char* name = "scalar";
    static void square(u32* x, std::size_t size, const Prime& c, bool whole) {
        transform::levels_test::scalar::square_mod_prime(x, size, c, whole);
    }
    static bool copies_upper(std::size_t size) {
        return transform::levels_test::scalar::fill_copies_upper(size);
    }
    template <class Fill>
    static void linear(u32* x, u32* scratch, const transform::Plan& plan, const Prime& c,
                       const Fill& fill) {
        transform::levels_test::scalar::linear_square_mod_prime(x, scratch, plan, 0, c, fill);
    }
};

struct Vector {
    using Prime = transform::levels_test::vector::Prime;
    static constexpr std::size_t min_size = transform::levels_test::vector::levels_min_size;
    static constexpr const char* name = "vector";
    static void square(u32* x, std::size_t size, const Prime& c, bool whole) {
        transform::levels_test::vector::square_mod_prime(x, size, c, whole);
    }
    static bool copies_upper(std::size_t size) {
        return transform::levels_test::vector::fill_copies_upper(size);
    }
    template <class Fill>
    static void linear(u32* x, u32* scratch, const transform::Plan& plan, const Prime& c,
                       const Fill& fill) {
        transform::levels_test::vector::linear_square_mod_prime(x, scratch, plan, 0, c, fill);
    }
};

template <class T>
class Levels : public testing::Test {};
using Widths = testing::Types<Scalar, Vector>;
TYPED_TEST_SUITE(Levels, Widths);

// Sizes from the smallest the levels run, through the L1 (2^11) and L2 (2^15) blocks, to where the
// top levels run over the whole buffer.
std::vector<unsigned> logs_from(std::size_t min_size) {
    std::vector<unsigned> logs;
    for (unsigned log = static_cast<unsigned>(std::countr_zero(min_size)); log <= 17; ++log)
        logs.push_back(log);
    return logs;
}

TYPED_TEST(Levels, SquareOfAWholeBufferIsTheCyclicSquare) {
    std::mt19937_64 rng(11);
    for (unsigned index : {0u, 4u}) {
        const u64 p = F::primes[index];
        for (unsigned log : logs_from(TypeParam::min_size)) {
            SCOPED_TRACE(std::string(TypeParam::name) + " p=" + std::to_string(p) + " size=2^" +
                         std::to_string(log));
            const std::size_t size = std::size_t{1} << log;
            std::vector<u32> a(size);
            for (u32& v : a) v = static_cast<u32>(rng() % (4 * p));  // lazy inputs, below 4p
            std::vector<u32> x = a;
            for (u32& v : a) v = static_cast<u32>(v % p);
            TypeParam::square(x.data(), size, prime_of<TypeParam>(index, log), true);
            for (std::size_t k : indices(size, rng)) {
                ASSERT_LT(x[k], 2 * p) << "coefficient " << k;
                ASSERT_EQ(x[k] % p, scaled(square_coefficient(a, k, size, p), log, p))
                    << "coefficient " << k;
            }
        }
    }
}

TYPED_TEST(Levels, SquareOfALowerHalfIsTheLinearSquare) {
    std::mt19937_64 rng(12);
    const unsigned index = 1;
    const u64 p = F::primes[index];
    for (unsigned log : logs_from(TypeParam::min_size)) {
        SCOPED_TRACE(std::string(TypeParam::name) + " size=2^" + std::to_string(log));
        const std::size_t size = std::size_t{1} << log, len = size / 2;
        std::vector<u32> a(len);
        for (u32& v : a) v = static_cast<u32>(rng() % p);
        std::vector<u32> x(size, 0xFFFFFFFF);  // the upper half is the levels' to fill
        std::copy(a.begin(), a.end(), x.begin());
        if (TypeParam::copies_upper(size)) std::copy(a.begin(), a.end(), x.begin() + len);
        TypeParam::square(x.data(), size, prime_of<TypeParam>(index, log), false);
        for (std::size_t k : indices(size, rng))
            ASSERT_EQ(x[k] % p, scaled(square_coefficient(a, k, 0, p), log, p))
                << "coefficient " << k;
    }
}

TYPED_TEST(Levels, PlansThatWrapGiveTheLinearSquare) {
    std::mt19937_64 rng(13);
    const unsigned index = 2;
    const u64 p = F::primes[index];
    for (std::size_t len :
         {std::size_t{130}, std::size_t{577}, std::size_t{1100}, std::size_t{70000}}) {
        const transform::Plan plan = transform::plan_for(len, transform::plan_min_log);
        SCOPED_TRACE(std::string(TypeParam::name) + " len=" + std::to_string(len) +
                     " levels=" + std::to_string(plan.levels));
        ASSERT_GE(plan.levels, 2u);
        std::vector<u32> a(len);
        for (u32& v : a) v = static_cast<u32>(rng() % p);
        std::vector<u32> x(plan.room(0)), scratch(plan.scratch());
        const auto fill = [&](u32* to, std::size_t offset, std::size_t count, std::size_t size,
                              bool whole) {
            const std::size_t end = whole ? size : size / 2;
            std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(offset), count, to);
            std::fill(to + count, to + end, 0u);
            if (!whole && TypeParam::copies_upper(size)) std::copy(to, to + end, to + end);
        };
        TypeParam::linear(x.data(), scratch.data(), plan, prime_of<TypeParam>(index, plan.log[0]),
                          fill);
        const std::size_t linear = 2 * len - 1;
        std::vector<std::size_t> ks = indices(linear, rng);
        // where the wrapped coefficients were taken out and put back
        const std::size_t wrapped = linear - plan.size(0);
        for (std::size_t k : {wrapped - 1, wrapped, plan.size(0) - 1, plan.size(0), linear - 1})
            ks.push_back(k);
        for (std::size_t k : ks) {
            ASSERT_LT(x[k], 2 * p) << "coefficient " << k;
            ASSERT_EQ(x[k] % p, scaled(square_coefficient(a, k, 0, p), plan.log[0], p))
                << "coefficient " << k;
        }
    }
}

}  // namespace
