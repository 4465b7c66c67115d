// The squares of crt_squarer.hpp: residues modulo each prime, a square per prime, and the lift.
//
// Over 62-bit primes (CPUs without IFMA, or even n) the reductions to residues and the lift are
// sums of products of words taken by columns: a 128-bit sum and the count of its carries, and no
// carry chain across limbs. The lift's sum of y_i (P / p_i mod n) and q (-P mod n) is below
// (k + 1) 2^62 n < 2^70 n in L + 2 limbs; its top L + 1 limbs (below 2^6 n) are reduced first,
// then the low limb with the rest (below 2^64 n).
//
// Where the CPU has IFMA (and the kernel is IFMA or left to the default) and n is odd, the primes
// are the transforms' own: 50-bit primes 1 mod 2^22 just below 2^50, one transform each (against
// two or three per 62-bit prime), whose kernel squares the residues and folds them, scaled to
// y_i, in one pass (ResidueJob). Everything else goes eight coefficients at a time in 52-bit
// digits: the residues as sums of the digits' products by 2^(52 d) mod p (parts below 2^52 in
// 64-bit lanes, no carries until the end, reduced in the lanes); a step by (x -+ a) on the y_i
// themselves; the quotient q as a sum of 52-bit fixed-point products; and the lift as sums of the
// y_i by the columns' digits, taken times 2^104 mod n so that two Montgomery rounds reduce it
// mod n in the lanes, with no division.
#include "crt_squarer.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "choice.hpp"
#include "limbs.hpp"
#include "plan.hpp"
#include "registry.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include "target.hpp"

AKS_TARGET_BEGIN("avx512f,avx512ifma")

