// Exact squaring in (Z/n)[x]/(x^r - 1) by three number-theoretic transforms.
//
// The square is computed modulo three primes p = k 2^18 + 1 just below 2^30 (product ~2^90 > 2^79,
// the bound on a coefficient of the linear square). Each transform factors x^N - 1 as a tree of
// x^2h - c^2 = (x^h - c)(x^h + c): the forward pass uses Cooley-Tukey butterflies (lo + c hi,
// lo - c hi) with one root per block, the inverse the matching Gentleman-Sande butterflies, so no
// bit reversal is ever done and the pointwise squares are taken in the scrambled leaf order. The
// root of block b at every level is z^brv(b) for one table z (brv reverses 17 bits, z of order
// 2^18), so one table serves every size. Products by roots and constants are Shoup products (the
// quotient floor(w 2^32 / p) is tabulated), the pointwise square a Montgomery product with R =
// 2^32; reduction is lazy (Harvey): forward values live in [0, 4p), inverse values in [0, 2p). The
// 1/N and R^-1 factors are folded into the constants of the Garner lift, which runs after folding
// index i + r onto i while the values are still residues.
//
// Cache use: the top levels run as radix-4 passes over the whole buffer, then each L1-sized block
// runs its remaining levels, the leaf levels (a pair of registers per 2 x lanes values, shuffled
// between levels), the pointwise square and the first inverse levels before the next block is
// touched.
//
// The level code is written once against a small vector interface (Ops) and compiled three times by
// including this file into itself: portable scalar, AVX2 and AVX-512 (under #pragma GCC target, so
// only functions inside those regions use the wider instructions). The kernel is chosen per
// Squarer; the default is the widest the CPU supports.
#ifndef AKS_TRANSFORM_KERNEL_BODY

#include "transform.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace transform {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr unsigned max_log = 18;  // largest transform: 2^18
constexpr std::size_t root_count = std::size_t{1} << (max_log - 1);
constexpr std::array<u32, 3> primes = {1073479681, 1068236801, 1062469633};  // k 2^18 + 1

u64 pow_mod(u64 b, u64 e, u64 m) {
    u64 r = 1 % m;
    b %= m;
    for (; e; e >>= 1, b = b * b % m)
        if (e & 1) r = r * b % m;
    return r;
}

// x^-1 mod 2^32 for odd x (Newton iteration).
u32 inverse_mod_2_32(u32 x) {
    u32 y = x;
    for (int i = 0; i < 5; ++i) y *= 2 - x * y;
    return y;
}

// A multiplier for Shoup products: w = c mod m and floor(w 2^32 / m).
struct ShoupConst {
    u32 w, wq;
};

ShoupConst shoup_const(u64 c, u32 m) {
    const u32 w = static_cast<u32>(c % m);
    return {w, static_cast<u32>((u64{w} << 32) / m)};
}

// Montgomery square x^2 R^-1 mod p in (0, 2p) for x < 2p, p < 2^30, pinv = p^-1 mod 2^32.
u32 mont_square(u32 x, u32 pinv, u32 p) {
    const u32 m = x * x * pinv;
    return static_cast<u32>((u64{x} * x) >> 32) - static_cast<u32>((u64{m} * p) >> 32) + p;
}

// Shoup product x w mod p in [0, 2p) for any 32-bit x, given w < p and wq = floor(w 2^32 / p).
u32 shoup(u32 x, u32 w, u32 wq, u32 p) {
    const u32 q = static_cast<u32>((u64{x} * wq) >> 32);
    return x * w - q * p;
}

struct PrimeTables {
    u32 p, pinv;
    // Forward and inverse block roots c and floor(c 2^32 / p), filled as far as the largest
    // transform so far needs them (Tables::ensure_roots).
    std::unique_ptr<u32[]> w, wq, iw, iwq;
    std::array<u64, max_log> step, istep;  // z^(2^(17 - j)) and its inverse: see ensure_roots
};

// Constants of the Garner lift for one transform size (they absorb 1/N and the R^-1 of the square).
struct CrtConsts {
    ShoupConst a0, a1, b1, a2, b2, c2;
};

