// Exact squaring in (Z/n)[x]/(x^r - 1) by number-theoretic transforms on AVX-512 IFMA.
//
// The square is computed modulo two or three primes p = k 2^20 + 1 just below 2^50, each residue
// in a 64-bit lane, eight lanes per register, by the same transform as the 32-bit kernels
// (levels-inl.hpp: the tree of x^2h - c^2 factors, lazy butterflies, radix-4 passes, L2 and L1
// blocks, the leaf levels in registers) on the Ops below. The root of block b at every level is
// z^brv(b) for one table z (brv reverses 19 bits, z of order 2^20), so one table serves every size.
//
// Products by roots and constants are Shoup products in 52 bits: for x < 2^52 and w < p with
// wq = floor(w 2^52 / p), q = hi52(x wq) is the quotient of x w / p or one less, so
// x w - q p lies in [0, 2p) and equals its own low 52 bits: lo52(x w) + lo52(q (2^52 - p)), masked
// to 52 bits. That is three IFMA instructions and one AND. Since 4p < 2^52, reduction is lazy
// (Harvey): forward values live in [0, 4p), inverse values in [0, 2p). The pointwise square is a
// Montgomery product with R = 2^52: for x < 2p the full x^2 = hi 2^52 + lo comes from two IFMAs,
// m = lo p^-1 mod 2^52 from a third, and x^2 R^-1 = hi - hi52(m p) + p lies in (0, 2p) because
// hi < p (x^2 < 4p^2 < p 2^52). The 1/N and R factors are folded into the Garner constants.
//
// The lift folds index i + r onto i while the values are residues (sums below 4p < 2^52), runs
// Garner's algorithm in the vector lanes and reduces modulo n there with 52-bit Shoup products when
// n < 2^50; for larger n the last step, v0 + p0 v1 + p0 p1 v2 mod n, is done per coefficient with
// 64-bit Shoup products.
//
// All code that uses AVX-512 is compiled under a target pragma, so the rest of the program runs on
// any x86-64; supported() checks the CPU at run time. Elsewhere the module compiles to stubs.
#include "ifma.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "modular.hpp"
#include "plan.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace transform::ifma {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using modular::u128;

constexpr unsigned max_log = 20;           // largest transform: 2^20 points
constexpr unsigned min_log = 6;            // smallest: four register pairs of leaves
constexpr std::size_t root_count = max_r;  // blocks at the deepest level of 2^20 points
constexpr u64 mask52 = (u64{1} << 52) - 1;
constexpr u64 two_prime_limit = u64{1} << 40;   // n below this needs only two primes
constexpr u64 vector_mod_limit = u64{1} << 50;  // n below this is reduced in the lanes
constexpr std::array<u64, 3> primes = {1125899865948161, 1125899861753857, 1125899846025217};
constexpr std::size_t align = 8;  // u64 values per 64 bytes

unsigned primes_for(u64 n) {
    return n < two_prime_limit ? 2 : 3;
}

// The transforms of a square of len coefficients, 2^min_log points at least.
Plan plan_of(std::size_t len) {
    return plan_for(len, min_log);
}

// The scratch of one square: the plan's buffer per prime, the scratch of its wrapped-around
// parts, and room to align them to 64 bytes.
std::size_t storage_words(unsigned count, const Plan& plan) {
    return count * plan.room(0) + plan.scratch() + align;
}

constexpr bool primes_fit() {
    for (const u64 p : primes)
        if (!modular::is_prime(p) || p % (u64{1} << max_log) != 1 || p >= (u64{1} << 50))
            return false;
    return true;
}
static_assert(primes_fit(), "each prime must be k 2^20 + 1 below 2^50");

