// The rows of the registry, narrowest first in the order of all_kernels, and the choices read from
// them. A kernel is one ops header, one target file (kernel_*.cpp), its name in kernels.hpp and one
// row here.
#include "registry.hpp"

#include <bit>
#include <string_view>

#include "check.hpp"

namespace transform {

// The entry points of the target files.
namespace portable_kernel {
std::size_t min_size();
void run(const Job<Primes30>& job);
}  // namespace portable_kernel
namespace scalar64_kernel {
std::size_t min_size();
void run(const Job<Primes50>& job);
void square_residues(const ResidueJob& job);
}  // namespace scalar64_kernel
namespace avx2_kernel {
std::size_t min_size();
void run(const Job<Primes30>& job);
}  // namespace avx2_kernel
namespace avx512_kernel {
std::size_t min_size();
void run(const Job<Primes30>& job);
}  // namespace avx512_kernel
namespace ifma_kernel {
std::size_t min_size();
void run(const Job<Primes50>& job);
void square_residues(const ResidueJob& job);
}  // namespace ifma_kernel

namespace {

bool always() {
    return true;
}

#if defined(__x86_64__)
// __builtin_cpu_supports takes only literals: one test per row. __builtin_cpu_init first, as the
// query may come from a static initialiser.
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool has_avx512f() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
bool has_avx512ifma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}
#define AKS_X86(f) f
#else
#define AKS_X86(f) nullptr  // not built for this CPU
#endif

constexpr Target targets[] = {
    {Kernel::portable, "portable", Family::primes30, true, always, portable_kernel::min_size,
     portable_kernel::run, nullptr, nullptr},
    {Kernel::scalar64, "scalar64", Family::primes50, true, always, scalar64_kernel::min_size,
     nullptr, scalar64_kernel::run, scalar64_kernel::square_residues},
    {Kernel::avx2, "avx2", Family::primes30, false, AKS_X86(has_avx2),
     AKS_X86(avx2_kernel::min_size), AKS_X86(avx2_kernel::run), nullptr, nullptr},
    {Kernel::avx512, "avx512", Family::primes30, false, AKS_X86(has_avx512f),
     AKS_X86(avx512_kernel::min_size), AKS_X86(avx512_kernel::run), nullptr, nullptr},
    {Kernel::ifma, "ifma", Family::primes50, false, AKS_X86(has_avx512ifma),
     AKS_X86(ifma_kernel::min_size), nullptr, AKS_X86(ifma_kernel::run),
     AKS_X86(ifma_kernel::square_residues)},
};
#undef AKS_X86

constexpr bool in_order() {
    if (std::size(targets) != std::size(all_kernels)) return false;
    for (std::size_t i = 0; i < std::size(targets); ++i)
        if (targets[i].kernel != all_kernels[i]) return false;
    return true;
}
static_assert(in_order(), "one row per kernel, in the order of all_kernels");

std::size_t index_of(Kernel k) {
    return static_cast<std::size_t>(k);
}

}  // namespace

const Target& target(Kernel k) {
    return targets[index_of(k)];
}

const Target& target_for(Kernel k, std::size_t size) {
    const Target& own = target(k);
    if (size >= own.min_size()) return own;
    for (std::size_t i = index_of(k); i-- > 0;) {
        const Target& t = targets[i];
        if (t.family == own.family && kernel_supported(t.kernel) && size >= t.min_size()) return t;
    }
    AKS_ASSERT(false && "no kernel runs a transform this short");
    return own;
}

unsigned min_log(Kernel k) {
    // Over the kernels built, whether or not this CPU runs them, so that memory estimates for any
    // kernel agree with its squarer; with none built, the shortest plan there is.
    std::size_t size = 0;
    for (std::size_t i = index_of(k) + 1; i-- > 0;) {
        const Target& t = targets[i];
        if (t.family == target(k).family && t.min_size != nullptr)
            size = size == 0 ? t.min_size() : std::min(size, t.min_size());
    }
    return size == 0 ? 1 : static_cast<unsigned>(std::countr_zero(size));
}

bool kernel_supported(Kernel k) {
    const Target& t = target(k);
    return t.supported != nullptr && t.supported();
}

Kernel best_kernel() {
    // The widest supported: IFMA's two or three 50-bit primes in eight lanes beat AVX-512F's three
    // to five 30-bit ones in sixteen at the short lengths this choice is left to, on Intel's cores
    // (where the 32-bit lane product is two micro-ops with ten cycles' latency) and on AMD's Zen 5
    // alike (0.77-0.93 of AVX-512F's time from 2^10 to 2^13 points, 0.82-0.88 from 48 to 512
    // coefficients); longer squares are measured (choice.cpp). Of the baseline kernels the
    // portable one: its four lanes (SSE2's, with the products finished in pmuludq's halves, or
    // NEON's) beat scalar64's one 64-bit word (1.5 times as fast at 2^10 to 2^17 points on an AMD
    // EPYC).
    static const Kernel best = [] {
        for (std::size_t i = std::size(targets); i-- > 0;) {
            const Target& t = targets[i];
            if (kernel_supported(t.kernel) && !t.baseline) return t.kernel;
        }
        return Kernel::portable;
    }();
    return best;
}

const char* kernel_name(Kernel k) {
    return target(k).name;
}

std::optional<Kernel> kernel_named(std::string_view name) {
    for (const Target& t : targets)
        if (name == t.name) return t.kernel;
    return std::nullopt;
}

}  // namespace transform