// The block roots of prime i for blocks [from, to). Block b has the root z^brv(b), brv reversing 17
// bits, so a block whose top bit is j - 1 has the root of the block without that bit times
// z^(2^(17 - j)): one product per entry. The prime is a template argument so that % p and / p
// compile to multiplications.
template <u32 p>
void grow_roots(PrimeTables& pt, std::size_t from, std::size_t to) {
    for (std::size_t b = std::max<std::size_t>(from, 1); b < to; ++b) {  // block 0's root is 1
        const unsigned j = static_cast<unsigned>(std::bit_width(b));
        const std::size_t rest = b - (std::size_t{1} << (j - 1));
        const u64 w = pt.w[rest] * pt.step[j] % p, iw = pt.iw[rest] * pt.istep[j] % p;
        pt.w[b] = static_cast<u32>(w);
        pt.wq[b] = static_cast<u32>((w << 32) / p);
        pt.iw[b] = static_cast<u32>(iw);
        pt.iwq[b] = static_cast<u32>((iw << 32) / p);
    }
}

// Shared, read-only once filled. The root tables grow with the largest transform seen, so a run
// that needs only short transforms never builds (or touches the memory of) the 2^18-point ones.
class Tables {
  public:
    std::array<PrimeTables, 3> prime;
    std::array<CrtConsts, max_log + 1> crt;

    Tables() {
        for (int i = 0; i < 3; ++i) {
            PrimeTables& pt = prime[i];
            const u32 p = primes[i];
            pt.p = p;
            pt.pinv = inverse_mod_2_32(p);
            u64 g = 2;
            while (pow_mod(g, (p - 1) / 2, p) == 1) ++g;  // a non-residue
            const u64 z = pow_mod(g, (p - 1) >> max_log, p);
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
            // Inverse transform outputs y = N c R^-1 (R^-1 from the Montgomery square), so the
            // residue of the coefficient c is y R / N.
            auto r_over_n = [&](u64 p) {
                return (u64{1} << 32) % p * pow_mod(pow_mod(2, lg, p), p - 2, p) % p;
            };
            CrtConsts& c = crt[lg];
            c.a0 = shoup_const(r_over_n(p0), primes[0]);
            c.a1 = shoup_const(r_over_n(p1) * p0i1, primes[1]);
            c.b1 = shoup_const(p0i1, primes[1]);
            c.a2 = shoup_const(r_over_n(p2) * p01i2, primes[2]);
            c.b2 = shoup_const(p01i2, primes[2]);
            c.c2 = shoup_const(p1i2, primes[2]);
        }
    }

    // Makes the block roots of transforms up to 2^log_size available; safe to call from any thread.
    void ensure_roots(unsigned log_size) {
        const std::size_t need = std::size_t{1} << (log_size - 1);
        if (roots_.load(std::memory_order_acquire) >= need) return;
        const std::lock_guard lock(grow_);
        const std::size_t have = roots_.load(std::memory_order_relaxed);
        if (have >= need) return;
        grow_roots<primes[0]>(prime[0], have, need);
        grow_roots<primes[1]>(prime[1], have, need);
        grow_roots<primes[2]>(prime[2], have, need);
        roots_.store(need, std::memory_order_release);
    }

  private:
    std::atomic<std::size_t> roots_{1};  // entries filled in every root table
    std::mutex grow_;
};

Tables& tables() {
    static Tables t;
    return t;
}

}  // namespace

// Multipliers modulo n for the last Garner step and the Barrett constant of the schoolbook path;
// made once per Squarer.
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

