// The AVX2 kernel: the 30-bit level code on eight 32-bit lanes. Only the
// functions between the target begin and end use these instructions; the registry calls in here
// only when the CPU has them.
#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "job.hpp"
#include "ops.hpp"
#include "target.hpp"

AKS_TARGET_BEGIN("avx2")

namespace transform::avx2_kernel {
#include "ops_avx2-inl.hpp"
// The levels with the 30-bit primes' fill and lift, built on the Ops above.
#include "kernel30-inl.hpp"
}  // namespace transform::avx2_kernel

AKS_TARGET_END
#endif  // __x86_64__
