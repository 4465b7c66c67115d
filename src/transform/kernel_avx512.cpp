// The AVX-512F kernel: the 30-bit level code on sixteen 32-bit lanes. Only the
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

AKS_TARGET_BEGIN("avx512f")

namespace transform::avx512_kernel {
#include "ops_avx512-inl.hpp"
// The levels with the 30-bit primes' fill and lift, built on the Ops above.
#include "kernel30-inl.hpp"
}  // namespace transform::avx512_kernel

AKS_TARGET_END
#endif  // __x86_64__