namespace {

// Everything one squaring needs; the kernels read it and write out.
struct Job {
    const u32* a;
    std::size_t len;
    unsigned log_n;
    std::size_t r;
    u32* out;
    std::array<u32*, 3> buf;
    const ModN* mod;
};

// Loads a zero-padded copy of a into the lower half of x. The first forward level has root 1 and a
// zero upper input half, so it just copies the lower half into the upper one: done here if
// copy_upper, else by the next level reading its upper-half input from the lower half.
// Residues below n < 2^31 < 4p need no reduction.
void fill(u32* x, const u32* a, std::size_t len, std::size_t size, bool copy_upper) {
    const std::size_t half = size / 2;
    std::memcpy(x, a, len * sizeof(u32));
    std::memset(x + len, 0, (half - len) * sizeof(u32));
    if (copy_upper) std::memcpy(x + half, x, half * sizeof(u32));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Portable kernel: one 32-bit lane.
namespace portable_kernel {
namespace {
struct Ops {
    using vec = u32;
    static constexpr std::size_t lanes = 1;
    static vec load(const u32* p) { return *p; }
    static void store(u32* p, vec v) { *p = v; }
    static vec set1(u32 x) { return x; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec min(vec a, vec b) { return std::min(a, b); }
    static vec shoup(vec x, vec w, vec wq, vec p) { return transform::shoup(x, w, wq, p); }
    static vec square(vec x, vec pinv, vec p) { return mont_square(x, pinv, p); }
    static vec load_rep(const u32* p, std::size_t) { return *p; }
    static void rotate(vec&, vec&) {}
    static void unrotate(vec&, vec&) {}
};
}  // namespace
#define AKS_TRANSFORM_KERNEL_BODY
#include "transform.cpp"  // NOLINT(bugprone-suspicious-include): this file again, the kernel body
#undef AKS_TRANSFORM_KERNEL_BODY
}  // namespace portable_kernel

// ---------------------------------------------------------------------------------------------
// AVX2 kernel: eight 32-bit lanes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2_kernel {
namespace {
struct Ops {
    using vec = __m256i;
    static constexpr std::size_t lanes = 8;
    [[gnu::always_inline]] static vec load(const u32* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    [[gnu::always_inline]] static void store(u32* p, vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    [[gnu::always_inline]] static vec set1(u32 x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return _mm256_min_epu32(a, b); }
    // High halves of the lane products: vpmuludq on the even lanes and on the odd ones shifted
    // down.
    [[gnu::always_inline]] static vec hi_product(vec a, vec b) {
        const vec even = _mm256_srli_epi64(_mm256_mul_epu32(a, b), 32);
        const vec odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
        return _mm256_blend_epi32(even, odd, 0xAA);
    }
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec p) {
        const vec q = hi_product(x, wq);
        return _mm256_sub_epi32(_mm256_mullo_epi32(x, w), _mm256_mullo_epi32(q, p));
    }
    [[gnu::always_inline]] static vec square(vec x, vec pinv, vec p) {
        const vec m = _mm256_mullo_epi32(_mm256_mullo_epi32(x, x), pinv);
        return _mm256_add_epi32(_mm256_sub_epi32(hi_product(x, x), hi_product(m, p)), p);
    }
    // count consecutive values repeated across the lanes.
    [[gnu::always_inline]] static vec load_rep(const u32* p, std::size_t count) {
        if (count == 8) return load(p);
        if (count == 4)
            return _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // (a, b) -> (values whose lane index has top bit 0, those with top bit 1), that bit moving to
    // the register choice and the register choice to the lowest lane bit.
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec a2 = _mm256_permute4x64_epi64(a, 0xD8), b2 = _mm256_permute4x64_epi64(b, 0xD8);
        a = _mm256_unpacklo_epi32(a2, b2);
        b = _mm256_unpackhi_epi32(a2, b2);
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const __m256 l = _mm256_castsi256_ps(a), h = _mm256_castsi256_ps(b);
        a = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(l, h, 0x88)), 0xD8);
        b = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(l, h, 0xDD)), 0xD8);
    }
};
}  // namespace
#define AKS_TRANSFORM_KERNEL_BODY
#include "transform.cpp"  // NOLINT(bugprone-suspicious-include): this file again, the kernel body
#undef AKS_TRANSFORM_KERNEL_BODY
}  // namespace avx2_kernel
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------------------------------------
// AVX-512 kernel: sixteen 32-bit lanes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's avx512fintrin.h builds its "undefined" pass-through operand by self-initialisation,
// which -W(maybe-)uninitialized reports in every intrinsic that uses it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512_kernel {
namespace {
struct Ops {
    using vec = __m512i;
    static constexpr std::size_t lanes = 16;
    [[gnu::always_inline]] static vec load(const u32* p) { return _mm512_loadu_si512(p); }
    [[gnu::always_inline]] static void store(u32* p, vec v) { _mm512_storeu_si512(p, v); }
    [[gnu::always_inline]] static vec set1(u32 x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm512_sub_epi32(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return _mm512_min_epu32(a, b); }
    [[gnu::always_inline]] static vec hi_product(vec a, vec b) {
        const vec even = _mm512_mul_epu32(a, b);
        const vec odd = _mm512_mul_epu32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
        // odd lanes keep the high half of the odd products, even lanes take the high halves above.
        return _mm512_mask_shuffle_epi32(odd, 0x5555, even, _MM_PERM_DDBB);
    }
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec p) {
        const vec q = hi_product(x, wq);
        return _mm512_sub_epi32(_mm512_mullo_epi32(x, w), _mm512_mullo_epi32(q, p));
    }
    [[gnu::always_inline]] static vec square(vec x, vec pinv, vec p) {
        const vec m = _mm512_mullo_epi32(_mm512_mullo_epi32(x, x), pinv);
        return _mm512_add_epi32(_mm512_sub_epi32(hi_product(x, x), hi_product(m, p)), p);
    }
    [[gnu::always_inline]] static vec load_rep(const u32* p, std::size_t count) {
        if (count == 16) return load(p);
        if (count == 8)
            return _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        if (count == 4)
            return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm512_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec lo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
        const vec hi =
            _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
        const vec l = _mm512_permutex2var_epi32(a, lo, b);
        b = _mm512_permutex2var_epi32(a, hi, b);
        a = l;
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const vec ev = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const vec od = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
        const vec l = _mm512_permutex2var_epi32(a, ev, b);
        b = _mm512_permutex2var_epi32(a, od, b);
        a = l;
    }
};
}  // namespace
#define AKS_TRANSFORM_KERNEL_BODY
#include "transform.cpp"  // NOLINT(bugprone-suspicious-include): this file again, the kernel body
#undef AKS_TRANSFORM_KERNEL_BODY
}  // namespace avx512_kernel
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------------------------------------
// Dispatch.

