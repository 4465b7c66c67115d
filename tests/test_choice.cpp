// Tests of the measured choice of kernel: what it answers, that it measures once per class of
// (n, r) whichever thread asks first, and that it leaves short polynomials to best_kernel(). Its
// speed is for the benchmarks (bench/aks_bench without --kernel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "transform/choice.hpp"

namespace {

using transform::Kernel;

// Each test takes a class of its own, so that none finds another's answer; r and r + 2000 share a
// transform size.
constexpr std::size_t r = transform::measured_from + 1000;

bool measures() {
    return transform::candidates(r).size() > 1;
}

TEST(Choice, IsASupportedCandidateAndMeasuredOncePerClass) {
    const std::size_t before = transform::measurements();
    const Kernel k = transform::kernel_for(2147483647, r);
    EXPECT_TRUE(transform::kernel_supported(k));
    const std::vector<Kernel> all = transform::candidates(r);
    EXPECT_NE(std::find(all.begin(), all.end(), k), all.end());
    // Again, for another n of the same widths and another r of the same transform size.
    EXPECT_EQ(transform::kernel_for(2147483647, r), k);
    EXPECT_EQ(transform::kernel_for(1073741827, r + 2000), k);
    EXPECT_EQ(transform::measurements(), before + (measures() ? 1 : 0));
}

TEST(Choice, ShortOrOutOfRangeIsTheBestKernelUnmeasured) {
    const std::size_t before = transform::measurements();
    struct Case {
        std::uint64_t n;
        std::size_t r;
    };
    const Case cases[] = {
        {1000003, 1},
        {18446744073709551557u, transform::measured_from - 1},
        {1, r},                          // no modulus: the squarer refuses it
        {1000003, transform::max_r + 1}  // too long: the squarer refuses it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " r=" << c.r);
        EXPECT_EQ(transform::kernel_for(c.n, c.r), transform::best_kernel());
        EXPECT_EQ(transform::measuring_bytes(c.n, c.r), 0u);
    }
    EXPECT_EQ(transform::candidates(transform::measured_from - 1),
              std::vector<Kernel>{transform::best_kernel()});
    EXPECT_EQ(transform::measurements(), before);
}

TEST(Choice, ThreadsAskingAtOnceGetOneAnswerFromOneMeasurement) {
    const std::size_t before = transform::measurements();
    constexpr unsigned threads = 4;
    std::vector<Kernel> got(threads);
    {
        std::vector<std::jthread> askers;
        for (unsigned i = 0; i < threads; ++i)
            askers.emplace_back([&got, i] { got[i] = transform::kernel_for(4294967291, r); });
    }
    for (const Kernel k : got) EXPECT_EQ(k, got.front());
    EXPECT_EQ(transform::measurements(), before + (measures() ? 1 : 0));
}

// Above 2^64 the candidates square at a short length over the primes of the whole r: the
// measurement holds a small part of what a square at r takes, whatever r is.
TEST(Choice, WideModuliMeasureAtAShortLength) {
    const std::vector<std::uint64_t> n = {~std::uint64_t{0}, ~std::uint64_t{0} >> 1};  // 2^127 - 1
    const std::size_t largest = transform::max_r;
    const Kernel k = transform::kernel_for(n, largest);
    EXPECT_TRUE(transform::kernel_supported(k));
    if (!measures()) return;
    const std::size_t measuring = transform::measuring_bytes(n, largest);
    EXPECT_GT(measuring, 0u);
    for (const Kernel c : transform::candidates(largest))
        EXPECT_LT(measuring, transform::buffer_bytes(n, largest, c) / 8);
    EXPECT_EQ(transform::kernel_for(n, largest - 1000), k);  // the same class: not measured again
}

}  // namespace
