// Exact squaring in (Z/n)[x]/(x^r - 1) for any n < 2^64, by number-theoretic transforms built on
// the AVX-512 IFMA instructions (vpmadd52luq / vpmadd52huq: the low and high 52 bits of a 52 x 52
// bit product, added to a 64-bit lane).
//
// A coefficient of the folded square is a sum of at most r products below n^2, so it is below
// r n^2 <= 2^19 n^2. It is computed exactly modulo primes p = k 2^20 + 1 just below 2^50: two of
// them (product above 2^99) when n < 2^40, three (product above 2^149) otherwise. Each prime's
// square runs as a transform over 64-bit lanes holding 52-bit residues, eight per register; the
// residues are folded by x^r - 1, lifted by the Chinese remainder theorem and reduced modulo n.
// The algorithm is described in ifma.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace transform::ifma {

// True when this CPU can run the kernel: AVX-512F and AVX-512 IFMA.
bool supported();

// Largest r: the transform then has 2^20 points (linear squares of up to 2^19 coefficients).
inline constexpr std::size_t max_r = std::size_t{1} << 19;

struct ModN;

// Bytes of a Squarer's transform buffers once it has squared polynomials of r coefficients, the
// largest it holds for squares of up to r.
std::size_t buffer_bytes(std::uint64_t n, std::size_t r);
// The primes that the squares modulo n run over: two for n < 2^40, else three.
unsigned primes_used(std::uint64_t n);
// Transform points, summed over the primes, of one square of len coefficients.
std::size_t points(std::uint64_t n, std::size_t len);

// One squarer per thread: it owns the scratch buffers, so square() allocates nothing once it has
// seen its largest size. The root tables are built once per process, grow with the largest
// transform asked for, and are shared read-only.
class Squarer {
  public:
    // 2 <= n < 2^64, else std::invalid_argument; also thrown when the CPU is not supported().
    explicit Squarer(std::uint64_t n);
    ~Squarer();
    Squarer(const Squarer&) = delete;
    Squarer& operator=(const Squarer&) = delete;

    // out[i] = coefficient i of a^2 mod (x^r - 1), reduced mod n, for i < min(2 len - 1, r);
    // returns that count. a holds len values in [0, n); 1 <= len <= r <= max_r; out may be the
    // same array as a.
    std::size_t square(const std::uint64_t* a, std::size_t len, std::size_t r, std::uint64_t* out);
    // The same on 32-bit coefficients; n < 2^32 only (std::invalid_argument otherwise).
    std::size_t square(const std::uint32_t* a, std::size_t len, std::size_t r, std::uint32_t* out);

  private:
    std::unique_ptr<const ModN> mod_;     // the constants of n
    std::vector<std::uint64_t> storage_;  // one transform buffer per prime, 64-byte aligned inside
};

}  // namespace transform::ifma