bool kernel_supported(Kernel k) {
    __builtin_cpu_init();  // the query may come from a static initialiser
    switch (k) {
        case Kernel::portable:
            return true;
        case Kernel::avx2:
            return __builtin_cpu_supports("avx2");
        case Kernel::avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
}

Kernel best_kernel() {
    static const Kernel best = kernel_supported(Kernel::avx512) ? Kernel::avx512
                               : kernel_supported(Kernel::avx2) ? Kernel::avx2
                                                                : Kernel::portable;
    return best;
}

const char* kernel_name(Kernel k) {
    switch (k) {
        case Kernel::portable:
            return "portable";
        case Kernel::avx2:
            return "avx2";
        case Kernel::avx512:
            return "avx512";
    }
    return "?";
}

std::size_t default_crossover(Kernel k) {
    // Measured with BM_ShortSquare (n = 2^31 - 1): the vector transforms beat schoolbook from about
    // 28 coefficients (2^6-point transforms), the scalar one from about 400 (2^10 points).
    return k == Kernel::portable ? 400 : 28;
}

Squarer::Squarer(std::uint32_t n, Kernel k, std::size_t crossover)
    : kernel_(k),
      crossover_(std::max<std::size_t>(crossover ? crossover : default_crossover(k), 2)) {
    if (n < 2 || n >= (u32{1} << 31)) throw std::invalid_argument("Squarer: modulus out of range");
    if (!kernel_supported(k))
        throw std::invalid_argument("Squarer: kernel not supported by this CPU");
    tables();  // the constants now; the root tables grow with the transforms asked for
    mod_ = std::make_unique<const ModN>(n);
}

Squarer::~Squarer() = default;

std::size_t Squarer::square(const std::uint32_t* a, std::size_t len, std::size_t r,
                            std::uint32_t* out) {
    const std::size_t linear = 2 * len - 1;
    const std::size_t count = std::min(linear, r);
    const ModN& mod = *mod_;
    if (len < crossover_) {
        // Schoolbook: each coefficient as a 128-bit sum of products below 2^62, then folded.
        linear_.resize(linear);
        for (std::size_t k = 0; k < linear; ++k) {
            const std::size_t lo = k < len ? 0 : k - len + 1;
            u128 acc = 0;
            for (std::size_t i = lo, j = k - lo; i < j; ++i, --j)
                acc += static_cast<u128>(u64{a[i]} * a[j]);
            acc <<= 1;
            if (k % 2 == 0) acc += static_cast<u128>(u64{a[k / 2]} * a[k / 2]);
            linear_[k] = mod.reduce(acc);
        }
        for (std::size_t k = 0; k < count; ++k) {
            u32 v = linear_[k];
            if (k + r < linear) {
                v += linear_[k + r];
                if (v >= mod.n) v -= mod.n;
            }
            out[k] = v;
        }
        return count;
    }
    unsigned log_n = 1;
    while ((std::size_t{1} << log_n) < linear) ++log_n;
    const std::size_t size = std::size_t{1} << log_n;
    constexpr std::size_t align = 16;  // u32 values per 64 bytes
    if (storage_.size() < 3 * size + align) storage_.resize(3 * size + align);
    u32* base = storage_.data();
    base += (align - (reinterpret_cast<std::uintptr_t>(base) / sizeof(u32)) % align) % align;
    tables().ensure_roots(log_n);
    const Job job{a, len, log_n, r, out, {base, base + size, base + 2 * size}, &mod};
    // Transforms too short for a kernel's leaf stage go to the next narrower kernel (AVX-512 CPUs
    // all have AVX2, but the check costs nothing).
    if (kernel_ == Kernel::avx512 && size >= avx512_kernel::min_size)
        avx512_kernel::run(job);
    else if (kernel_ != Kernel::portable && size >= avx2_kernel::min_size &&
             kernel_supported(Kernel::avx2))
        avx2_kernel::run(job);
    else
        portable_kernel::run(job);
    return count;
}

}  // namespace transform

