// The portable kernel: the level code on four 32-bit lanes of generic vectors (SSE2 on x86-64, NEON
// on aarch64), and on one scalar lane for transforms shorter than the vector leaves take and for
// the ragged ends of the lift, its own and the other kernels'.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kernel.hpp"

// GCC vectorises the widening high products (ops_portable-inl.hpp) only if its cost model lets it:
// its SSE2 costs call four scalar products cheaper, which measures about 1.5 times slower.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=unlimited")
#endif

namespace transform::portable_kernel {
#include "ops_portable-inl.hpp"

namespace scalar {
namespace {
using Ops = ScalarOps;
}  // namespace
// The level code, built on the Ops above.
#include "kernel-inl.hpp"
}  // namespace scalar

namespace vector {
namespace {
using Ops = VectorOps;
}  // namespace
// The level code, built on the Ops above; its tails go to portable_kernel::lift below.
#include "kernel-inl.hpp"
}  // namespace vector

std::size_t min_size() {
    return scalar::min_size();
}

void run(const Job& job) {
    if ((std::size_t{1} << job.log_n) >= vector::min_size())
        vector::run(job);
    else
        scalar::run(job);
}

void lift(const Job& job, std::size_t begin, std::size_t end, std::size_t folded) {
    scalar::lift(job, begin, end, folded);
}

}  // namespace transform::portable_kernel

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
