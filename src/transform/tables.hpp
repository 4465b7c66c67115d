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
    u32 p, pinv;  // pinv = p^-1 mod 2^32
    u64 barrett;  // floor((2^64 - 1) / p): a 64-bit value mod p in [0, 2p) by one high product
    // Forward and inverse block roots c and floor(c 2^32 / p), filled as far as the largest
    // transform so far needs them (Tables::ensure_roots).
    std::unique_ptr<u32[]> w, wq, iw, iwq;
    u64 z;                                 // of order 2^20
    std::array<u64, max_log> step, istep;  // z^(2^(19 - j)) and its inverse

    u32 reduce(u64 x) const {  // in [0, 2p)
        return static_cast<u32>(x - static_cast<u64>((u128{x} * barrett) >> 64) * p);
    }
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

}  // namespace transform
