// The AVX-512F kernel: the level code on sixteen 32-bit lanes. Only the functions between the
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
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's avx512fintrin.h builds its "undefined" pass-through operand by self-initialisation,
// which -W(maybe-)uninitialized reports in every intrinsic that uses it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace transform::avx512_kernel {
#include "ops_avx512-inl.hpp"
// The level code, built on the Ops above.
#include "kernel-inl.hpp"
}  // namespace transform::avx512_kernel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#endif  // __x86_64__