#else  // AKS_TRANSFORM_KERNEL_BODY: the level code, compiled once per Ops above.

namespace {

using vec = Ops::vec;
constexpr std::size_t lanes = Ops::lanes;
constexpr std::size_t leaf_levels = std::countr_zero(lanes);  // levels below h = lanes
constexpr std::size_t block = std::size_t{1} << 11;           // values per L1-resident block
constexpr std::size_t leaf_chunks = lanes > 1 ? 4 : 1;  // register pairs in flight in leaves()

}  // namespace

// Smallest transform this kernel runs.
constexpr std::size_t min_size = std::max(4 * lanes, 2 * lanes * leaf_chunks);

namespace {

struct Prime {
    vec p, p2, pinv;
    const u32 *w, *wq, *iw, *iwq;
    explicit Prime(const PrimeTables& t)
        : p(Ops::set1(t.p)),
          p2(Ops::set1(2 * t.p)),
          pinv(Ops::set1(t.pinv)),
          w(t.w.get()),
          wq(t.wq.get()),
          iw(t.iw.get()),
          iwq(t.iwq.get()) {}
};

// Lazy reductions by one unsigned minimum: x - m wraps above x exactly when x < m.
// [0, 2p) -> [0, p):
[[gnu::always_inline]] inline vec reduce1(vec x, vec p) {
    return Ops::min(x, Ops::sub(x, p));
}
// [0, 4p) -> [0, 2p):
[[gnu::always_inline]] inline vec reduce2(vec x, vec p2) {
    return Ops::min(x, Ops::sub(x, p2));
}
// [0, 4p) -> [0, p):
[[gnu::always_inline]] inline vec canon(vec x, vec p, vec p2) {
    return reduce1(reduce2(x, p2), p);
}
// A Shoup multiplier broadcast to all lanes.
struct VConst {
    vec w, wq;
    explicit VConst(const ShoupConst& c) : w(Ops::set1(c.w)), wq(Ops::set1(c.wq)) {}
};
[[gnu::always_inline]] inline vec mul(vec x, const VConst& c, vec p) {
    return Ops::shoup(x, c.w, c.wq, p);
}

// Forward butterfly: inputs below 4p, outputs below 4p.
[[gnu::always_inline]] inline void ct(vec& lo, vec& hi, vec w, vec wq, const Prime& c) {
    lo = reduce2(lo, c.p2);
    const vec t = Ops::shoup(hi, w, wq, c.p);
    hi = Ops::add(Ops::sub(lo, t), c.p2);
    lo = Ops::add(lo, t);
}

// Inverse butterfly: inputs below 2p, outputs below 2p.
[[gnu::always_inline]] inline void gs(vec& lo, vec& hi, vec w, vec wq, const Prime& c) {
    const vec d = Ops::add(Ops::sub(lo, hi), c.p2);
    lo = reduce2(Ops::add(lo, hi), c.p2);
    hi = Ops::shoup(d, w, wq, c.p);
}

// Forward levels with half-widths h_hi down to h_lo (powers of two >= lanes) on x[begin, end).
// If mirror is nonzero, the first level reads its input at index i >= mirror from i - mirror
// (then [begin, end) must be the whole buffer and mirror its half).
void forward_levels(u32* x, std::size_t begin, std::size_t end, std::size_t h_hi, std::size_t h_lo,
                    const Prime& prime, std::size_t mirror = 0) {
    const Prime c = prime;  // a local copy: stores through x cannot change it
    for (std::size_t h = h_hi; h >= h_lo;) {
        // a mirrored level does the upper half first, while the lower half is still its input
        const std::size_t shift = h == h_hi ? mirror : 0, start = shift ? (end - begin) / 2 : 0;
        if (h / 2 >= h_lo) {  // two levels at once: quarters of q = h / 2
            const std::size_t q = h / 2;
            for (std::size_t k = 0; k < end - begin; k += 4 * q) {
                const std::size_t s = begin + (start + k) % (end - begin);
                const std::size_t b = s / (4 * q);
                const vec w = Ops::set1(c.w[b]), wq = Ops::set1(c.wq[b]);
                const vec w0 = Ops::set1(c.w[2 * b]), wq0 = Ops::set1(c.wq[2 * b]);
                const vec w1 = Ops::set1(c.w[2 * b + 1]), wq1 = Ops::set1(c.wq[2 * b + 1]);
                u32* y = x + s;
                const u32* src = shift && s >= shift ? y - shift : y;
                for (std::size_t j = 0; j < q; j += lanes) {
                    vec x0 = Ops::load(src + j), x1 = Ops::load(src + j + q);
                    vec x2 = Ops::load(src + j + 2 * q), x3 = Ops::load(src + j + 3 * q);
                    ct(x0, x2, w, wq, c);
                    ct(x1, x3, w, wq, c);
                    ct(x0, x1, w0, wq0, c);
                    ct(x2, x3, w1, wq1, c);
                    Ops::store(y + j, x0);
                    Ops::store(y + j + q, x1);
                    Ops::store(y + j + 2 * q, x2);
                    Ops::store(y + j + 3 * q, x3);
                }
            }
            h /= 4;
        } else {
            for (std::size_t k = 0; k < end - begin; k += 2 * h) {
                const std::size_t s = begin + (start + k) % (end - begin);
                const std::size_t b = s / (2 * h);
                const vec w = Ops::set1(c.w[b]), wq = Ops::set1(c.wq[b]);
                u32* y = x + s;
                const u32* src = shift && s >= shift ? y - shift : y;
                for (std::size_t j = 0; j < h; j += lanes) {
                    vec x0 = Ops::load(src + j), x1 = Ops::load(src + j + h);
                    ct(x0, x1, w, wq, c);
                    Ops::store(y + j, x0);
                    Ops::store(y + j + h, x1);
                }
            }
            h /= 2;
        }
    }
}

// Inverse levels with half-widths h_lo up to h_hi on x[begin, end).
void inverse_levels(u32* x, std::size_t begin, std::size_t end, std::size_t h_lo, std::size_t h_hi,
                    const Prime& prime) {
    const Prime c = prime;  // a local copy: stores through x cannot change it
    for (std::size_t h = h_lo; h <= h_hi;) {
        if (2 * h <= h_hi) {
            const std::size_t q = h;
            for (std::size_t s = begin; s < end; s += 4 * q) {
                const std::size_t b = s / (4 * q);
                const vec w = Ops::set1(c.iw[b]), wq = Ops::set1(c.iwq[b]);
                const vec w0 = Ops::set1(c.iw[2 * b]), wq0 = Ops::set1(c.iwq[2 * b]);
                const vec w1 = Ops::set1(c.iw[2 * b + 1]), wq1 = Ops::set1(c.iwq[2 * b + 1]);
                u32* y = x + s;
                for (std::size_t j = 0; j < q; j += lanes) {
                    vec x0 = Ops::load(y + j), x1 = Ops::load(y + j + q);
                    vec x2 = Ops::load(y + j + 2 * q), x3 = Ops::load(y + j + 3 * q);
                    gs(x0, x1, w0, wq0, c);
                    gs(x2, x3, w1, wq1, c);
                    gs(x0, x2, w, wq, c);
                    gs(x1, x3, w, wq, c);
                    Ops::store(y + j, x0);
                    Ops::store(y + j + q, x1);
                    Ops::store(y + j + 2 * q, x2);
                    Ops::store(y + j + 3 * q, x3);
                }
            }
            h *= 4;
        } else {
            for (std::size_t s = begin; s < end; s += 2 * h) {
                const std::size_t b = s / (2 * h);
                const vec w = Ops::set1(c.iw[b]), wq = Ops::set1(c.iwq[b]);
                u32* y = x + s;
                for (std::size_t j = 0; j < h; j += lanes) {
                    vec x0 = Ops::load(y + j), x1 = Ops::load(y + j + h);
                    gs(x0, x1, w, wq, c);
                    Ops::store(y + j, x0);
                    Ops::store(y + j + h, x1);
                }
            }
            h *= 2;
        }
    }
}

// The levels h = lanes .. 1 on pairs of registers, the pointwise square, and back. Several chunks
// of 2 lanes values go through together so that their dependency chains overlap.
void leaves(u32* x, std::size_t begin, std::size_t end, const Prime& prime) {
    const Prime c = prime;  // a local copy: stores through x cannot change it
    constexpr std::size_t chunks = leaf_chunks;
    for (std::size_t o = begin; o < end; o += 2 * lanes * chunks) {
        vec a[chunks], b[chunks];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < chunks; ++u) {
            const std::size_t at = o + 2 * lanes * u, top = at / (2 * lanes);
            a[u] = Ops::load(x + at);
            b[u] = Ops::load(x + at + lanes);
            ct(a[u], b[u], Ops::set1(c.w[top]), Ops::set1(c.wq[top]), c);
        }
#pragma GCC unroll 4
        for (std::size_t t = leaf_levels; t-- > 0;) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < chunks; ++u) {
                const std::size_t at = o + 2 * lanes * u;
                const std::size_t first = at >> (t + 1), count = lanes >> t;
                Ops::rotate(a[u], b[u]);
                ct(a[u], b[u], Ops::load_rep(c.w + first, count),
                   Ops::load_rep(c.wq + first, count), c);
            }
        }
