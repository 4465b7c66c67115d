// Constants of the 32-bit kernels: per prime the block roots of the transform with their Shoup
// quotients, the Montgomery inverse, the constants of the Chinese remainder lift, and the
// constants of a modulus n below 2^31.
//
// The transform factors x^N - 1 as a tree of x^2h - c^2 = (x^h - c)(x^h + c); the root of block b
// at every level is z^brv(b), z of order 2^20 and brv reversing 19 bits, so one table serves every
// size: a transform of 2^k points reads only the first 2^(k-1) entries. The tables grow with the
// largest transform asked for, so a run of short transforms never builds the long ones.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "primes.hpp"

namespace transform {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using modular::u128;

// A multiplier for Shoup products: w = c mod m and floor(w 2^32 / m).
struct ShoupConst {
    u32 w, wq;
};

constexpr ShoupConst shoup_const(u64 c, u32 m) {
    const auto w = static_cast<u32>(c % m);
    return {w, static_cast<u32>((u64{w} << 32) / m)};
}

// Shoup product x w mod p in [0, 2p) for any 32-bit x, given w < p and wq = floor(w 2^32 / p).
inline u32 shoup(u32 x, u32 w, u32 wq, u32 p) {
    const auto q = static_cast<u32>((u64{x} * wq) >> 32);
    return x * w - q * p;
}

// Montgomery square x^2 R^-1 mod p in (0, 2p) for x < 2p, p < 2^30, pinv = p^-1 mod 2^32.
inline u32 mont_square(u32 x, u32 pinv, u32 p) {
    const u32 m = x * x * pinv;
    return static_cast<u32>((u64{x} * x) >> 32) - static_cast<u32>((u64{m} * p) >> 32) + p;
}

struct PrimeTables {
    u32 p, pinv;       // pinv = p^-1 mod 2^32
    ShoupConst two32;  // 2^32 mod p, for 64-bit operands
    // Forward and inverse block roots c and floor(c 2^32 / p), filled as far as the largest
    // transform so far needs them (Tables::ensure_roots).
    std::unique_ptr<u32[]> w, wq, iw, iwq;
    std::array<u32, max_log + 1> pow2, pow2q;  // 2^j mod p and floor(2^j 2^32 / p)
    u64 z;                                     // of order 2^20
    std::array<u64, max_log> step, istep;      // z^(2^(19 - j)) and its inverse
};

// Constants of the three-prime Garner lift of the vector kernels, for one transform size (they
// absorb 1/N and the R^-1 of the Montgomery square).
struct CrtConsts {
    ShoupConst a0, a1, b1, a2, b2, c2;
};

// Shared, read-only once filled; built on first use.
class Tables {
  public:
    std::array<PrimeTables, max_primes> prime;
    std::array<CrtConsts, max_log + 1> crt;
    // For the lift of any number of primes: R / N mod p_i per transform size, and p_j^-1 mod p_i.
    std::array<std::array<ShoupConst, max_primes>, max_log + 1> scale;
    std::array<std::array<ShoupConst, max_primes>, max_primes> inverse;

    Tables();
    // Makes the block roots of transforms up to 2^log_size available; safe from any thread.
    void ensure_roots(unsigned log_size);

  private:
    std::atomic<std::size_t> roots_{1};  // entries filled in every root table
    std::mutex grow_;
};

Tables& tables();

// The constants of a modulus n < 2^31 for the last Garner step and the schoolbook path.
struct ModN {
    u32 n;
    u64 mu;                 // floor((2^64 - 1) / n)
    u64 two64;              // 2^64 mod n
    ShoupConst e0, e1, e2;  // 1, p0 and p0 p1 mod n

    explicit ModN(u32 modulus)
        : n(modulus),
          mu(~u64{0} / modulus),
          two64((~u64{0} % modulus + 1) % modulus),
          e0(shoup_const(1, modulus)),
          e1(shoup_const(primes[0], modulus)),
          e2(shoup_const(u64{primes[0]} * primes[1], modulus)) {}

    u32 reduce(u64 s) const {
        u64 r = s - static_cast<u64>((u128{s} * mu) >> 64) * n;
        if (r >= n) r -= n;
        if (r >= n) r -= n;
        return static_cast<u32>(r);
    }

    u32 reduce(u128 s) const {
        return reduce(u64{reduce(static_cast<u64>(s >> 64))} * two64 + reduce(static_cast<u64>(s)));
    }
};

// The constants of any modulus n for the last step of the wide lift: c mod n from the Garner
// digits v_i of c, as the sum of v_i (p_0 ... p_(i-1) mod n). The sum of up to five products below
// 2^30 2^64 fits 128 bits; for odd n (every n the test sends here) one Montgomery reduction then
// brings it below n, the constants carrying the factor 2^64 it divides out.
struct ModN64 {
    u64 n;
    u64 inverse;                        // n^-1 mod 2^64, odd n
    std::array<u64, max_primes> place;  // p_0 ... p_(i-1) (times 2^64 for odd n) mod n

    explicit ModN64(u64 modulus) : n(modulus), inverse(modular::inverse_mod_2_64(modulus)) {
        const u64 r = modulus % 2 != 0 ? static_cast<u64>((u128{1} << 64) % modulus) : 1 % n;
        u64 product = r;
        for (unsigned i = 0; i < max_primes; ++i) {
            place[i] = product;
            product = modular::mul_mod(product, primes[i], n);
        }
    }

    u64 combine(const u32* v, unsigned count) const {
        u128 s = 0;
        for (unsigned i = 0; i < count; ++i) s += u128{v[i]} * place[i];
        if (n % 2 == 0) return static_cast<u64>(s % n);
        // s - m n is a multiple of 2^64 (their low words agree), so its high word is the
        // difference of the high words, in (-n, 2^33).
        const u64 m = static_cast<u64>(s) * inverse;
        const auto hi = static_cast<u64>(s >> 64), mn = static_cast<u64>((u128{m} * n) >> 64);
        // Negative (hi < mn, as often as not) gets n back by mask rather than a branch.
        const u64 t = hi - mn + (n & (u64{0} - static_cast<u64>(hi < mn)));
        return t < n ? t : t % n;
    }
};

}  // namespace transform