// Bit length of the product of the first `count` primes.
constexpr unsigned product_bits(std::size_t count) {
    std::array<u64, 4> limb{1, 0, 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        u64 carry = 0;
        for (u64& l : limb) {
            const u128 t = u128{l} * primes[i] + carry;
            l = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
    }
    for (std::size_t i = limb.size(); i-- > 0;)
        if (limb[i] != 0) return static_cast<unsigned>(64 * i + std::bit_width(limb[i]));
    return 0;
}
// A coefficient is below r (n - 1)^2 < 2^19 n^2; an odd product with more than b bits exceeds 2^b.
static_assert(product_bits(2) > 19 + 2 * 40, "two primes must cover n < 2^40");
static_assert(product_bits(3) > 19 + 2 * 64, "three primes must cover n < 2^64");
static_assert(two_prime_limit >= u64{1} << 31);

// A multiplier for 52-bit Shoup products modulo m < 2^51: w = c mod m and floor(w 2^52 / m).
struct Mult {
    u64 w = 0, wq = 0;
};

constexpr Mult mult52(u64 c, u64 m) {
    const u64 w = c % m;
    return {w, static_cast<u64>((u128{w} << 52) / m)};
}

struct PrimeTables {
    u64 p = 0, pinv = 0;  // pinv = p^-1 mod 2^52
    Mult split;           // 2^32 mod p, to reduce 64-bit inputs from their 32-bit halves
    // Forward and inverse block roots c and floor(c 2^52 / p), filled as far as the largest
    // transform so far needs them (Tables::ensure_roots).
    std::unique_ptr<u64[]> w, wq, iw, iwq;
    std::array<modular::Shoup64, max_log> step, istep;  // z^(2^(19 - j)) and its inverse
    std::array<u64, max_log + 1> pow2, pow2q;           // 2^j mod p and floor(2^j 2^52 / p)
    modular::Shoup64 two52;                             // w -> w 2^52 mod p
    u64 pinv64 = 0;                                     // p^-1 mod 2^64

    // floor(w 2^52 / p): w 2^52 minus its residue is a multiple of p, divided exactly by
    // multiplying with p^-1 mod 2^64 (the quotient is below 2^52).
    u64 quotient(u64 w_) const { return ((w_ << 52) - two52(w_)) * pinv64; }
};

// Constants of the Garner lift for one transform size; a0, a1 and a2 absorb R / N.
struct CrtConsts {
    Mult a0, a1, b1, a2, b2, c2;
};

// Shared, read-only once filled. The root tables grow with the largest transform seen.
class Tables {
  public:
    std::array<PrimeTables, 3> prime;
    std::array<CrtConsts, max_log + 1> crt;

    Tables() {
        using modular::mul_mod;
        using modular::pow_mod;
        for (std::size_t i = 0; i < primes.size(); ++i) {
            PrimeTables& pt = prime[i];
            const u64 p = primes[i];
            pt.p = p;
            pt.pinv64 = modular::inverse_mod_2_64(p);
            pt.pinv = pt.pinv64 & mask52;
            pt.split = mult52(u64{1} << 32, p);
            pt.two52 = modular::Shoup64(u64{1} << 52, p);
            for (unsigned j = 0; j <= max_log; ++j) {
                const Mult m = mult52(u64{1} << j, p);
                pt.pow2[j] = m.w;
                pt.pow2q[j] = m.wq;
            }
            u64 g = 2;
            while (pow_mod(g, (p - 1) / 2, p) == 1) ++g;  // a non-residue
            const u64 z = pow_mod(g, (p - 1) >> max_log, p), zi = pow_mod(z, p - 2, p);
            for (unsigned j = 1; j < max_log; ++j) {
                pt.step[j] = modular::Shoup64(pow_mod(z, u64{1} << (max_log - 1 - j), p), p);
                pt.istep[j] = modular::Shoup64(pow_mod(zi, u64{1} << (max_log - 1 - j), p), p);
            }
            // Left uninitialised: ensure_roots writes each entry before any transform reads it.
            for (auto* t : {&pt.w, &pt.wq, &pt.iw, &pt.iwq})
                *t = std::make_unique_for_overwrite<u64[]>(root_count);
            pt.w[0] = pt.iw[0] = 1;
            pt.wq[0] = pt.iwq[0] = pt.quotient(1);
        }
        const u64 p0 = primes[0], p1 = primes[1], p2 = primes[2];
        const u64 p0i1 = pow_mod(p0, p1 - 2, p1), p1i2 = pow_mod(p1, p2 - 2, p2);
        const u64 p01i2 = pow_mod(mul_mod(p0, p1, p2), p2 - 2, p2);
        for (unsigned lg = 0; lg <= max_log; ++lg) {
            // The inverse transform yields y = N c R^-1 (R^-1 from the Montgomery square), so the
            // residue of the coefficient c is y R / N.
            auto r_over_n = [lg](u64 p) {
                return mul_mod(pow_mod(2, 52, p), pow_mod(pow_mod(2, lg, p), p - 2, p), p);
            };
            CrtConsts& c = crt[lg];
            c.a0 = mult52(r_over_n(p0), p0);
            c.a1 = mult52(mul_mod(r_over_n(p1), p0i1, p1), p1);
            c.b1 = mult52(p0i1, p1);
            c.a2 = mult52(mul_mod(r_over_n(p2), p01i2, p2), p2);
            c.b2 = mult52(p01i2, p2);
            c.c2 = mult52(p1i2, p2);
        }
    }

    // Makes the block roots of transforms up to 2^log_size available; safe to call from any thread.
    void ensure_roots(unsigned log_size) {
        const std::size_t need = std::size_t{1} << (log_size - 1);
        if (roots_.load(std::memory_order_acquire) >= need) return;
        const std::lock_guard lock(grow_);
        const std::size_t have = roots_.load(std::memory_order_relaxed);
        if (have >= need) return;
        for (PrimeTables& pt : prime) grow(pt, have, need);
        roots_.store(need, std::memory_order_release);
    }

  private:
    // Block b has the root z^brv(b), so a block whose top bit is j - 1 has the root of the block
    // without that bit times z^(2^(19 - j)): one product per entry.
    static void grow(PrimeTables& pt, std::size_t from, std::size_t to) {
        for (std::size_t b = std::max<std::size_t>(from, 1); b < to; ++b) {
            const auto j = static_cast<unsigned>(std::bit_width(b));
            const std::size_t rest = b - (std::size_t{1} << (j - 1));
            const u64 w = pt.step[j](pt.w[rest]), iw = pt.istep[j](pt.iw[rest]);
            pt.w[b] = w;
            pt.wq[b] = pt.quotient(w);
            pt.iw[b] = iw;
            pt.iwq[b] = pt.quotient(iw);
        }
    }

    std::atomic<std::size_t> roots_{1};  // entries filled in every root table
    std::mutex grow_;
};

Tables& tables() {
    static Tables t;
    return t;
}

}  // namespace

