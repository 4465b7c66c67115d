// The portable kernel: the level code on one 32-bit lane, for any CPU.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kernel.hpp"

namespace transform::portable_kernel {
#include "ops_portable-inl.hpp"
// The level code, built on the Ops above.
#include "kernel-inl.hpp"
}  // namespace transform::portable_kernel
