// Exact squaring of polynomials over Z/n, folded modulo x^r - 1, for n beyond the reach of the
// transform primes' own lift (max_bits) and up to crt_max_bits: modulo many one-word primes, joined
// by the explicit Chinese remainder theorem.
//
// A coefficient of the folded square is below r n^2. It is computed modulo k primes p_i whose
// product P exceeds twice that bound: each operand is reduced modulo every p_i (from its limbs or
// 52-bit digits, against the powers of two mod p_i), squared modulo p_i, and each of the r folded
// residue vectors lifted to one value mod n at once:
//   X = sum_i y_i (P / p_i) - q P,  y_i = x_i (P / p_i)^-1 mod p_i,  q = floor(sum_i y_i / p_i),
// so X mod n is sum_i y_i ((P / p_i) mod n) + q (-P mod n), reduced: k products of a word by n's
// limbs per coefficient, linear in k as the reductions to residues are. The quotient q is a
// fixed-point sum of the y_i / p_i, each term a few units short, and a bias of as many units per
// term makes it exact while X < P / 2.
//
// Where the CPU has IFMA the primes are 50-bit transform primes, each squared by one transform of
// the IFMA kernel (ResidueJob), which also folds and scales its residues to y_i; elsewhere they
// are primes in (2^61, 2^62), each squared by a Squarer of its own (two or three transform primes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kernels.hpp"
#include "modular.hpp"
#include "primes.hpp"
#include "squarer.hpp"
#include "tables.hpp"

namespace transform {

// The widest n (in bits) that these squares take; the primes for it at every r up to max_r.
inline constexpr unsigned crt_max_bits = 4096;

// The fewest primes in (2^61, 2^62) whose product exceeds twice the bound 2^(c + 2 bits) of a
// folded square's coefficients (r <= 2^c, n - 1 of `bits` bits): each prime is above 2^61.
constexpr unsigned crt_primes_needed(unsigned bits, std::size_t r) {
    return (detail::bound_log2(bits, r) + 1 + 60) / 61;
}
inline constexpr unsigned crt_max_primes = crt_primes_needed(crt_max_bits, max_r);
static_assert(crt_max_primes == 135, "4096-bit n at r = 2^21 over 135 primes");

// The transform primes of the squares by IFMA, largest first: the residue_max_primes largest below
// 2^50 that are 1 mod 2^22, all within 2^35 of 2^50 (enough for 4096-bit n at r = 2^21).
inline constexpr unsigned residue_max_primes = 170;
std::span<const std::uint64_t> residue_primes();
// The fewest of them whose product exceeds twice the bound for n - 1 of `bits` bits at r.
unsigned residue_primes_needed(unsigned bits, std::size_t r);

// The modulus n >= 2^64 of L >= 2 limbs, any L: reductions of values below 2^64 n by one quotient
// word, estimated from the top 128 bits of the value against the top 64 bits of n (d): floor(top /
// (d + 1)) never overestimates and falls short by at most five, which subtractions of n finish.
class LongModulus {
  public:
    explicit LongModulus(std::span<const std::uint64_t> n);

    unsigned limbs() const { return static_cast<unsigned>(n_.size()); }
    const std::uint64_t* data() const { return n_.data(); }

    // out[0, L) = s mod n for s below 2^64 n in s[0, L + 1), which it clobbers; out may be s.
    void reduce(std::uint64_t* s, std::uint64_t* out) const;

  private:
    std::vector<std::uint64_t> n_;
    unsigned shift_;     // bits of n less 64
    std::uint64_t top_;  // n >> shift_: d, its top bit set
};

class CrtSquarer {
  public:
    // n >= 2^64 in little-endian limbs without leading zero limbs, at most crt_max_bits bits;
    // squares of up to largest_r <= max_r coefficients, by kernel k (measured for the primes'
    // squares when none is given: kernel_for). Throws std::invalid_argument otherwise.
    CrtSquarer(std::span<const std::uint64_t> n, std::size_t largest_r,
               std::optional<Kernel> kernel = std::nullopt);

    // As Squarer::square for a wide modulus: out[i] (L words each) = coefficient i of a^2 mod
    // (x^r - 1, n) for i < min(2 len - 1, r); returns that count. out may be a.
    std::size_t square(const std::uint64_t* a, std::size_t len, std::size_t r, std::uint64_t* out);

    // Whether square_times_linear takes the step: over the transform primes (IFMA, odd n), for
    // step below 2^32.
    bool fuses_linear(std::uint64_t step) const;
    // out = a^2 (x - step) mod (x^r - 1, n), or a^2 (x + step) with `plus`: its min(2 len, r)
    // coefficients, the count returned; out may be a. Throws std::invalid_argument unless
    // fuses_linear(step). The step is taken on the y_i of every prime, as the values
    // c_(j-1) - step c_j + step B (in [0, 2^32 B) for B = 2^(c + 2 bits) above every
    // coefficient c_j of the square), and -step B mod n is one more column of the lift; with
    // plus, c_(j-1) + step c_j.
    std::size_t square_times_linear(const std::uint64_t* a, std::size_t len, std::size_t r,
                                    std::uint64_t* out, std::uint64_t step, bool plus = false);