// The constants of n, made once per Squarer.
struct ModN {
    u64 n;
    unsigned count;           // primes used
    bool wide;                // n >= 2^50: the last lift step runs per coefficient
    bool reduce_input;        // values may exceed 4p: split them before the transform
    Mult e0, e1, e2;          // 1, p0 and p0 p1 mod n for 52-bit Shoup products (n < 2^50)
    modular::Shoup64 f1, f2;  // p0 and p0 p1 mod n for 64-bit ones

    explicit ModN(u64 modulus)
        : n(modulus),
          count(primes_for(modulus)),
          wide(modulus >= vector_mod_limit),
          reduce_input(modulus > (u64{1} << 51)),
          f1(primes[0], modulus),
          f2(modular::mul_mod(primes[0], primes[1], modulus), modulus) {
        if (!wide) {
            e0 = mult52(1, modulus);
            e1 = mult52(primes[0], modulus);
            e2 = mult52(modular::mul_mod(primes[0], primes[1], modulus), modulus);
        }
    }
};

namespace {

// Everything one squaring needs; the kernel reads it and writes out.
template <class T>
struct Job {
    const T* a;
    std::size_t len, r, count, folded;  // folded: outputs below this have index + r added
    const Plan* plan;
    unsigned log_n;  // the plan's first transform: 2^log_n points
    T* out;
    std::array<u64*, 3> buf;  // plan->room(0) values each
    u64* scratch;             // plan->scratch() values, shared by the primes in turn
    const ModN* mod;
};

}  // namespace

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512ifma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512ifma")
// GCC 12's avx512fintrin.h builds its "undefined" pass-through operand by self-initialisation,
// which -W(maybe-)uninitialized reports in every intrinsic that uses it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// The lanes for the transform (levels-inl.hpp): eight 52-bit residues in 64-bit lanes.
struct Ops {
    using vec = __m512i;
    using word = u64;
    static constexpr std::size_t lanes = 8;

