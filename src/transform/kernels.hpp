// The kernels: the instruction-set variants of the transform, by name, and which of them this CPU
// runs. Their rows (prime family, support test, entry points) are the registry's (registry.cpp),
// which defines these functions.
#pragma once

#include <optional>
#include <string_view>

namespace transform {

// The best kernel the CPU supports is chosen at run time. portable, avx2 and avx512 run over primes
// below 2^30 in 32-bit lanes, scalar64 and ifma over primes below 2^50 in 64-bit words and lanes.
enum class Kernel { portable, scalar64, avx2, avx512, ifma };
// Every kernel, narrowest first as the registry's rows: the list that tests and benchmarks walk.
inline constexpr Kernel all_kernels[] = {Kernel::portable, Kernel::scalar64, Kernel::avx2,
                                         Kernel::avx512, Kernel::ifma};

bool kernel_supported(Kernel k);
Kernel best_kernel();
const char* kernel_name(Kernel k);
std::optional<Kernel> kernel_named(std::string_view name);

}  // namespace transform