#pragma GCC unroll 4
        for (std::size_t u = 0; u < chunks; ++u) {
            a[u] = Ops::square(reduce2(a[u], c.p2), c.pinv, c.p);
            b[u] = Ops::square(reduce2(b[u], c.p2), c.pinv, c.p);
        }
#pragma GCC unroll 4
        for (std::size_t t = 0; t < leaf_levels; ++t) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < chunks; ++u) {
                const std::size_t at = o + 2 * lanes * u;
                const std::size_t first = at >> (t + 1), count = lanes >> t;
                gs(a[u], b[u], Ops::load_rep(c.iw + first, count),
                   Ops::load_rep(c.iwq + first, count), c);
                Ops::unrotate(a[u], b[u]);
            }
        }
#pragma GCC unroll 4
        for (std::size_t u = 0; u < chunks; ++u) {
            const std::size_t at = o + 2 * lanes * u, top = at / (2 * lanes);
            gs(a[u], b[u], Ops::set1(c.iw[top]), Ops::set1(c.iwq[top]), c);
            Ops::store(x + at, a[u]);
            Ops::store(x + at + lanes, b[u]);
        }
    }
}

// Whether fill() must do the first level itself: no level runs before the leaves, or the first
// one runs block by block over more than one block (the upper blocks would read overwritten data).
constexpr bool fill_copies_upper(std::size_t size) {
    return size / 4 < 2 * lanes || (size > block && size / 4 < block);
}