    [[gnu::always_inline]] static vec set1(u64 x) {
        return _mm512_set1_epi64(static_cast<long long>(x));
    }
    [[gnu::always_inline]] static vec load(const u64* p) { return _mm512_loadu_si512(p); }
    [[gnu::always_inline]] static void store(u64* p, vec v) { _mm512_storeu_si512(p, v); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_epi64(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm512_sub_epi64(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return _mm512_min_epu64(a, b); }
    // The Shoup products take 2^52 - p in place of p (see shoup).
    [[gnu::always_inline]] static vec shoup_modulus(u64 p) { return set1((u64{1} << 52) - p); }

    // x w mod m in [0, 2m) for x < 2^52, given w < m < 2^51, wq = floor(w 2^52 / m), negm =
    // 2^52 - m.
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec negm) {
        const vec zero = _mm512_setzero_si512();
        const vec q = _mm512_madd52hi_epu64(zero, x, wq);
        const vec t = _mm512_madd52lo_epu64(zero, x, w);
        return _mm512_and_si512(_mm512_madd52lo_epu64(t, q, negm), set1(mask52));
    }

    // Montgomery square x^2 2^-52 mod p in (0, 2p) for x < 2p.
    [[gnu::always_inline]] static vec square(vec x, vec pinv, vec p) {
        const vec zero = _mm512_setzero_si512();
        const vec lo = _mm512_madd52lo_epu64(zero, x, x), hi = _mm512_madd52hi_epu64(zero, x, x);
        const vec m = _mm512_madd52lo_epu64(zero, lo, pinv);
        return sub(add(hi, p), _mm512_madd52hi_epu64(zero, m, p));
    }

    // count consecutive 64-bit values repeated across the lanes.
    [[gnu::always_inline]] static vec load_rep(const u64* p, std::size_t count) {
        if (count == 8) return load(p);
        if (count == 4)
            return _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }

    // (a, b) -> (values whose lane index has top bit 0, those with top bit 1), that bit moving to
    // the register choice and the register choice to the lowest lane bit.
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec lo = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
        const vec hi = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
        const vec l = _mm512_permutex2var_epi64(a, lo, b);
        b = _mm512_permutex2var_epi64(a, hi, b);
        a = l;
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const vec ev = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
        const vec od = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
        const vec l = _mm512_permutex2var_epi64(a, ev, b);
        b = _mm512_permutex2var_epi64(a, od, b);
        a = l;
    }
};

}  // namespace

// The transform's levels, built on the Ops above.
#include "levels-inl.hpp"