namespace transform {
namespace {

using vec = __m512i;

// 2^52 - m in every lane, for the Shoup products (as the IFMA kernel takes them).
[[gnu::always_inline]] inline vec shoup52(vec x, vec w, vec wq, vec negm) {
    const vec zero = _mm512_setzero_si512();
    const vec q = _mm512_madd52hi_epu64(zero, x, wq);
    const vec t = _mm512_madd52lo_epu64(zero, x, w);
    return _mm512_and_si512(_mm512_madd52lo_epu64(t, q, negm),
                            _mm512_set1_epi64((std::int64_t{1} << 52) - 1));
}

// x - m where that does not wrap, else x: one unsigned minimum.
[[gnu::always_inline]] inline vec less(vec x, vec m) {
    return _mm512_min_epu64(x, _mm512_sub_epi64(x, m));
}

// G primes' residues of eight coefficients (digits[d * 8 + lane], below 2^52), from each prime's
// powers 2^(52 d) mod p (power[g count + d], below 2^50) and reduction constants (red[g]): the
// products' low and high parts summed apart (for 79 digits at most, 4096 bits: below 2^59 and
// 2^57), V = lo + hi 2^52 = a0 + h0 2^52 + h1 2^104 in 52-bit parts, a0 + h0 (2^52 mod p) + h1
// (2^104 mod p) by Shoup's products below 2^52 + 4p < 8p + 2^37 (every prime is within 2^35 of
// 2^50), three subtractions below 2p. Stored at out[g stride + lane].
template <std::size_t G>
[[gnu::always_inline]] inline void residue_group(const std::uint64_t* digits, std::size_t count,
                                                 const std::uint64_t* power,
                                                 const CrtSquarer::Reduction* red, u64* out,
                                                 std::size_t stride) {
    vec lo[G], hi[G];
    for (std::size_t g = 0; g < G; ++g) lo[g] = hi[g] = _mm512_setzero_si512();
    for (std::size_t d = 0; d < count; ++d) {
        const vec x = _mm512_loadu_si512(digits + d * 8);
        for (std::size_t g = 0; g < G; ++g) {
            const vec w = _mm512_set1_epi64(static_cast<long long>(power[g * count + d]));
            lo[g] = _mm512_madd52lo_epu64(lo[g], x, w);
            hi[g] = _mm512_madd52hi_epu64(hi[g], x, w);
        }
    }
    const vec mask = _mm512_set1_epi64((std::int64_t{1} << 52) - 1);
    for (std::size_t g = 0; g < G; ++g) {
        const CrtSquarer::Reduction& c = red[g];
        const vec a0 = _mm512_and_si512(lo[g], mask);
        const vec h = _mm512_add_epi64(hi[g], _mm512_srli_epi64(lo[g], 52));
        const vec negm = _mm512_set1_epi64(static_cast<long long>((u64{1} << 52) - c.p));
        const vec s1 =
            shoup52(_mm512_and_si512(h, mask), _mm512_set1_epi64(static_cast<long long>(c.two52.w)),
                    _mm512_set1_epi64(static_cast<long long>(c.two52.wq)), negm);
        const vec s2 =
            shoup52(_mm512_srli_epi64(h, 52), _mm512_set1_epi64(static_cast<long long>(c.two104.w)),
                    _mm512_set1_epi64(static_cast<long long>(c.two104.wq)), negm);
        vec v = _mm512_add_epi64(a0, _mm512_add_epi64(s1, s2));
        const u64 twice = 2 * c.p;
        const vec p2 = _mm512_set1_epi64(static_cast<long long>(twice));
        v = less(v, _mm512_add_epi64(p2, p2));
        v = less(less(v, p2), p2);
        _mm512_storeu_si512(out + g * stride, v);
    }
}

// Every prime's residues of eight coefficients, four primes at a time for independent chains.
void residues8(const std::uint64_t* digits, std::size_t count, const std::uint64_t* power,
               const CrtSquarer::Reduction* red, std::size_t primes, u64* out, std::size_t stride) {
    std::size_t i = 0;
    for (; i + 4 <= primes; i += 4)
        residue_group<4>(digits, count, power + i * count, red + i, out + i * stride, stride);
    for (; i < primes; ++i)
        residue_group<1>(digits, count, power + i * count, red + i, out + i * stride, stride);
}

// The y_i of eight coefficients (y[i stride + lane], below p_i < 2^50) into terms[i 8 + lane],
// and their quotient q = floor(sum_i y_i / p_i) after them: sum_i hi52(y_i f_i), f_i =
// floor(2^101 / p_i), is each term at most 2 units of 2^-49 short, so a bias of 2k units makes the
// floor exact while the coefficient is below P (1 - 2^-48 k), as below P / 2 it is.
void quotients8(const u64* y, std::size_t stride, const u64* fraction, std::size_t count,
                u64* terms) {
    const u64 bias = 2 * count;
    vec sum = _mm512_set1_epi64(static_cast<long long>(bias));
    for (std::size_t i = 0; i < count; ++i) {
        const vec v = _mm512_loadu_si512(y + i * stride);
        _mm512_storeu_si512(terms + i * 8, v);
        sum = _mm512_madd52hi_epu64(sum, v, _mm512_set1_epi64(static_cast<long long>(fraction[i])));
    }
    _mm512_storeu_si512(terms + count * 8, _mm512_srli_epi64(sum, 49));
}

// The lift's digit sums of eight coefficients: for output digit e < digits, sum_i y_i c_(i, e)
// over the first `count` terms in the parts of weight 2^(52 e), y_i below 2^52 (terms: eight lanes
// per term) and c_(i, e) digit e of column i, stored at columns[(e + 2) stride + i] (two zero rows
// below, two above): lo52(y_i c_(i, e)) and hi52(y_i c_(i, e - 1)), each below 2^52, summed apart
// (below 2^60 for up to 256 terms). Stored as sums[e 8 + lane], the two added: below 2^61. G
// digits at a time.
template <std::size_t G>
[[gnu::always_inline]] inline void lift_group(const std::uint64_t* terms, std::size_t count,
                                              const std::uint64_t* columns, std::size_t stride,
                                              std::size_t e0, std::uint64_t* sums) {
    vec acc[G][2];
    for (auto& a : acc) a[0] = a[1] = _mm512_setzero_si512();
    for (std::size_t i = 0; i < count; ++i) {
        const vec y = _mm512_loadu_si512(terms + i * 8);
        for (std::size_t g = 0; g < G; ++g) {
            const std::uint64_t* c = columns + (e0 + g + 1) * stride + i;
            const vec c1 = _mm512_set1_epi64(static_cast<long long>(c[0]));
            const vec c2 = _mm512_set1_epi64(static_cast<long long>(c[stride]));
            acc[g][0] = _mm512_madd52lo_epu64(acc[g][0], y, c2);
            acc[g][1] = _mm512_madd52hi_epu64(acc[g][1], y, c1);
        }
    }
    for (std::size_t g = 0; g < G; ++g)
        _mm512_storeu_si512(sums + (e0 + g) * 8, _mm512_add_epi64(acc[g][0], acc[g][1]));
}

void lift_sums(const std::uint64_t* terms, std::size_t count, const std::uint64_t* columns,
               std::size_t stride, std::size_t digits, std::uint64_t* sums) {
    std::size_t e0 = 0;
    for (; e0 + 4 <= digits; e0 += 4) lift_group<4>(terms, count, columns, stride, e0, sums);
    for (; e0 < digits; ++e0) lift_group<1>(terms, count, columns, stride, e0, sums);
}

// One prime's y of the square (y[0, folded), below p) to those of its product by (x - a), or by
// (x + a) with `plus`, in place, over m = min(folded + 1, r) coefficients: z_j = y_(j-1) +
// a (p - y_j) + offset (y_(-1) = y_(r-1) where the square filled r, else 0; y_folded = 0), or
// y_(j-1) + a y_j; the Shoup product below 2p, the sum below 4p, two subtractions below p.
// Eight coefficients at a time from the top down, so that every y_(j-1) read is still the
// square's.
void step8(u64* y, std::size_t folded, std::size_t r, u64 p, const Shoup<Primes50>& a, u64 offset,
           bool plus) {
    const std::size_t m = std::min(folded + 1, r);
    const u64 wrap = folded == r ? y[r - 1] : 0;
    if (folded < r) y[folded] = 0;
    const vec pv = _mm512_set1_epi64(static_cast<long long>(p)), p2 = _mm512_add_epi64(pv, pv);
    const vec w = _mm512_set1_epi64(static_cast<long long>(a.w));
    const vec wq = _mm512_set1_epi64(static_cast<long long>(a.wq));
    const vec negm = _mm512_set1_epi64(static_cast<long long>((u64{1} << 52) - p));
    const vec off = _mm512_set1_epi64(static_cast<long long>(plus ? 0 : offset));
    for (std::size_t j0 = (m - 1) / 8 * 8;; j0 -= 8) {
        const auto lanes = static_cast<unsigned>(std::min<std::size_t>(8, m - j0));
        const auto mask = static_cast<__mmask8>((1u << lanes) - 1);
        const vec here = _mm512_maskz_loadu_epi64(mask, y + j0);
        vec below;
        if (j0 > 0) {
            below = _mm512_maskz_loadu_epi64(mask, y + j0 - 1);
        } else {
            alignas(64) u64 first[8] = {wrap};
            std::copy_n(y, lanes - 1, first + 1);
            below = _mm512_load_si512(first);
        }
        const vec factor = plus ? here : _mm512_sub_epi64(pv, here);  // below p, or in (0, p]
        vec v = _mm512_add_epi64(_mm512_add_epi64(shoup52(factor, w, wq, negm), below), off);
        v = less(less(v, p2), pv);
        _mm512_mask_storeu_epi64(y + j0, mask, v);
        if (j0 == 0) break;
    }
}

// The lanes' sums S (acc[e 8 + lane] at weight 2^(52 e), e < D + 2, each below 2^62; S below
// 2^62 n) to S 2^-104 mod n, for odd n of D digits (n52) and L limbs: two Montgomery rounds of
// 2^52 (q = -S n^-1 mod 2^52, S + q n divisible by 2^52, the low column's bits above 52 carried
// up as it is dropped) leave (S + Q n) / 2^104 < 2^-42 n + n < 2n, the carries are propagated
// (the top digit keeps what is above), one subtraction of n where it does not borrow finishes
// it, and the digits are packed into limbs: limb t of lane j at out[j L + t], for the first m
// lanes.
void finish8(u64* acc, u64* spare, const u64* n52, unsigned D, u64 ninv52, unsigned L, u64* out,
             std::size_t m) {
    const vec zero = _mm512_setzero_si512(), mask = _mm512_set1_epi64((std::int64_t{1} << 52) - 1);
    const auto at = [&](unsigned e) { return acc + std::size_t{e} * 8; };
    const vec ninv = _mm512_set1_epi64(static_cast<long long>(ninv52));
    for (unsigned round = 0; round < 2; ++round) {
        const vec a0 = _mm512_loadu_si512(at(round));
        const vec q = _mm512_madd52lo_epu64(zero, a0, ninv);
        const vec n0 = _mm512_set1_epi64(static_cast<long long>(n52[0]));
        const vec low = _mm512_madd52lo_epu64(a0, q, n0);
        vec next = _mm512_add_epi64(_mm512_loadu_si512(at(round + 1)), _mm512_srli_epi64(low, 52));
        _mm512_storeu_si512(at(round + 1), _mm512_madd52hi_epu64(next, q, n0));
        for (unsigned j = 1; j < D; ++j) {
            const vec nj = _mm512_set1_epi64(static_cast<long long>(n52[j]));
            _mm512_storeu_si512(at(round + j),
                                _mm512_madd52lo_epu64(_mm512_loadu_si512(at(round + j)), q, nj));
            _mm512_storeu_si512(
                at(round + j + 1),
                _mm512_madd52hi_epu64(_mm512_loadu_si512(at(round + j + 1)), q, nj));
        }
    }
    // x = the digits acc[2 ..] carried (in place), d = x - n (in spare, D vectors); x where d
    // borrows.
    vec carry = zero, borrow = zero;
    for (unsigned j = 0; j < D; ++j) {
        const vec t = _mm512_add_epi64(_mm512_loadu_si512(at(j + 2)), carry);
        const vec x = j + 1 < D ? _mm512_and_si512(t, mask) : t;
        carry = _mm512_srli_epi64(t, 52);
        const vec e = _mm512_sub_epi64(
            _mm512_sub_epi64(x, _mm512_set1_epi64(static_cast<long long>(n52[j]))), borrow);
        _mm512_storeu_si512(at(j + 2), x);
        _mm512_storeu_si512(spare + std::size_t{j} * 8, j + 1 < D ? _mm512_and_si512(e, mask) : e);
        borrow = _mm512_srli_epi64(e, 63);
    }
    // The top digit of d is negative exactly where x < n.
    const __mmask8 keep =
        _mm512_cmplt_epi64_mask(_mm512_loadu_si512(spare + std::size_t{D - 1} * 8), zero);
    alignas(64) u64 limb[8];
    for (unsigned t = 0; t < L; ++t) {
        // Limb t: digits i with bits [52 i, 52 i + 52) meeting [64 t, 64 t + 64).
        vec v = zero;
        for (unsigned i = 64 * t / 52; i < D && 52 * i < 64 * (t + 1); ++i) {
            const vec digit =
                _mm512_mask_blend_epi64(keep, _mm512_loadu_si512(spare + std::size_t{i} * 8),
                                        _mm512_loadu_si512(at(i + 2)));
            const int shift = static_cast<int>(52 * i) - static_cast<int>(64 * t);
            v = _mm512_or_si512(v, shift >= 0
                                       ? _mm512_sllv_epi64(digit, _mm512_set1_epi64(shift))
                                       : _mm512_srlv_epi64(digit, _mm512_set1_epi64(-shift)));
        }
        _mm512_store_si512(limb, v);
        for (std::size_t j = 0; j < m; ++j) out[j * L + t] = limb[j];
    }
}

}  // namespace
}  // namespace transform

