// The root tables and lift constants of both prime families, built once per process each.
//
// Block b has the root z^brv(b); a block whose top bit is j - 1 has the root of the block without
// that bit times z^(2^(max_log - 1 - j)), so each new entry costs one Shoup product, and its
// quotient one more product by p^-1 mod 2^64.
#include "tables.hpp"

#include <algorithm>
#include <bit>

#include "check.hpp"

namespace transform {
namespace {

using modular::mul_mod;
using modular::pow_mod;

template <class F>
void grow_roots(const PrimeTables<F>& pt, typename PrimeTables<F>::Roots& t, std::size_t from,
                std::size_t to) {
    for (std::size_t b = std::max<std::size_t>(from, 1); b < to; ++b) {  // block 0's root is 1
        const auto j = static_cast<unsigned>(std::bit_width(b));
        const std::size_t rest = b - (std::size_t{1} << (j - 1));
        const u64 w = pt.step[j](t.w[rest]);
        t.w[b] = static_cast<typename F::word>(w);
        t.wq[b] = pt.quotient(w);
    }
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

template <class F>
void init_prime(PrimeTables<F>& pt, u64 p) {
    using word = typename F::word;
    pt.p = static_cast<word>(p);
    pt.pinv64 = modular::inverse_mod_2_64(p);
    pt.pinv = static_cast<word>(pt.pinv64 & (~u64{0} >> (64 - F::r_bits)));
    pt.two32 = shoup_const<F>(u64{1} << 32, p);
    pt.two_shoup = modular::Shoup64(pow_mod(2, F::shoup_bits, p), p);
    for (unsigned t = 0; t < 2 * limbs::max_limbs; ++t)
        pt.half[t] = shoup_const<F>(pow_mod(2, u64{32} * t, p), p);
    for (unsigned j = 0; j <= max_log; ++j) {
        const Shoup<F> c = shoup_const<F>(u64{1} << j, p);
        pt.pow2[j] = c.w;
        pt.pow2q[j] = c.wq;
    }
    u64 g = 2;
    while (pow_mod(g, (p - 1) / 2, p) == 1) ++g;  // a non-residue
    const u64 z = pt.z = pow_mod(g, (p - 1) >> max_log, p);
    for (unsigned j = 1; j < max_log; ++j)
        pt.step[j] = modular::Shoup64(pow_mod(z, u64{1} << (max_log - 1 - j), p), p);
}

template <class F>
Tables<F>::Tables() {
    for (unsigned i = 0; i < F::max_count; ++i) init_prime(prime[i], F::primes[i]);
    capacity_ = first_capacity;
    allocate(first_capacity, 0, 0, F::base_count);
    active_.store(F::base_count, std::memory_order_release);
    const u64 p0 = F::primes[0], p1 = F::primes[1], p2 = F::primes[2];
    const u64 p0i1 = pow_mod(p0, p1 - 2, p1), p1i2 = pow_mod(p1, p2 - 2, p2);
    const u64 p01i2 = pow_mod(mul_mod(p0, p1, p2), p2 - 2, p2);
    for (unsigned lg = 0; lg <= max_log; ++lg) {
        // Inverse transform outputs y = N c R^-1 (R^-1 from the Montgomery square), so the residue
        // of the coefficient c is y R / N.
        auto r_over_n = [lg](u64 p) {
            return mul_mod(pow_mod(2, F::r_bits, p), pow_mod(pow_mod(2, lg, p), p - 2, p), p);
        };
        CrtConsts<F>& c = crt[lg];
        c.a0 = shoup_const<F>(r_over_n(p0), p0);
        c.a1 = shoup_const<F>(mul_mod(r_over_n(p1), p0i1, p1), p1);
        c.b1 = shoup_const<F>(p0i1, p1);
        c.a2 = shoup_const<F>(mul_mod(r_over_n(p2), p01i2, p2), p2);
        c.b2 = shoup_const<F>(p01i2, p2);
        c.c2 = shoup_const<F>(p1i2, p2);
        for (unsigned i = 0; i < F::max_count; ++i)
            scale[lg][i] = shoup_const<F>(r_over_n(F::primes[i]), F::primes[i]);
    }
    for (unsigned j = 0; j < F::max_count; ++j)
        for (unsigned i = 0; i < F::max_count; ++i)
            if (i != j)
                inverse[j][i] = shoup_const<F>(
                    pow_mod(F::primes[j], F::primes[i] - 2, F::primes[i]), F::primes[i]);
}

template <class F>
void Tables<F>::allocate(std::size_t capacity, std::size_t filled, unsigned from, unsigned to) {
    using word = typename F::word;
    for (unsigned i = from; i < to; ++i) {
        PrimeTables<F>& pt = prime[i];
        auto t = std::make_unique<typename PrimeTables<F>::Roots>();
        // Left uninitialised past the entries in use: ensure_roots writes each entry before any
        // transform reads it.
        for (auto* a : {&t->w, &t->wq}) *a = std::make_unique_for_overwrite<word[]>(capacity);
        if (const auto* old = pt.roots.load(std::memory_order_relaxed); old != nullptr) {
            std::copy_n(old->w.get(), filled, t->w.get());
            std::copy_n(old->wq.get(), filled, t->wq.get());
        } else {
            t->w[0] = 1;
            t->wq[0] = pt.quotient(1);
        }
        pt.roots.store(t.get(), std::memory_order_release);
        kept_.push_back(std::move(t));
    }
}

template <class F>
void Tables<F>::ensure_roots(unsigned log_size, unsigned count) {
    const std::size_t need = std::size_t{1} << (log_size - 1);
    if (roots_.load(std::memory_order_acquire) >= need &&
        active_.load(std::memory_order_acquire) >= count)
        return;
    const std::lock_guard lock(grow_);
    const std::size_t have = roots_.load(std::memory_order_relaxed);
    const unsigned active = active_.load(std::memory_order_relaxed);
    if (count > active) {
        // New primes' tables, filled as far as the others before any transform may read them.
        allocate(capacity_, 0, active, count);
        for (unsigned i = active; i < count; ++i)
            grow_roots(prime[i], *prime[i].roots.load(), 1, have);
        active_.store(count, std::memory_order_release);
    }
    const unsigned primes = std::max(active, count);
    if (have >= need) return;
    if (need > capacity_) {
        allocate(full_capacity, have, 0, primes);
        capacity_ = full_capacity;
    }
    // Filled in the arrays just published, which no transform reads past `have` until roots_
    // says so.
    for (unsigned i = 0; i < primes; ++i) grow_roots(prime[i], *prime[i].roots.load(), have, need);
#if defined(AKS_CHECKS)
    // Every new entry against a direct power of z.
    for (unsigned i = 0; i < primes; ++i) {
        const PrimeTables<F>& pt = prime[i];
        const auto& t = *pt.roots.load();
        for (std::size_t b = have; b < need; ++b) {
            const u64 w = pow_mod(pt.z, reverse_bits(b, max_log - 1), pt.p);
            AKS_ASSERT(t.w[b] == w);
            AKS_ASSERT(t.wq[b] == static_cast<u64>((u128{w} << F::shoup_bits) / pt.p));
        }
    }
#endif
    roots_.store(need, std::memory_order_release);
}

template <class F>
Tables<F>& tables() {
    static Tables<F> t;
    return t;
}

ResidueTables::ResidueTables(std::span<const u64> primes)
    : size_(primes.size()),
      prime_(std::make_unique<PrimeTables<Primes50>[]>(primes.size())),
      filled_(primes.size(), 0) {
    for (std::size_t i = 0; i < size_; ++i) {
        AKS_ASSERT(primes[i] < (u64{1} << Primes50::prime_bits) &&
                   primes[i] % (u64{1} << max_log) == 1);
        init_prime(prime_[i], primes[i]);
    }
}

const PrimeTables<Primes50>* ResidueTables::ensure(unsigned log_size, unsigned count) {
    AKS_ASSERT(count <= size_ && log_size >= 1 && log_size <= max_log);
    const std::size_t need = std::size_t{1} << (log_size - 1);
    const std::lock_guard lock(grow_);
    for (unsigned i = 0; i < count; ++i) {
        PrimeTables<Primes50>& pt = prime_[i];
        const std::size_t have = filled_[i];
        if (have >= need) continue;
        auto t = std::make_unique<PrimeTables<Primes50>::Roots>();
        for (auto* a : {&t->w, &t->wq}) *a = std::make_unique_for_overwrite<u64[]>(need);
        if (have > 0) {
            const auto* old = pt.roots.load(std::memory_order_relaxed);
            std::copy_n(old->w.get(), have, t->w.get());
            std::copy_n(old->wq.get(), have, t->wq.get());
        } else {
            t->w[0] = 1;
            t->wq[0] = pt.quotient(1);
        }
        grow_roots(pt, *t, have, need);
        pt.roots.store(t.get(), std::memory_order_release);
        kept_.push_back(std::move(t));
        filled_[i] = need;
    }
    return prime_.get();
}

template void init_prime(PrimeTables<Primes30>&, u64);
template void init_prime(PrimeTables<Primes50>&, u64);
template class Tables<Primes30>;
template class Tables<Primes50>;
template Tables<Primes30>& tables();
template Tables<Primes50>& tables();

}  // namespace transform