// x (filled) -> N c R^-1 mod p, c the cyclic square; size >= min_size.
void square_mod_prime(u32* x, std::size_t size, const Prime& c) {
    const std::size_t blk = std::min(size, block), half = size / 2;
    if (size / 4 >= blk) forward_levels(x, 0, size, size / 4, blk, c, half);
    for (std::size_t s = 0; s < size; s += blk) {
        forward_levels(x, s, s + blk, std::min(blk / 2, size / 4), 2 * lanes, c,
                       size == blk && !fill_copies_upper(size) ? half : 0);
        leaves(x, s, s + blk, c);
        inverse_levels(x, s, s + blk, 2 * lanes, blk / 2, c);
    }
    inverse_levels(x, 0, size, blk, size / 2, c);
}

// The Garner lift with its constants held in registers.
struct Lifter {
    vec q0, q1, q2, q0x2, q1x2, q2x2, n;
    VConst a0, a1, b1, a2, b2, c2, e0, e1, e2;
    const u32 *y0, *y1, *y2;
    std::size_t r;
    u32* out;

    Lifter(const Job& job, const CrtConsts& k)
        : q0(Ops::set1(primes[0])),
          q1(Ops::set1(primes[1])),
          q2(Ops::set1(primes[2])),
          q0x2(Ops::set1(2 * primes[0])),
          q1x2(Ops::set1(2 * primes[1])),
          q2x2(Ops::set1(2 * primes[2])),
          n(Ops::set1(job.mod->n)),
          a0(k.a0),
          a1(k.a1),
          b1(k.b1),
          a2(k.a2),
          b2(k.b2),
          c2(k.c2),
          e0(job.mod->e0),
          e1(job.mod->e1),
          e2(job.mod->e2),
          y0(job.buf[0]),
          y1(job.buf[1]),
          y2(job.buf[2]),
          r(job.r),
          out(job.out) {}

