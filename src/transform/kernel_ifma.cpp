// The IFMA kernel: the 50-bit level code on eight 52-bit residues in 64-bit lanes. Only the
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

AKS_TARGET_BEGIN("avx512f,avx512ifma")

namespace transform::ifma_kernel {
#include "ops_ifma-inl.hpp"
// The levels with the 50-bit primes' fill and lift, built on the Ops above.
#include "kernel50-inl.hpp"
}  // namespace transform::ifma_kernel

AKS_TARGET_END
#endif  // __x86_64__