    // The primes its squares run over.
    unsigned primes() const { return static_cast<unsigned>(primes_.size()); }

    // A prime's constants for its residues in 52-bit lanes: 2^52 and 2^104 mod p.
    struct Reduction {
        std::uint64_t p;
        Shoup<Primes50> two52, two104;
    };

    // The kernel its squares run where that follows from n alone, without a measurement: IFMA
    // for an odd n where the CPU has it and no other kernel is asked for (the residues' own
    // transforms); nullopt where each prime's squarer takes the kernel given or measured.
    static std::optional<Kernel> direct_kernel(std::span<const std::uint64_t> n,
                                               std::optional<Kernel> kernel = std::nullopt);

    // Heap bytes of a squarer for n at r once it has squared polynomials of r coefficients, with
    // kernel k: its constants, the residues of every prime and each prime's squarer.
    static std::size_t heap_bytes(std::span<const std::uint64_t> n, std::size_t r, Kernel k);
    // Bytes of the tables that all squarers for n at r with kernel k share (residue_tables()).
    static std::size_t shared_bytes(std::span<const std::uint64_t> n, std::size_t r, Kernel k);

  private:
    // s + top 2^128 (below 2^132) mod prime i.
    std::uint64_t fold(modular::u128 s, std::uint64_t top, std::size_t i) const;
    // Each of a's len coefficients mod every prime, into residues_: by words, or by IFMA lanes.
    void residues_by_words(const std::uint64_t* a, std::size_t len);
    void residues_by_lanes(const std::uint64_t* a, std::size_t len);
    // Lifts coefficient j of the residues to out[0, L).
    void lift(std::size_t j, std::uint64_t* out);
    // A step of square_times_linear.
    struct Step {
        std::uint64_t a;
        bool plus;
    };
    // The square by the transform primes, times the step if one is given.
    std::size_t square_direct(const std::uint64_t* a, std::size_t len, std::size_t r,
                              std::uint64_t* out, const Step* step);
    // Lifts the first `folded` coefficients of the y_i to out, eight at a time by IFMA lanes;
    // minus_step: the a of a step by x - a, whose a B the lift takes out (0: none).
    void lift_by_lanes(std::size_t folded, std::uint64_t* out, std::uint64_t minus_step);

    LongModulus n_;
    std::size_t largest_r_;
    bool direct_;  // over the transform primes by IFMA; else over 62-bit primes by squarers
    std::vector<std::uint64_t> primes_;
    std::vector<modular::Shoup64> inverse_;  // per prime, (P / p)^-1 mod p
    // Per limb t, (P / p_i mod n)_t for each prime and then (-P mod n)_t: the lift's columns.
    std::vector<std::uint64_t> columns_;
    std::size_t stride_ = 0;               // residues per prime: largest_r, padded to eights
    std::vector<std::uint64_t> residues_;  // per prime, stride_ values
    std::vector<std::uint64_t> sum_;       // one coefficient's sum, L + 2 limbs
    // Per prime: floor(2^125 / p) (62-bit primes) or floor(2^101 / p) (IFMA): the quotient's.
    std::vector<std::uint64_t> fraction_;

    // Over 62-bit primes: per prime 2^64 mod p (by Shoup's product), 2^128 mod p, and
    // floor(2^71 / p), the fold of a residue's sum of products; 2^(64 t) mod p for t < L; its
    // squarer; one coefficient's y_i and q.
    struct Fold {
        modular::Shoup64 two64;
        std::uint64_t two128, barrett;
    };
    std::vector<Fold> folds_;
    std::vector<std::uint64_t> powers_;
    std::vector<std::unique_ptr<Squarer>> squarers_;
    std::vector<std::uint64_t> y_;

    // By IFMA (odd n): the primes' tables, 52-bit digits of n, per prime and digit
    // 2^(52 d) mod p, per prime its Reduction, per transform size and prime the scale to y_i;
    // the lift's columns times 2^104 by digit; n by digits; eight coefficients' digits or terms,
    // and their sums; the transform's buffer.
    const PrimeTables<Primes50>* tables_ = nullptr;
    std::size_t digits_ = 0;
    std::vector<std::uint64_t> split_;
    std::vector<Reduction> reductions_;
    std::vector<std::uint64_t> offsets_;  // per prime, the y of the steps' bound B
    // The last step's a, and per prime its Shoup multiplier and a times the offset.
    std::uint64_t step_a_ = 0;
    bool step_set_ = false;
    std::vector<Shoup<Primes50>> step_factors_;
    std::vector<std::uint64_t> step_offsets_;
    std::vector<Shoup<Primes50>> scales_;
    std::vector<std::uint64_t> digit_columns_;
    std::vector<std::uint64_t> n52_;  // n by them
    std::uint64_t ninv52_ = 0;        // -n^-1 mod 2^52
    std::vector<std::uint64_t> block_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> buffer_;
};

// The 62-bit primes of CrtSquarer, largest first: the crt_max_primes largest primes below 2^62
// that are 3 mod 4 (as they have always been chosen; any would do).
std::span<const std::uint64_t> crt_primes();

// The root tables of residue_primes(), shared by every squarer.
ResidueTables& residue_tables();

}  // namespace transform
