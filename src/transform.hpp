// Exact squaring of polynomials over Z/n, folded modulo x^r - 1.
//
// Coefficients are residues in [0, n) with n < 2^31, so one coefficient of the linear square is a
// sum of at most r products below 2^62: with r <= 2^17 that is below 2^79. Three NTT primes below
// 2^30 have a product above 2^88, so the square is computed exactly modulo each prime by a
// number-theoretic transform, folded by x^r - 1 while still in residues, and only the r folded
// values are lifted by the Chinese remainder theorem and reduced modulo n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace transform {

// Largest r the squarer accepts; the linear square then has at most 2^18 - 1 coefficients.
inline constexpr std::size_t max_r = std::size_t{1} << 17;

// Instruction-set variants of the transform; the best one the CPU supports is chosen at run time.
enum class Kernel { portable, avx2, avx512 };

bool kernel_supported(Kernel k);
Kernel best_kernel();
const char* kernel_name(Kernel k);

// Squares of fewer coefficients than this use the schoolbook product (measured crossover).
std::size_t default_crossover(Kernel k);

struct ModN;

// One squarer per thread: it owns the scratch buffers, so square() allocates nothing once it has
// seen its largest size. The root tables are built once per process and shared read-only.
class Squarer {
  public:
    // 2 <= n < 2^31. k must be supported by the CPU; tests and benchmarks pick the kernel and the
    // schoolbook crossover (len < crossover squares by schoolbook; 0 = default_crossover(k)) to
    // exercise each path.
    explicit Squarer(std::uint32_t n, Kernel k = best_kernel(), std::size_t crossover = 0);
    ~Squarer();

    // out[i] = coefficient i of a^2 mod (x^r - 1), reduced mod n, for i < min(2 len - 1, r);
    // returns that count. a holds len coefficients in [0, n); 1 <= len <= r <= max_r.
    // out must have room for min(2 len - 1, r) values and may be the same array as a.
    std::size_t square(const std::uint32_t* a, std::size_t len, std::size_t r, std::uint32_t* out);

  private:
    std::unique_ptr<const ModN> mod_;  // the constants of n
    Kernel kernel_;
    std::size_t crossover_;
    std::vector<std::uint32_t> storage_;  // three transform buffers, 64-byte aligned inside
    std::vector<std::uint32_t> linear_;   // schoolbook result before folding
};

}  // namespace transform