AKS_TARGET_END
#endif  // __x86_64__

namespace transform {

namespace {

using u64 = std::uint64_t;
using modular::u128;

// s[0, len + 1) -= v x[0, len); the caller's bound says there is no borrow out. The product's high
// word and the borrow travel as one word: the high word of v x[j] + carry is at most 2^64 - 2, so
// adding the borrow does not wrap.
void sub_product(u64* s, u64 v, const u64* x, std::size_t len) {
    u64 carry = 0;
    for (std::size_t j = 0; j < len; ++j) {
        const u128 t = u128{v} * x[j] + carry;
        const u64 low = static_cast<u64>(t), sj = s[j];
        carry = static_cast<u64>(t >> 64) + (sj < low ? 1 : 0);
        s[j] = sj - low;
    }
    s[len] -= carry;
}

// Whether s[0, len + 1) >= n[0, len) (s[len] the limb above).
bool not_below(const u64* s, const u64* n, std::size_t len) {
    if (s[len] != 0) return true;
    for (std::size_t j = len; j-- > 0;)
        if (s[j] != n[j]) return s[j] > n[j];
    return true;
}

// s[0, len + 1) -= n[0, len).
void subtract(u64* s, const u64* n, std::size_t len) {
    u64 borrow = 0;
    for (std::size_t j = 0; j < len; ++j) {
        const u128 d = u128{s[j]} - n[j] - borrow;
        s[j] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    s[len] -= borrow;
}

// x mod m for the product of many numbers, as little-endian limbs: the product of the first
// `count` primes, reduced mod n (len limbs) a prime at a time, skipping one (skip = count: none).
std::vector<u64> product_mod(std::span<const u64> primes, std::size_t skip, const LongModulus& n) {
    const std::size_t len = n.limbs();
    std::vector<u64> x(len, 0), s(len + 1, 0);
    x[0] = 1;
    for (std::size_t i = 0; i < primes.size(); ++i) {
        if (i == skip) continue;
        std::fill(s.begin(), s.end(), 0);
        limbs::add_product(s.data(), primes[i], x.data(), len);  // below 2^62 n
        n.reduce(s.data(), x.data());
    }
    return x;
}

// Digit d of a number of len limbs x[0], x[stride], ...: its bits [52 d, 52 d + 52).
u64 digit(const u64* x, std::size_t stride, std::size_t len, std::size_t d) {
    const std::size_t bit = 52 * d, w = bit / 64, b = bit % 64;
    u64 v = x[w * stride] >> b;
    if (b > 12 && w + 1 < len) v |= x[(w + 1) * stride] << (64 - b);
    return v & ((u64{1} << 52) - 1);
}

}  // namespace

LongModulus::LongModulus(std::span<const u64> n) : n_(n.begin(), n.end()) {
    if (n.size() < 2 || n.back() == 0)
        throw std::invalid_argument("LongModulus: n needs two limbs or more, no leading zero limb");
    shift_ = limbs::bit_length(n) - 64;
    const unsigned w = shift_ / 64, b = shift_ % 64;
    top_ = b == 0 ? n_[w] : (n_[w] >> b) | (n_[w + 1] << (64 - b));
}

void LongModulus::reduce(u64* s, u64* out) const {
    const std::size_t len = n_.size();
    // The value's bits [shift, shift + 128): below 2^64 (d + 1), so the quotient is one word.
    const unsigned w = shift_ / 64, b = shift_ % 64;
    auto limb = [&](std::size_t i) { return i <= len ? s[i] : u64{0}; };
    const u128 top = b == 0 ? u128{limb(w + 1)} << 64 | limb(w)
                            : (u128{limb(w + 2)} << (128 - b)) | (u128{limb(w + 1)} << (64 - b)) |
                                  (limb(w) >> b);
    const u64 q =
        top_ == ~u64{0} ? static_cast<u64>(top >> 64) : static_cast<u64>(top / (u128{top_} + 1));
    sub_product(s, q, n_.data(), len);
    while (not_below(s, n_.data(), len)) subtract(s, n_.data(), len);
    std::copy_n(s, len, out);
}

std::span<const u64> crt_primes() {
    static const std::vector<u64> primes = [] {
        std::vector<u64> p;
        for (u64 c = (u64{1} << 62) - 1; p.size() < crt_max_primes; c -= 4)
            if (modular::is_prime(c)) p.push_back(c);
        return p;
    }();
    return primes;
}

std::span<const u64> residue_primes() {
    static const std::vector<u64> primes = [] {
        std::vector<u64> p;
        const u64 step = u64{1} << max_log;
        for (u64 c = (u64{1} << 50) - step + 1; p.size() < residue_max_primes; c -= step)
            if (modular::is_prime(c)) p.push_back(c);
        return p;
    }();
    return primes;
}

unsigned residue_primes_needed(unsigned bits, std::size_t r) {
    // Lower bounds on log2 of the products of the first k primes, each product kept to its top
    // 64 bits, rounding down (as the families' bounds are kept: primes.hpp).
    static const std::vector<unsigned> logs = [] {
        const std::span<const u64> primes = residue_primes();
        std::vector<unsigned> out(primes.size() + 1, 0);
        u128 m = 1;
        unsigned shifted = 0;
        for (std::size_t i = 0; i < primes.size(); ++i) {
            m *= primes[i];
            const auto excess = static_cast<unsigned>(std::bit_width(static_cast<u64>(m >> 64)));
            m >>= excess;
            shifted += excess;
            out[i + 1] = shifted + static_cast<unsigned>(std::bit_width(static_cast<u64>(m))) - 1;
        }
        return out;
    }();
    // P above twice the bound B = 2^(c + 2 bits) times 2^32: the square times (x -+ a) for a
    // below 2^32 has values in [0, 2^32 B) (crt_squarer.hpp).
    const unsigned need = detail::bound_log2(bits, r) + 1 + 32;
    unsigned k = 1;
    while (logs[k] < need) ++k;  // the last product covers 4096 bits at max_r
    return k;
}

ResidueTables& residue_tables() {
    static ResidueTables t(residue_primes());
    return t;
}

namespace {

// Whether the squares of a CrtSquarer for n with kernel k go over the transforms' own primes: the
// CPU has IFMA and k is it, or left to the default; and n is odd, for the lift's Montgomery
// rounds.
bool direct_for(std::span<const u64> n, std::optional<Kernel> kernel) {
#if defined(__x86_64__)
    return n[0] % 2 != 0 && kernel_supported(Kernel::ifma) && (!kernel || *kernel == Kernel::ifma);
#else
    (void)n;
    (void)kernel;
    return false;
#endif
}

// The direct squares' plan for len coefficients: in transforms the IFMA kernel runs itself.
Plan direct_plan(std::size_t len) {
    return plan_for(len, static_cast<unsigned>(std::countr_zero(target(Kernel::ifma).min_size())));
}

std::size_t padded(std::size_t r) {
    return (r + 7) / 8 * 8;
}

}  // namespace

std::optional<Kernel> CrtSquarer::direct_kernel(std::span<const u64> n,
                                                std::optional<Kernel> kernel) {
    if (!direct_for(n, kernel)) return std::nullopt;
    return Kernel::ifma;
}

CrtSquarer::CrtSquarer(std::span<const u64> n, std::size_t largest_r, std::optional<Kernel> kernel)
    : n_(n), largest_r_(largest_r), direct_(direct_for(n, kernel)) {
    const unsigned bits = limbs::bit_length(n);
    if (bits > crt_max_bits) throw std::invalid_argument("CrtSquarer: modulus too large");
    if (largest_r < 1 || largest_r > max_r)
        throw std::invalid_argument("CrtSquarer: r out of range");
    const std::size_t len = n.size();
    // n - 1 has as many bits as n, but for a power of two, where the count can only be the larger.
    const unsigned count =
        direct_ ? residue_primes_needed(bits, largest_r) : crt_primes_needed(bits, largest_r);
    const std::span<const u64> all = (direct_ ? residue_primes() : crt_primes()).first(count);
    primes_.assign(all.begin(), all.end());
    stride_ = padded(largest_r);
    inverse_.reserve(count);
    columns_.assign(len * (count + 1), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const u64 p = primes_[i];
        u64 cofactor = 1;
        for (std::size_t j = 0; j < count; ++j)
            if (j != i) cofactor = modular::mul_mod(cofactor, primes_[j] % p, p);
        inverse_.emplace_back(modular::inverse_mod(cofactor, p), p);
        const std::vector<u64> c = product_mod(primes_, i, n_);
        for (std::size_t t = 0; t < len; ++t) columns_[t * (count + 1) + i] = c[t];
    }
    const std::vector<u64> product = product_mod(primes_, count, n_);
    std::vector<u64> minus_p(n.begin(), n.end());
    const bool zero = std::all_of(product.begin(), product.end(), [](u64 x) { return x == 0; });
    if (!zero) {
        u64 borrow = 0;
        for (std::size_t j = 0; j < len; ++j) {
            const u128 d = u128{minus_p[j]} - product[j] - borrow;
            minus_p[j] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
    } else {
        std::fill(minus_p.begin(), minus_p.end(), 0);
    }
    for (std::size_t t = 0; t < len; ++t) columns_[t * (count + 1) + count] = minus_p[t];
    residues_.assign(count * stride_, 0);
    sum_.assign(len + 2, 0);
    if (!direct_) {
        powers_.reserve(count * len);
        folds_.reserve(count);
        fraction_.reserve(count);
        squarers_.reserve(count);
        for (const u64 p : primes_) {
            const u64 two64 = (~u64{0} % p + 1) % p;
            u64 power = 1;
            for (std::size_t t = 0; t < len; ++t) {
                powers_.push_back(power);
                power = modular::mul_mod(power, two64, p);
            }
            folds_.push_back({modular::Shoup64(two64, p), modular::mul_mod(two64, two64, p),
                              static_cast<u64>((u128{1} << 71) / p)});
            fraction_.push_back(static_cast<u64>((u128{1} << 125) / p));
            squarers_.push_back(std::make_unique<Squarer>(
                p, kernel ? *kernel : kernel_for(p, largest_r), 0, largest_r));
        }
        y_.assign(count + 1, 0);
        return;
    }
    // The transforms' tables, as far as the longest plan's first level.
    tables_ = residue_tables().ensure(direct_plan(largest_r).log[0], count);
    digits_ = (bits + 51) / 52;  // of n, and so of every coefficient
    split_.reserve(count * digits_);
    reductions_.reserve(count);
    fraction_.reserve(count);
    scales_.assign(std::size_t{max_log + 1} * count, {});
    for (std::size_t i = 0; i < count; ++i) {
        const u64 p = primes_[i];
        const u64 two52 = (u64{1} << 52) % p;
        u64 power = 1;
        for (std::size_t d = 0; d < digits_; ++d) {
            split_.push_back(power);
            power = modular::mul_mod(power, two52, p);
        }
        reductions_.push_back({p, shoup_const<Primes50>(two52, p),
                               shoup_const<Primes50>(modular::mul_mod(two52, two52, p), p)});
        fraction_.push_back(static_cast<u64>((u128{1} << 101) / p));
        // A transform of 2^lg points gives N c R^-1: the scale R N^-1 (P / p)^-1 gives y_i.
        const u64 half = (p + 1) / 2;
        u64 factor = modular::mul_mod(modular::pow_mod(2, Primes50::r_bits, p), inverse_[i].w, p);
        for (unsigned lg = 0; lg <= max_log; ++lg) {
            scales_[std::size_t{lg} * count + i] = shoup_const<Primes50>(factor, p);
            factor = modular::mul_mod(factor, half, p);
        }
    }
    // x[0, len) = x 2^s mod n for s <= 52 (x 2^s below 2^52 n, in len + 1 limbs).
    std::vector<u64> x(len + 1);
    const auto times_two_to = [&](unsigned shift) {
        u64 carry = 0;
        for (std::size_t t = 0; t < len; ++t) {
            const u64 c = x[t];
            x[t] = shift == 0 ? c : (c << shift) | carry;
            carry = shift == 0 ? 0 : c >> (64 - shift);
        }
        x[len] = carry;
        n_.reduce(x.data(), x.data());
    };
    // The bound B = 2^c on a folded square's coefficients, for the steps: -B mod n, and per
    // prime the y of B, (B mod p) (P / p)^-1.
    const unsigned bound = detail::bound_log2(bits, largest_r);
    std::fill(x.begin(), x.end(), 0);
    x[0] = 1;
    for (unsigned left = bound; left > 0; left -= std::min(left, 52u))
        times_two_to(std::min(left, 52u));
    std::vector<u64> minus_b(len, 0);
    if (std::any_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(len),
                    [](u64 v) { return v != 0; })) {
        u64 borrow = 0;
        for (std::size_t t = 0; t < len; ++t) {
            const u128 d = u128{n[t]} - x[t] - borrow;
            minus_b[t] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        offsets_.push_back(
            modular::mul_mod(modular::pow_mod(2, bound, primes_[i]), inverse_[i].w, primes_[i]));
    // The lift's columns (the primes', -P's and -B's) times 2^104 mod n, which its Montgomery
    // rounds take out, by 52-bit digits, two zero rows below and two above; n by digits
    // and -n^-1 mod 2^52.
    const std::size_t terms = count + 2, rows = digits_ + 4;
    digit_columns_.assign(rows * terms, 0);
    for (std::size_t i = 0; i < terms; ++i) {
        for (std::size_t t = 0; t < len; ++t)
            x[t] = i <= count ? columns_[t * (count + 1) + i] : minus_b[t];
        times_two_to(52);
        times_two_to(52);
        for (std::size_t d = 0; d < digits_; ++d)
            digit_columns_[(d + 2) * terms + i] = digit(x.data(), 1, len, d);
    }
    n52_.assign(digits_, 0);
    for (std::size_t d = 0; d < digits_; ++d) n52_[d] = digit(n.data(), 1, len, d);
    ninv52_ = (u64{0} - modular::inverse_mod_2_64(n[0])) & ((u64{1} << 52) - 1);
    block_.assign(std::max<std::size_t>(digits_, terms) * 8, 0);
    sums_.assign((digits_ + 2) * 8, 0);
}

inline u64 CrtSquarer::fold(u128 s, u64 top, std::size_t i) const {
    const u64 p = primes_[i];
    const Fold& f = folds_[i];
    const u128 w =
        u128{static_cast<u64>(s)} + f.two64(static_cast<u64>(s >> 64)) + u128{top} * f.two128;
    // w below 2^69: the estimate (w >> 7) floor(2^71 / p) >> 64 is at most one short.
    const u64 q = static_cast<u64>((u128{static_cast<u64>(w >> 7)} * f.barrett) >> 64);
    u64 v = static_cast<u64>(w) - q * p;  // below 3p: wraps by design
    v = v >= p ? v - p : v;
    return v >= p ? v - p : v;
}

std::size_t CrtSquarer::square(const u64* a, std::size_t len, std::size_t r, u64* out) {
    if (len < 1 || len > r || r > largest_r_)
        throw std::invalid_argument("CrtSquarer: length out of range");
    const std::size_t limbs = n_.limbs(), count = primes_.size();
    if (direct_) return square_direct(a, len, r, out, nullptr);
    residues_by_words(a, len);
    std::size_t folded = 0;
    for (std::size_t i = 0; i < count; ++i) {
        u64* x = residues_.data() + i * stride_;
        folded = squarers_[i]->square(x, len, r, x);
    }
    for (std::size_t j = 0; j < folded; ++j) lift(j, out + j * limbs);
    return folded;
}

bool CrtSquarer::fuses_linear(std::uint64_t step) const {
    return direct_ && step < (u64{1} << 32);
}

std::size_t CrtSquarer::square_times_linear(const u64* a, std::size_t len, std::size_t r, u64* out,
                                            std::uint64_t step, bool plus) {
    if (!fuses_linear(step)) throw std::invalid_argument("CrtSquarer: step not fused");
    if (len < 1 || len > r || r > largest_r_)
        throw std::invalid_argument("CrtSquarer: length out of range");
    const Step s{step, plus};
    return square_direct(a, len, r, out, &s);
}

std::size_t CrtSquarer::square_direct(const u64* a, std::size_t len, std::size_t r, u64* out,
                                      const Step* step) {
    const std::size_t count = primes_.size();
    residues_by_lanes(a, len);
    const Plan plan = direct_plan(len);
    const std::size_t room = plan.room(0), scratch = plan.scratch();
    if (buffer_.size() < room + scratch) buffer_.resize(room + scratch);
    ResidueJob job;
    job.plan = &plan;
    job.len = len;
    job.r = r;
    job.stride = stride_;
    job.count = static_cast<unsigned>(count);
    job.primes = tables_;
    job.scale = scales_.data() + std::size_t{plan.log[0]} * count;
    job.residues = residues_.data();
    job.buf = buffer_.data();
    job.scratch = buffer_.data() + room;
    target(Kernel::ifma).residues50(job);
    std::size_t folded = std::min(2 * len - 1, r);
    if (step != nullptr) {
        // The step on the y_i: a product by the residues of the step and the y of a B (for
        // x - a, whose values c_(j-1) - a c_j + a B the lift takes from [0, 2^32 B)), and -a B
        // taken out by the lift's last column.
        // The step's constants per prime, made once per a (a value of a takes all its steps).
        if (!step_set_ || step->a != step_a_) {
            step_factors_.clear();
            step_offsets_.clear();
            for (std::size_t i = 0; i < count; ++i) {
                step_factors_.push_back(shoup_const<Primes50>(step->a, primes_[i]));
                step_offsets_.push_back(modular::mul_mod(step->a, offsets_[i], primes_[i]));
            }
            step_a_ = step->a;
            step_set_ = true;
        }
#if defined(__x86_64__)
        for (std::size_t i = 0; i < count; ++i)
            step8(residues_.data() + i * stride_, folded, r, primes_[i], step_factors_[i],
                  step_offsets_[i], step->plus);
#endif
        folded = std::min(folded + 1, r);
    }
    lift_by_lanes(folded, out, step != nullptr && !step->plus ? step->a : 0);
    return folded;
}

void CrtSquarer::residues_by_words(const u64* a, std::size_t len) {
    const std::size_t limbs = n_.limbs(), count = primes_.size();
    // Each coefficient mod each prime: sum_t c_t (2^(64 t) mod p) in a 128-bit sum and a word
    // above it (below L 2^126), which 2^64 and 2^128 mod p fold below 2^69 (the high word's by
    // Shoup's product), reduced by Barrett's method.
    for (std::size_t i = 0; i < count; ++i) {
        const u64* power = powers_.data() + i * limbs;
        u64* x = residues_.data() + i * stride_;
        for (std::size_t j = 0; j < len; ++j) {
            const u64* c = a + j * limbs;
            u128 s = 0;
            u64 top = 0;
            for (std::size_t t = 0; t < limbs; ++t) {
                const u128 product = u128{c[t]} * power[t];
                s += product;
                top += s < product ? 1 : 0;
            }
            x[j] = fold(s, top, i);
        }
    }
}

void CrtSquarer::residues_by_lanes(const u64* a, std::size_t len) {
#if defined(__x86_64__)
    const std::size_t limbs = n_.limbs(), count = primes_.size();
    for (std::size_t j0 = 0; j0 < len; j0 += 8) {
        const std::size_t lanes = std::min<std::size_t>(8, len - j0);
        // Digit d of a coefficient: its bits [52 d, 52 d + 52), from one limb or two.
        for (std::size_t d = 0; d < digits_; ++d) {
            u64* v = block_.data() + d * 8;
            for (std::size_t lane = 0; lane < lanes; ++lane)
                v[lane] = digit(a + (j0 + lane) * limbs, 1, limbs, d);
            std::fill(v + lanes, v + 8, 0);
        }
        residues8(block_.data(), digits_, split_.data(), reductions_.data(), count,
                  residues_.data() + j0, stride_);
    }
#else
    (void)a;
    (void)len;
#endif
}

void CrtSquarer::lift(std::size_t j, u64* out) {
    const std::size_t limbs = n_.limbs(), count = primes_.size(), terms = count + 1;
    // The y_i and q, the last term, whose factor is -P mod n.
    u64* y = y_.data();
    // The bias: each of the count terms is at most 3 units short.
    u128 fraction = 3 * u128{count};
    for (std::size_t i = 0; i < count; ++i) {
        y[i] = inverse_[i](residues_[i * stride_ + j]);
        fraction += (u128{y[i]} * fraction_[i]) >> 61;
    }
    y[count] = static_cast<u64>(fraction >> 64);
    // Limb t of the sum is column t, sum_i y_i c_(i, t), below (k + 1) 2^126: 128 bits and a
    // word, added into the limbs t, t + 1 and t + 2 as the columns are done.
    u64* s = sum_.data();
    u128 carry = 0;
    u64 over = 0, above = 0;  // the high words of columns t - 1 and t - 2 due at limb t
    for (std::size_t t = 0; t < limbs; ++t) {
        const u64* column = columns_.data() + t * terms;
        u128 c = 0;
        u64 top = 0;
        for (std::size_t i = 0; i < terms; ++i) {
            const u128 product = u128{y[i]} * column[i];
            c += product;
            top += c < product ? 1 : 0;
        }
        const u128 v = carry + static_cast<u64>(c) + over;
        s[t] = static_cast<u64>(v);
        carry = (v >> 64) + above;
        over = static_cast<u64>(c >> 64);
        above = top;
    }
    const u128 v = carry + over;
    s[limbs] = static_cast<u64>(v);
    s[limbs + 1] = static_cast<u64>(v >> 64) + above;
    n_.reduce(s + 1, s + 1);
    s[limbs + 1] = 0;
    n_.reduce(s, out);
}

void CrtSquarer::lift_by_lanes(std::size_t folded, u64* out, std::uint64_t minus_step) {
#if defined(__x86_64__)
    const std::size_t limbs = n_.limbs(), count = primes_.size(), stride = count + 2;
    // The y_i, q and, after a step by x - a, a times the column of -B.
    const std::size_t terms = minus_step != 0 ? count + 2 : count + 1;
    std::fill_n(block_.data() + (count + 1) * 8, 8, minus_step);
    for (std::size_t j0 = 0; j0 < folded; j0 += 8) {
        const std::size_t lanes = std::min<std::size_t>(8, folded - j0);
        // The y_i (the kernel's scaled squares) and q; lanes past the end are never read.
        quotients8(residues_.data() + j0, stride_, fraction_.data(), count, block_.data());
        lift_sums(block_.data(), terms, digit_columns_.data(), stride, digits_ + 2, sums_.data());
        finish8(sums_.data(), block_.data(), n52_.data(), static_cast<unsigned>(digits_), ninv52_,
                static_cast<unsigned>(limbs), out + j0 * limbs, lanes);
    }
#else
    (void)folded;
    (void)out;
    (void)minus_step;
#endif
}

std::size_t CrtSquarer::heap_bytes(std::span<const u64> n, std::size_t r, Kernel k) {
    const std::size_t len = n.size(), bits = limbs::bit_length(n);
    const bool direct = direct_for(n, k);
    const std::size_t count = direct ? residue_primes_needed(static_cast<unsigned>(bits), r)
                                     : crt_primes_needed(static_cast<unsigned>(bits), r);
    // Per prime: itself, the inverse, L limbs of the cofactor and r residues (padded); then n,
    // -P mod n's column and the sum.
    std::size_t bytes = count * ((1 + len + padded(r)) * sizeof(u64) + sizeof(modular::Shoup64)) +
                        (3 * len + 2) * sizeof(u64);
    if (!direct) {
        // L powers, the folds, a fraction, y and each prime's squarer.
        bytes +=
            count * ((len + 2) * sizeof(u64) + sizeof(Fold) + sizeof(std::unique_ptr<Squarer>));
        for (const u64 p : crt_primes().first(count))
            bytes += sizeof(Squarer) + squarer_bytes(p, r, k);
        return bytes;
    }
    // Per prime D powers, its reduction, a fraction, the scales and the step's two constants; the
    // columns by digit, eight lanes of digits or terms and of sums; the transform's buffer and
    // scratch.
    const std::size_t digits = (bits + 51) / 52, terms = count + 2, rows = digits + 4;
    const Plan plan = direct_plan(r);
    bytes += digits * sizeof(u64) +
             count * ((digits + 2) * sizeof(u64) + sizeof(Reduction) +
                      (max_log + 2) * sizeof(Shoup<Primes50>)) +
             (rows * terms + 8 * std::max(digits, terms) + 8 * (digits + 2) + plan.room(0) +
              plan.scratch()) *
                 sizeof(u64);
    return bytes;
}

std::size_t CrtSquarer::shared_bytes(std::span<const u64> n, std::size_t r, Kernel k) {
    if (!direct_for(n, k)) return 0;
    // The residue primes' constants, and their roots: two words per entry, half the first
    // transform's points, per prime.
    const std::size_t count = residue_primes_needed(limbs::bit_length(n), r);
    return residue_max_primes * sizeof(PrimeTables<Primes50>) +
           count * (direct_plan(r).size(0) / 2) * 2 * sizeof(u64);
}

}  // namespace transform
