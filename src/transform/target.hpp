// The pragmas around each kernel's code (kernel_*.cpp): AKS_TARGET_BEGIN("isa") compiles the
// functions up to AKS_TARGET_END for that instruction set alone, so the program still starts on any
// x86-64 CPU and the registry calls in only when the CPU has it; AKS_PORTABLE_BEGIN/END wrap the
// portable kernel, which needs no target but a vectoriser that does not refuse its products.
#pragma once

#define AKS_PRAGMA(x) _Pragma(#x)

#if defined(__clang__)
#define AKS_TARGET_BEGIN(isa) \
    AKS_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define AKS_TARGET_END AKS_PRAGMA(clang attribute pop)
#define AKS_PORTABLE_BEGIN
#define AKS_PORTABLE_END
#else
// GCC 12's avx512fintrin.h builds its "undefined" pass-through operand by self-initialisation,
// which -W(maybe-)uninitialized reports in every intrinsic that uses it.
#define AKS_TARGET_BEGIN(isa)                            \
    AKS_PRAGMA(GCC push_options)                         \
    AKS_PRAGMA(GCC target(isa))                          \
    AKS_PRAGMA(GCC diagnostic push)                      \
    AKS_PRAGMA(GCC diagnostic ignored "-Wuninitialized") \
    AKS_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define AKS_TARGET_END             \
    AKS_PRAGMA(GCC diagnostic pop) \
    AKS_PRAGMA(GCC pop_options)
// GCC vectorises the widening high products (ops_portable-inl.hpp) only if its cost model lets it:
// its SSE2 costs call four scalar products cheaper, which measures about 1.5 times slower.
#define AKS_PORTABLE_BEGIN       \
    AKS_PRAGMA(GCC push_options) \
    AKS_PRAGMA(GCC optimize("vect-cost-model=unlimited"))
#define AKS_PORTABLE_END AKS_PRAGMA(GCC pop_options)
#endif
