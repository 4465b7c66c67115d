// The scalar 64-bit kernel: the 50-bit level code on one residue at a time, in plain C++ that any
// 64-bit CPU runs. Where no vector kernel is supported it competes with the portable kernel, and
// the measured choice (choice.cpp) keeps the faster of the two on the CPU at hand.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "job.hpp"
#include "ops.hpp"

namespace transform::scalar64_kernel {
#include "ops_scalar64-inl.hpp"
// The levels with the 50-bit primes' fill and lift, built on the Ops above.
#include "kernel50-inl.hpp"
}  // namespace transform::scalar64_kernel
