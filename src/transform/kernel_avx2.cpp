// The AVX2 kernel: the level code on eight 32-bit lanes. Only the functions between the
// target push and pop use these instructions, so the program still starts on any x86-64 CPU; the
// squarer calls in here only when the CPU has them.
#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kernel.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace transform::avx2_kernel {
#include "ops_avx2-inl.hpp"
// The level code, built on the Ops above.
#include "kernel-inl.hpp"
}  // namespace transform::avx2_kernel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif  // __x86_64__
