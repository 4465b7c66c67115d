// The root tables and lift constants of the 32-bit kernels, built once per process.
//
// Block b has the root z^brv(b); a block whose top bit is j - 1 has the root of the block without
// that bit times z^(2^(19 - j)), so each new entry costs one product. The prime is a template
// argument there so that % p and / p compile to multiplications.
#include "tables.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "check.hpp"

namespace transform {
namespace {

using modular::pow_mod;

constexpr std::size_t root_count = std::size_t{1} << (max_log - 1);

template <u32 p>
void grow_roots(PrimeTables& pt, std::size_t from, std::size_t to) {
    for (std::size_t b = std::max<std::size_t>(from, 1); b < to; ++b) {  // block 0's root is 1
        const auto j = static_cast<unsigned>(std::bit_width(b));
        const std::size_t rest = b - (std::size_t{1} << (j - 1));
        const u64 w = pt.w[rest] * pt.step[j] % p, iw = pt.iw[rest] * pt.istep[j] % p;
        pt.w[b] = static_cast<u32>(w);
        pt.wq[b] = static_cast<u32>((w << 32) / p);
        pt.iw[b] = static_cast<u32>(iw);
        pt.iwq[b] = static_cast<u32>((iw << 32) / p);
    }
}

template <std::size_t... i>
void grow_all(std::array<PrimeTables, max_primes>& prime, std::size_t from, std::size_t to,
              std::index_sequence<i...>) {
    (grow_roots<primes[i]>(prime[i], from, to), ...);
}

#if defined(AKS_CHECKS)
// Reverses the low `bits` bits of b.
std::size_t reverse_bits(std::size_t b, unsigned bits) {
    std::size_t r = 0;
    for (unsigned i = 0; i < bits; ++i, b >>= 1) r = (r << 1) | (b & 1);
    return r;
}
#endif

}  // namespace

Tables::Tables() {
    for (unsigned i = 0; i < max_primes; ++i) {
        PrimeTables& pt = prime[i];
        const u32 p = primes[i];
        pt.p = p;
        pt.pinv = static_cast<u32>(modular::inverse_mod_2_64(p));
        pt.two32 = shoup_const(u64{1} << 32, p);
        for (unsigned j = 0; j <= max_log; ++j) {
            const ShoupConst c = shoup_const(u64{1} << j, p);
            pt.pow2[j] = c.w;
            pt.pow2q[j] = c.wq;
        }
        u64 g = 2;
        while (pow_mod(g, (p - 1) / 2, p) == 1) ++g;  // a non-residue
        const u64 z = pt.z = pow_mod(g, (p - 1) >> max_log, p);
        const u64 zi = pow_mod(z, p - 2, p);
        for (unsigned j = 1; j < max_log; ++j) {
            pt.step[j] = pow_mod(z, u64{1} << (max_log - 1 - j), p);
            pt.istep[j] = pow_mod(zi, u64{1} << (max_log - 1 - j), p);
        }
        // Left uninitialised: ensure_roots writes each entry before any transform reads it.
        for (auto* t : {&pt.w, &pt.wq, &pt.iw, &pt.iwq})
            *t = std::make_unique_for_overwrite<u32[]>(root_count);
        pt.w[0] = pt.iw[0] = 1;
        pt.wq[0] = pt.iwq[0] = static_cast<u32>((u64{1} << 32) / p);
    }
    const u64 p0 = primes[0], p1 = primes[1], p2 = primes[2];
    const u64 p0i1 = pow_mod(p0, p1 - 2, p1), p1i2 = pow_mod(p1, p2 - 2, p2);
    const u64 p01i2 = pow_mod(p0 * p1 % p2, p2 - 2, p2);
    for (unsigned lg = 0; lg <= max_log; ++lg) {
        // Inverse transform outputs y = N c R^-1 (R^-1 from the Montgomery square), so the residue
        // of the coefficient c is y R / N.
        auto r_over_n = [&](u64 p) {
            return (u64{1} << 32) % p * pow_mod(pow_mod(2, lg, p), p - 2, p) % p;
        };
        CrtConsts& c = crt[lg];
        c.a0 = shoup_const(r_over_n(p0), primes[0]);
        c.a1 = shoup_const(r_over_n(p1) * p0i1 % p1, primes[1]);
        c.b1 = shoup_const(p0i1, primes[1]);
        c.a2 = shoup_const(r_over_n(p2) * p01i2 % p2, primes[2]);
        c.b2 = shoup_const(p01i2, primes[2]);
        c.c2 = shoup_const(p1i2, primes[2]);
        for (unsigned i = 0; i < max_primes; ++i)
            scale[lg][i] = shoup_const(r_over_n(primes[i]), primes[i]);
    }
    for (unsigned j = 0; j < max_primes; ++j)
        for (unsigned i = 0; i < max_primes; ++i)
            if (i != j)
                inverse[j][i] =
                    shoup_const(pow_mod(primes[j], primes[i] - 2, primes[i]), primes[i]);
}

void Tables::ensure_roots(unsigned log_size) {
    const std::size_t need = std::size_t{1} << (log_size - 1);
    if (roots_.load(std::memory_order_acquire) >= need) return;
    const std::lock_guard lock(grow_);
    const std::size_t have = roots_.load(std::memory_order_relaxed);
    if (have >= need) return;
    grow_all(prime, have, need, std::make_index_sequence<max_primes>{});
#if defined(AKS_CHECKS)
    // Every new entry against a direct power of z.
    for (const PrimeTables& pt : prime) {
        for (std::size_t b = have; b < need; ++b) {
            const u64 w = pow_mod(pt.z, reverse_bits(b, max_log - 1), pt.p);
            AKS_ASSERT(pt.w[b] == w && pt.iw[b] * w % pt.p == 1);
            AKS_ASSERT(pt.wq[b] == static_cast<u32>((w << 32) / pt.p));
        }
    }
#endif
    roots_.store(need, std::memory_order_release);
}

Tables& tables() {
    static Tables t;
    return t;
}

}  // namespace transform
