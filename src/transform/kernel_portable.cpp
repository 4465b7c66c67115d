// The portable kernel: the 30-bit level code on four 32-bit lanes, in SSE2 on x86-64
// (ops_sse2-inl.hpp) and in generic vectors elsewhere (NEON on aarch64), and on one scalar lane for
// transforms shorter than the vector leaves take.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "job.hpp"
#include "ops.hpp"
#include "target.hpp"

AKS_PORTABLE_BEGIN

namespace transform::portable_kernel {
#include "ops_portable-inl.hpp"

namespace scalar {
namespace {
using Ops = ScalarOps;
}  // namespace
#include "kernel30-inl.hpp"
}  // namespace scalar

#if defined(__SSE2__)
#include "ops_sse2-inl.hpp"
#endif

namespace vector {
namespace {
#if defined(__SSE2__)
using Ops = Sse2Ops;
#else
using Ops = VectorOps;
#endif
}  // namespace
#include "kernel30-inl.hpp"
}  // namespace vector

std::size_t min_size() {
    return scalar::min_size();
}

void run(const Job<Primes30>& job) {
    if ((std::size_t{1} << job.log_n) >= vector::min_size())
        vector::run(job);
    else
        scalar::run(job);
}

}  // namespace transform::portable_kernel

AKS_PORTABLE_END