namespace {

static_assert(std::size_t{1} << min_log == levels_min_size);

// A Shoup multiplier with its modulus, broadcast to all lanes.
struct VMult {
    vec w, wq, negm;
    VMult(const Mult& c, u64 m)
        : w(Ops::set1(c.w)), wq(Ops::set1(c.wq)), negm(Ops::shoup_modulus(m)) {}
    [[gnu::always_inline]] vec operator()(vec x) const { return Ops::shoup(x, w, wq, negm); }
};

Prime prime_of(const PrimeTables& t) {
    return Prime(t.p, t.pinv, t.w.get(), t.wq.get(), t.iw.get(), t.iwq.get(), t.pow2.data(),
                 t.pow2q.data());
}

// Lane mask of the first `count` (at most 8) lanes.
[[gnu::always_inline]] inline __mmask8 first_lanes(std::size_t count) {
    return static_cast<__mmask8>(count >= lanes ? 0xFF : (1u << count) - 1);
}

// Loads up to 8 input values (zero beyond `count`) as 64-bit lanes.
[[gnu::always_inline]] inline vec load_input(const u64* a, std::size_t count) {
    return _mm512_maskz_loadu_epi64(first_lanes(count), a);
}
[[gnu::always_inline]] inline vec load_input(const u32* a, std::size_t count) {
    const auto m = static_cast<__mmask16>(count >= lanes ? 0xFF : (1u << count) - 1);
    return _mm512_cvtepu32_epi64(_mm512_castsi512_si256(_mm512_maskz_loadu_epi32(m, a)));
}

// Writes a (len values below n), zero-padded to end values, into x as residues below 4p. Values
// of 64 bits are split as hi 2^32 + lo: (hi (2^32 mod p) mod 2p) + lo < 2p + 2^32 < 4p.
template <class T>
void fill(u64* x, const T* a, std::size_t len, std::size_t end, const PrimeTables& pt,
          bool reduce_input) {
    std::size_t i = 0;
    if (reduce_input) {
        const VMult split(pt.split, pt.p);
        const vec low32 = Ops::set1(0xFFFFFFFF);
        for (; i < len; i += lanes) {
            const vec v = load_input(a + i, len - i);
            Ops::store(x + i,
                       Ops::add(split(_mm512_srli_epi64(v, 32)), _mm512_and_si512(v, low32)));
        }
    } else {
        for (; i < len; i += lanes) Ops::store(x + i, load_input(a + i, len - i));
    }
    std::memset(x + i, 0, (end - i) * sizeof(u64));
}

// Stores up to 8 results, the first `count` lanes.
[[gnu::always_inline]] inline void store_output(u64* out, std::size_t count, vec v) {
    _mm512_mask_storeu_epi64(out, first_lanes(count), v);
}
[[gnu::always_inline]] inline void store_output(u32* out, std::size_t count, vec v) {
    _mm512_mask_cvtepi64_storeu_epi32(out, first_lanes(count), v);
}

// Folds, lifts and reduces the outputs; three = three primes, wide = n >= 2^50.
template <class T, bool three, bool wide>
void lift(const Job<T>& job) {
    const CrtConsts& k = tables().crt[job.log_n];
    const ModN& mod = *job.mod;
    const vec q0 = Ops::set1(primes[0]), q1 = Ops::set1(primes[1]), q2 = Ops::set1(primes[2]);
    const vec q1x2 = Ops::set1(2 * primes[1]), q2x2 = Ops::set1(2 * primes[2]);
    const VMult a0(k.a0, primes[0]), a1(k.a1, primes[1]), b1(k.b1, primes[1]);
    const VMult a2(k.a2, primes[2]), b2(k.b2, primes[2]), c2(k.c2, primes[2]);
    const VMult e0(mod.e0, mod.n), e1(mod.e1, mod.n), e2(mod.e2, mod.n);
    const vec n = Ops::set1(mod.n);
    const u64 *y0 = job.buf[0], *y1 = job.buf[1], *y2 = job.buf[2];
    const std::size_t r = job.r;
    for (std::size_t i = 0; i < job.count; i += lanes) {
        vec x0 = Ops::load(y0 + i), x1 = Ops::load(y1 + i), x2 = three ? Ops::load(y2 + i) : x1;
        if (i < job.folded) {  // inverse outputs are below 2p, so the sums stay below 4p
            const __mmask8 f = first_lanes(job.folded - i);
            x0 = Ops::add(x0, _mm512_maskz_loadu_epi64(f, y0 + i + r));
            x1 = Ops::add(x1, _mm512_maskz_loadu_epi64(f, y1 + i + r));
            if (three) x2 = Ops::add(x2, _mm512_maskz_loadu_epi64(f, y2 + i + r));
        }
        // c = v0 + p0 v1 + p0 p1 v2 with v0 = c mod p0, v1 = (c - v0) / p0 mod p1, and so on;
        // -v is taken as 2p - v (v0 < p0 < 2 p1).
        const vec v0 = reduce1(a0(x0), q0);
        const vec v1 = reduce1(reduce1(Ops::add(a1(x1), b1(Ops::sub(q1x2, v0))), q1x2), q1);
        vec v2 = v1;
        if (three) {
            v2 = reduce1(reduce1(Ops::add(a2(x2), b2(Ops::sub(q2x2, v0))), q2x2), q2);
            v2 = reduce1(reduce1(Ops::add(v2, c2(Ops::sub(q2x2, v1))), q2x2), q2);
        }
        if (!wide) {
            // each term below n < 2^50 before the modular sums, which stay below 2n
            vec s = reduce1(Ops::add(reduce1(e0(v0), n), reduce1(e1(v1), n)), n);
            if (three) s = reduce1(Ops::add(s, reduce1(e2(v2), n)), n);
            store_output(job.out + i, job.count - i, s);
        } else {
            alignas(64) u64 w0[lanes], w1[lanes], w2[lanes];
            Ops::store(w0, v0);
            Ops::store(w1, v1);
            Ops::store(w2, v2);
            const std::size_t m = std::min(lanes, job.count - i);
            for (std::size_t l = 0; l < m; ++l) {
                // v0 < p0 < 2^50 <= n; modular sums of values below n < 2^64
                const u64 s = modular::add_mod(w0[l], mod.f1(w1[l]), mod.n);
                job.out[i + l] = static_cast<T>(modular::add_mod(s, mod.f2(w2[l]), mod.n));
            }
        }
    }
}

template <class T>
void run(const Job<T>& job) {
    for (unsigned i = 0; i < job.mod->count; ++i) {
        const PrimeTables& pt = tables().prime[i];
        // Never a copy of the lower half to make: the leaves need 64 points, where the level
        // h = size / 4 already runs before them.
        linear_square_mod_prime(
            job.buf[i], job.scratch, *job.plan, 0, prime_of(pt),
            [&](u64* x, std::size_t offset, std::size_t len, std::size_t size, bool whole) {
                fill(x, job.a + offset, len, whole ? size : size / 2, pt, job.mod->reduce_input);
            });
    }
    if (job.mod->count == 2)
        lift<T, false, false>(job);
    else if (!job.mod->wide)
        lift<T, true, false>(job);
    else
        lift<T, true, true>(job);
}

void run_u64(const Job<u64>& job) {
    run(job);
}
void run_u32(const Job<u32>& job) {
    run(job);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool supported() {
    __builtin_cpu_init();  // the query may come from a static initialiser
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

#else  // not x86-64

bool supported() {
    return false;
}

namespace {
void run_u64(const Job<u64>&) {}
void run_u32(const Job<u32>&) {}
}  // namespace

#endif

std::size_t buffer_bytes(std::uint64_t n, std::size_t r) {
    // The largest square seen sets the buffers; shorter ones need no more (squarer.cpp).
    return storage_words(primes_for(n), plan_of(r)) * sizeof(u64);
}

unsigned primes_used(std::uint64_t n) {
    return primes_for(n);
}

std::size_t points(std::uint64_t n, std::size_t len) {
    const Plan plan = plan_of(len);
    std::size_t points = 0;
    for (unsigned k = 0; k < plan.levels; ++k) points += plan.size(k);
    return primes_for(n) * points;
}

namespace {

template <class T>
Job<T> make_job(const T* a, std::size_t len, std::size_t r, T* out, const ModN& mod,
                const Plan& plan, std::vector<u64>& storage) {
    if (len < 1 || r < len || r > max_r) throw std::invalid_argument("Squarer: bad len or r");
    const std::size_t linear = 2 * len - 1, count = std::min(linear, r);
    const std::size_t words = storage_words(mod.count, plan), room = plan.room(0);
    if (storage.size() < words) {
        // Exactly: a vector's own growth would double a buffer that grew by a few values.
        storage.reserve(words);
        storage.resize(words);
    }
    u64* base = storage.data();
    base += (align - (reinterpret_cast<std::uintptr_t>(base) / sizeof(u64)) % align) % align;
    tables().ensure_roots(plan.log[0]);
    return {a,
            len,
            r,
            count,
            linear > r ? linear - r : 0,
            &plan,
            plan.log[0],
            out,
            {base, base + room, base + 2 * room},
            base + mod.count * room,
            &mod};
}

}  // namespace

Squarer::Squarer(std::uint64_t n) {
    if (n < 2) throw std::invalid_argument("Squarer: modulus out of range");
    if (!supported()) throw std::invalid_argument("Squarer: the CPU lacks AVX-512 IFMA");
    tables();  // the constants now; the root tables grow with the transforms asked for
    mod_ = std::make_unique<const ModN>(n);
}

Squarer::~Squarer() = default;

std::size_t Squarer::square(const std::uint64_t* a, std::size_t len, std::size_t r,
                            std::uint64_t* out) {
    const Plan plan = plan_of(len);
    const Job<u64> job = make_job(a, len, r, out, *mod_, plan, storage_);
    run_u64(job);
    return job.count;
}

std::size_t Squarer::square(const std::uint32_t* a, std::size_t len, std::size_t r,
                            std::uint32_t* out) {
    if (mod_->n > 0xFFFFFFFF) throw std::invalid_argument("Squarer: 32-bit values need n < 2^32");
    const Plan plan = plan_of(len);
    const Job<u32> job = make_job(a, len, r, out, *mod_, plan, storage_);
    run_u32(job);
    return job.count;
}

}  // namespace transform::ifma