    // Lifts lanes coefficients from i, with those from i + r folded in if fold.
    [[gnu::always_inline]] void lift(std::size_t i, bool fold) const {
        vec x0 = Ops::load(y0 + i), x1 = Ops::load(y1 + i), x2 = Ops::load(y2 + i);
        if (fold) {  // inverse outputs are below 2p, so the sums stay below 4p
            x0 = Ops::add(x0, Ops::load(y0 + i + r));
            x1 = Ops::add(x1, Ops::load(y1 + i + r));
            x2 = Ops::add(x2, Ops::load(y2 + i + r));
        }
        // c = v0 + p0 v1 + p0 p1 v2 with v0 = c mod p0, v1 = (c - v0) / p0 mod p1, and so on.
        const vec v0 = canon(mul(x0, a0, q0), q0, q0x2);
        const vec v1 = canon(Ops::add(mul(x1, a1, q1), mul(Ops::sub(q1x2, v0), b1, q1)), q1, q1x2);
        vec v2 = canon(Ops::add(mul(x2, a2, q2), mul(Ops::sub(q2x2, v0), b2, q2)), q2, q2x2);
        v2 = canon(Ops::add(v2, mul(Ops::sub(q2x2, v1), c2, q2)), q2, q2x2);
        // each term reduced below n before the modular sums, which stay below 2n < 2^32
        const vec u0 = reduce1(mul(v0, e0, n), n), u1 = reduce1(mul(v1, e1, n), n);
        const vec u2 = reduce1(mul(v2, e2, n), n);
        Ops::store(out + i, reduce1(Ops::add(reduce1(Ops::add(u0, u1), n), u2), n));
    }
};

}  // namespace

// Lifts the folded coefficients [begin, end); those below `folded` have index + r folded in.
void lift(const Job& job, std::size_t begin, std::size_t end, std::size_t folded) {
    const Lifter lifter(job, tables().crt[job.log_n]);
    std::size_t i = begin;
    for (; i + lanes <= std::min(end, folded); i += lanes) lifter.lift(i, true);
    if (lanes > 1 && i < folded) {
        portable_kernel::lift(job, i, std::min(end, folded), folded);
        i = std::min(end, folded);
    }
    for (; i + lanes <= end; i += lanes) lifter.lift(i, false);
    if (lanes > 1) portable_kernel::lift(job, i, end, folded);
}

void run(const Job& job) {
    const std::size_t size = std::size_t{1} << job.log_n;
    for (int i = 0; i < 3; ++i) {
        fill(job.buf[i], job.a, job.len, size, fill_copies_upper(size));
        square_mod_prime(job.buf[i], size, Prime(tables().prime[i]));
    }
    const std::size_t linear = 2 * job.len - 1;
    lift(job, 0, std::min(linear, job.r), linear > job.r ? linear - job.r : 0);
}

#endif  // AKS_TRANSFORM_KERNEL_BODY
