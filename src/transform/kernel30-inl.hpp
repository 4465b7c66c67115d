// The kernels of the 30-bit primes (Primes30) around the transform (levels-inl.hpp): loading the
// operand modulo each prime and lifting the folded square back to residues mod n, written against
// the vector interface (ops.hpp: lanes of 32-bit values) and included once per instruction set,
// inside that kernel's namespace and between its target push and pop, after the Ops it is built
// on.
//
// Products by roots and constants are Shoup products, the leaves' products Montgomery products
// with R = 2^32. The 1/N and R^-1 factors are folded into the constants of the lift, which runs
// after folding index i + r onto i while the values are still residues. Below 2^31 it takes
// Garner's digits and reduces mod n in the 32-bit lanes; for an odd n of any size, where the Ops
// have 64-bit lanes, the explicit Chinese remainder theorem's residues and quotient, summed times
// constants mod n with Montgomery's reduction in those lanes (LaneCombine); else Garner's digits
// and c mod n per coefficient.

#include "levels-inl.hpp"
#include "step-inl.hpp"

// NOLINTBEGIN(misc-definitions-in-headers): included once per kernel, inside its own namespace
// Smallest transform this kernel runs.
constexpr std::size_t kernel_min_size = levels_min_size;

namespace {

using Family = Primes30;
// The squares at the leaves, summed in 64-bit lanes, reduce below 2p only for p < R / 4
// (levels-inl.hpp, square_pair).
static_assert(Family::prime_bits + 2 <= Family::r_bits, "Primes30: p < R / 4");

Prime prime_of(const PrimeTables<Family>& t) {
    const auto& roots = *t.roots.load(std::memory_order_acquire);
    return Prime(t.p, t.pinv, roots.w.get(), roots.wq.get(), t.pow2.data(), t.pow2q.data());
}

// A Shoup multiplier broadcast to all lanes.
struct VConst {
    vec w, wq;
    explicit VConst(const Shoup<Family>& c) : w(Ops::set1(c.w)), wq(Ops::set1(c.wq)) {}
};
[[gnu::always_inline]] inline vec mul(vec x, const VConst& c, vec p) {
    return Ops::shoup(x, c.w, c.wq, p);
}

// The first m <= lanes 64-bit residues at a modulo p, below 4p, the other lanes zero. A whole
// vector's halves come from two loads of its 32-bit words, split into even (low) and odd (high)
// words by unrotate.
[[gnu::always_inline]] inline vec residues64(const u64* a, std::size_t m,
                                             const PrimeTables<Family>& pt) {
    vec lo, hi;
    if (lanes > 1 && m == lanes) {
        const auto* words = reinterpret_cast<const u32*>(a);
        lo = Ops::load(words);
        hi = Ops::load(words + lanes);
        Ops::unrotate(lo, hi);
    } else {
        alignas(64) u32 low[lanes] = {}, high[lanes] = {};
        for (std::size_t l = 0; l < m; ++l) {
            low[l] = static_cast<u32>(a[l]);
            high[l] = static_cast<u32>(a[l] >> 32);
        }
        lo = Ops::load(low);
        hi = Ops::load(high);
    }
    // lo < 2^32 < 4.3p: two lazy steps bring it below 2p.
    const vec p = Ops::set1(pt.p), p2 = Ops::set1(2 * pt.p);
    return Ops::add(reduce2(reduce2(lo, p2), p2), mul(hi, VConst(pt.two32), p));
}

// The residues of a 64-bit or wide operand's coefficients [i, i + m) (m <= lanes, zero beyond):
// for a wide one, the sum of half t times 2^(32 t) mod p, kept below 2p (the planes are zero past
// len, up to whole vectors).
[[gnu::always_inline]] inline vec residues(const Job<Family>& job, const PrimeTables<Family>& pt,
                                           std::size_t i, std::size_t m) {
    if (job.wide == nullptr) return residues64(job.a64 + i, m, pt);
    const vec p = Ops::set1(pt.p), p2 = Ops::set1(2 * pt.p);
    vec s = mul(Ops::load(job.planes + i), VConst(pt.half[0]), p);
    for (unsigned t = 1; t < job.halves; ++t) {
        const vec h = Ops::load(job.planes + t * job.stride + i);
        s = reduce2(Ops::add(s, mul(h, VConst(pt.half[t]), p)), p2);
    }
    return s;
}

// Loads a[offset, offset + len) of the operand, reduced mod p into [0, 4p) and zero-padded, into
// x: all size values if whole, else the lower half. Residues below n < 2^31 < 4p need no
// reduction. A 64-bit residue hi 2^32 + lo is taken as (hi (2^32 mod p) mod p) + lo reduced below
// 2p, a vector of them at a time. When only the lower half is filled, the first forward level has
// root 1 and a zero upper input half, so it just copies the lower half into the upper one: done
// here if fill_copies_upper, else by the next level reading its upper-half input from the lower
// half. With pad false, the values alone: no zeros stored past them (the transform's first pass
// then reads them through a loader that gives those zeros).
void fill(u32* x, const Job<Family>& job, const PrimeTables<Family>& pt, std::size_t offset,
          std::size_t len, std::size_t size, bool whole, bool pad = true) {
    const std::size_t half = size / 2, end = whole ? size : half;
    std::size_t i = 0;
    if (job.wide != nullptr || job.a64 != nullptr) {
        for (; i < len; i += lanes)  // whole vectors: len rounded up stays within end
            Ops::store(x + i, residues(job, pt, offset + i, std::min(lanes, len - i)));
    } else {
        std::memcpy(x, job.a32 + offset, len * sizeof(u32));
        i = len;
    }
    if (!pad) return;
    std::memset(x + i, 0, (end - i) * sizeof(u32));
    if (!whole && fill_copies_upper(size)) std::memcpy(x + half, x, half * sizeof(u32));
}

// How the lift reads a vector of values: all with index + r folded in, none, or (a partial vector
// or one across the end of the folded ones) through a copy.
enum class Values { folded, plain, copied };

// Prime k's square values [i, i + m) (m <= lanes, zero beyond), those below `folded` with index
// + r folded in: inverse outputs are below 2p, so the sums stay below 4p.
template <Values V>
[[gnu::always_inline]] inline vec folded_values(const Job<Family>& job, unsigned k, std::size_t i,
                                                std::size_t m, std::size_t folded) {
    const u32* y = job.buf[k];
    if constexpr (V == Values::folded) return Ops::add(Ops::load(y + i), Ops::load(y + i + job.r));
    if constexpr (V == Values::plain) return Ops::load(y + i);
    alignas(64) u32 v[lanes] = {};
    for (std::size_t l = 0; l < m; ++l) v[l] = y[i + l] + (i + l < folded ? y[i + l + job.r] : 0);
    return Ops::load(v);
}

// Stores the m <= lanes values that store(to) writes from `to` on at out: straight there for a
// whole vector, else through a copy.
template <class T, class Store>
[[gnu::always_inline]] inline void store_first(T* out, std::size_t m, const Store& store) {
    if (m == lanes) return store(out);
    alignas(64) T part[lanes];
    store(part);
    std::copy_n(part, m, out);
}

// The Garner lift with its constants held in registers.
struct Lifter {
    vec q0, q1, q2, q0x2, q1x2, q2x2, n;
    VConst a0, a1, b1, a2, b2, c2, e0, e1, e2;
    const Job<Family>& job;

    Lifter(const Job<Family>& j, const CrtConsts<Family>& k)
        : q0(Ops::set1(Family::primes[0])),
          q1(Ops::set1(Family::primes[1])),
          q2(Ops::set1(Family::primes[2])),
          q0x2(Ops::set1(2 * Family::primes[0])),
          q1x2(Ops::set1(2 * Family::primes[1])),
          q2x2(Ops::set1(2 * Family::primes[2])),
          n(Ops::set1(static_cast<u32>(j.mod->n))),
          a0(k.a0),
          a1(k.a1),
          b1(k.b1),
          a2(k.a2),
          b2(k.b2),
          c2(k.c2),
          e0(j.mod->e0),
          e1(j.mod->e1),
          e2(j.mod->e2),
          job(j) {}

    // Lifts the m <= lanes coefficients from i (folded_values).
    template <Values V>
    [[gnu::always_inline]] void lift(std::size_t i, std::size_t m, std::size_t folded) const {
        const vec x0 = folded_values<V>(job, 0, i, m, folded),
                  x1 = folded_values<V>(job, 1, i, m, folded);
        const vec x2 = folded_values<V>(job, 2, i, m, folded);
        // c = v0 + p0 v1 + p0 p1 v2 with v0 = c mod p0, v1 = (c - v0) / p0 mod p1, and so on.
        const vec v0 = canon(mul(x0, a0, q0), q0, q0x2);
        const vec v1 = canon(Ops::add(mul(x1, a1, q1), mul(Ops::sub(q1x2, v0), b1, q1)), q1, q1x2);
        vec v2 = canon(Ops::add(mul(x2, a2, q2), mul(Ops::sub(q2x2, v0), b2, q2)), q2, q2x2);
        v2 = canon(Ops::add(v2, mul(Ops::sub(q2x2, v1), c2, q2)), q2, q2x2);
        // each term reduced below n before the modular sums, which stay below 2n < 2^32
        const vec u0 = reduce1(mul(v0, e0, n), n), u1 = reduce1(mul(v1, e1, n), n);
        const vec u2 = reduce1(mul(v2, e2, n), n);
        const vec c = reduce1(Ops::add(reduce1(Ops::add(u0, u1), n), u2), n);
        store_first(
            job.out32 + i, m, [&](u32 * to) __attribute__((always_inline)) { Ops::store(to, c); });
    }
};

// The lift of an odd n of L limbs in 64-bit lanes (where Ops has them: the even 32-bit lanes,
// then the odd ones shifted down), by the explicit Chinese remainder theorem: with P the product
// of the K primes, y_k = c (P / p_k)^-1 mod p_k for every prime at once (one Shoup product each,
// the transform's scale folded into the constant, Places52::scale), their quotient
// kappa = floor(F) for F = sum y_k / p_k = kappa + c / P, and c = sum y_k P / p_k - kappa P.
//
// kappa in fixed point, exactly, as c / P < 1 - 2^-28 (products_clear_floor, primes.hpp) and the
// estimates below exceed F by less than 2^-28 and never fall short of it. With u_k = ceil(2^90 /
// p_k) < 2^64 (every p_k > 2^26) in 32-bit halves h_k and l_k, W = sum y_k h_k + sum floor(y_k l_k
// / 2^32) + K lies in (2^58 F, 2^58 F + 1.25 K] (each y_k u_k exceeds 2^90 y_k / p_k by less than
// y_k < 2^30, each floor loses less than one) and below 2^63: kappa = floor(W / 2^58). One limb
// has K <= 5 primes above 2^29 (the base set), where one product each will do: with u_k =
// ceil(2^61 / p_k) < 2^32, sum y_k u_k < 2^64 exceeds 2^61 F by less than 5 2^30.
//
// S = sum y_k (P / p_k 2^e mod n) + kappa (-P 2^e mod n) is summed in 2L + 1 columns of 32 bits:
// the products by the places' 32-bit halves (each below 2^62) four at a time, then split into the
// columns. Montgomery rounds of 32 bits (m = -V n^-1 mod 2^32, V + m n divided by 2^32), e / 32 of
// them, leave T = S 2^-e = c mod n in 2L columns, T < n + S / 2^e. With e = 64, T < n (1 + 2^-29):
// T - n + 2^(64 L), added up over the columns, carries out of the top one exactly when T >= n,
// and that carry times n is subtracted. One limb takes e = 96 instead, which leaves
// T <= n + 1 < 2^64 (n < 2^64 - 1), so that one subtraction in the 64-bit lanes finishes. A
// template on Ops, so that kernels without 64-bit lanes never compile it.
template <class O, unsigned L>
struct LaneCombine {
    using vec = typename O::vec;
    static constexpr bool one_limb = L == 1;
    // (arrays of the size one limb needs: GCC then unrolls its loops over the primes)
    static constexpr unsigned halves = 2 * L,
                              most = one_limb ? Family::base_count : Family::max_count;
    // e / 32, as Places52::crt_lanes holds the places times 2^e mod n
    static constexpr unsigned rounds = one_limb ? 3 : 2;
    static_assert(u64{Family::max_count} << 58 < u64{1} << 63, "the quotient's sum fits");
    static_assert(Family::primes.back() > u64{1} << 26, "the quotient's u_k fit 64 bits");
    static_assert(Family::primes[Family::base_count - 1] > u64{1} << 29, "one limb's u_k fit");
    // The places' 32-bit halves (P / p_k, then -P, times 2^e mod n), u_k's halves (one limb: u_k
    // in uh), n's halves, 2^32 - 1 minus them, n, and -n^-1 mod 2^32.
    vec place[most + 1][halves], uh[most], ul[most], n[halves], complement[halves], whole, ninv;
    const std::array<Shoup<Family>, Family::max_count>& scale;  // R / N (P / p_k)^-1 mod p_k
    unsigned count;

    // Whether the lift takes n (L limbs) with K primes.
    static bool fits(const u64* modulus, unsigned primes) {
        return !one_limb || (primes <= Family::base_count && modulus[0] < ~u64{0});
    }

    LaneCombine(const Places52<Family>& crt, const u64* modulus, unsigned log_n)
        : scale(crt.scale[log_n]), count(crt.crt_count) {
        const auto half = [](const u64* x, unsigned j) -> u64 {
            return (x[j / 2] >> (32 * (j % 2))) & 0xFFFFFFFF;
        };
        for (unsigned k = 0; k <= count; ++k)
            for (unsigned j = 0; j < halves; ++j)
                place[k][j] = O::set1_64(half(crt.crt_lanes[k].data(), j));
        for (unsigned j = 0; j < halves; ++j) {
            n[j] = O::set1_64(half(modulus, j));
            complement[j] = O::set1_64(0xFFFFFFFF - half(modulus, j));
        }
        whole = O::set1_64(modulus[0]);
        ninv = O::set1_64((u64{0} - modular::inverse_mod_2_64(modulus[0])) & 0xFFFFFFFF);
        for (unsigned k = 0; k < count; ++k) {
            const u128 p = Family::primes[k];
            const auto u = static_cast<u64>(((u128{1} << (one_limb ? 61 : 90)) + p - 1) / p);
            uh[k] = O::set1_64(one_limb ? u : u >> 32);
            ul[k] = O::set1_64(u & 0xFFFFFFFF);
        }
    }

    // Adds the sums of products by the places' halves (each of up to four products below 2^62,
    // or three and kappa's) to the columns, and clears them.
    [[gnu::always_inline]] static void columns(vec* sum, vec* column) {
        for (unsigned j = 0; j < halves; ++j) {
            column[j] = O::add64(column[j], O::low32(sum[j]));
            column[j + 1] = O::add64(column[j + 1], O::shr32(sum[j]));
            sum[j] = O::set1_64(0);
        }
    }

    // c mod n in L vectors of limbs for the coefficients of the even (odd) 32-bit lanes of y.
    template <bool odd>
    [[gnu::always_inline]] void reduce(const vec* y, vec* limb) const {
        const vec zero = O::set1_64(0);
        vec sum[halves], column[halves + 1], high = zero, low = zero;
        for (unsigned j = 0; j < halves; ++j) sum[j] = column[j] = zero;
        column[halves] = zero;
        const auto times_place = [&](vec x, unsigned k) __attribute__((always_inline)) {
            for (unsigned j = 0; j < halves; ++j)
                sum[j] = O::add64(sum[j], O::mul_even(x, place[k][j]));
        };
        for (unsigned k = 0; k < count; ++k) {
            const vec x = odd ? O::shr32(y[k]) : y[k];  // below p_k < 2^30
            times_place(x, k);
            high = O::add64(high, O::mul_even(x, uh[k]));
            if constexpr (!one_limb) low = O::add64(low, O::shr32(O::mul_even(x, ul[k])));
            if (k % 4 == 3) columns(sum, column);
        }
        // kappa = floor(W / 2^58) as floor(floor(W / 2^32) 2^6 / 2^32); one limb's
        // floor(W / 2^61) with a factor 2^3
        const vec w = one_limb ? high : O::add64(O::add64(high, low), O::set1_64(count));
        times_place(O::shr32(O::mul_even(O::shr32(w), O::set1_64(one_limb ? 8 : 64))), count);
        columns(sum, column);
        // Columns stay below 2^40 throughout: no sum here comes near 2^64.
        for (unsigned round = 0; round < rounds; ++round) {
            const vec m = O::mul_even(column[0], ninv);  // its low 32 bits
            for (unsigned j = 0; j < halves; ++j) {
                const vec t = O::mul_even(m, n[j]);
                column[j] = O::add64(column[j], O::low32(t));
                column[j + 1] = O::add64(column[j + 1], O::shr32(t));
            }
            // column 0 is now a multiple of 2^32
            column[1] = O::add64(column[1], O::shr32(column[0]));
            for (unsigned j = 0; j < halves; ++j) column[j] = column[j + 1];
            column[halves] = zero;
        }
        if constexpr (one_limb) {
            // T = column 0 + column 1 2^32 <= n + 1 < 2^64: the wrapping sum is exact
            limb[0] = O::reduce64(O::add64(column[0], O::shl32(column[1])), whole);
            return;
        }
        // T in 32-bit digits, the top one taking the carry out (T < 2n)
        for (unsigned j = 0; j + 1 < halves; ++j) {
            column[j + 1] = O::add64(column[j + 1], O::shr32(column[j]));
            column[j] = O::low32(column[j]);
        }
        vec carry = O::set1_64(1);
        for (unsigned j = 0; j < halves; ++j)
            carry = O::shr32(O::add64(O::add64(column[j], complement[j]), carry));
        // T - carry n: T + carry (2^(64 L) - n), its low 64 L bits
        vec up = carry;
        for (unsigned j = 0; j < halves; ++j) {
            const vec t = O::add64(O::add64(column[j], O::mul_even(carry, complement[j])), up);
            column[j] = O::low32(t);
            up = O::shr32(t);
        }
        for (unsigned t = 0; t < L; ++t)
            limb[t] = O::add64(column[2 * t], O::shl32(column[2 * t + 1]));
    }

    // Lifts the residues y_k = c (P / p_k)^-1 mod p_k, below p_k, of m <= lanes coefficients to
    // c mod n at out (L limbs each).
    [[gnu::always_inline]] void store(u64* out, const vec* y, std::size_t m) const {
        vec even[L], odd[L];
        reduce<false>(y, even);
        reduce<true>(y, odd);
        if constexpr (one_limb) {
            if (m == lanes) return O::store64(out, even[0], odd[0]);
        }
        // limb t of coefficient l at part[t][l]
        alignas(64) u64 part[L][lanes];
        for (unsigned t = 0; t < L; ++t) O::store64(part[t], even[t], odd[t]);
        for (std::size_t l = 0; l < m; ++l)
            for (unsigned t = 0; t < L; ++t) out[l * L + t] = part[t][l];
    }
};

// The lift in 64-bit lanes with its constants held in vectors.
template <class O, unsigned L>
struct LaneLifter {
    const Job<Family>& job;
    const LaneCombine<O, L> combine;

    LaneLifter(const Job<Family>& j, const u64* modulus)
        : job(j), combine(*j.places52, modulus, j.log_n) {}

    // Lifts the m <= lanes coefficients from i (folded_values).
    template <Values V>
    [[gnu::always_inline]] void lift(std::size_t i, std::size_t m, std::size_t folded) const {
        vec y[LaneCombine<O, L>::most];
        for (unsigned k = 0; k < combine.count; ++k) {
            const vec p = Ops::set1(Family::primes[k]);
            const vec x = folded_values<V>(job, k, i, m, folded);
            y[k] = reduce1(mul(x, VConst(combine.scale[k]), p), p);
        }
        combine.store(job.out64 + i * L, y, m);
    }
};

// The lift of any number of primes to 64-bit or wide residues where the lanes cannot take it
// (LaneCombine): Garner's mixed-radix digits v_i of c = v_0 + p_0 v_1 + p_0 p_1 v_2 + ... in the
// vector lanes, then c mod n per coefficient (ModN::combine, WideModN::combine).
struct WideLifter {
    const Job<Family>& job;
    const std::array<Shoup<Family>, Family::max_count>& scale;
    const Tables<Family>& t = tables<Family>();

    // Per prime the least multiple of p_k from 2^30 on: above every digit, and d + it < 2^30 + 2
    // p_k stays within the 32-bit Shoup products' inputs (2 p_k for the base primes).
    std::array<u32, Family::max_count> above{};

    explicit WideLifter(const Job<Family>& j) : job(j), scale(tables<Family>().scale[j.log_n]) {
        for (unsigned k = 0; k < job.primes; ++k) {
            const u32 pk = Family::primes[k];
            above[k] = ((u32{1} << 30) + pk - 1) / pk * pk;
        }
    }

    // Lifts the m <= lanes coefficients from i (folded_values).
    template <Values V>
    [[gnu::always_inline]] void lift(std::size_t i, std::size_t m, std::size_t folded) const {
        vec d[Family::max_count];
        for (unsigned k = 0; k < job.primes; ++k) {
            const vec p = Ops::set1(Family::primes[k]), over = Ops::set1(above[k]);
            const vec y = folded_values<V>(job, k, i, m, folded);
            d[k] = reduce1(mul(y, VConst(scale[k]), p), p);
            for (unsigned j = 0; j < k; ++j) {
                // (d - v_j) / p_j, kept positive
                const vec diff = Ops::add(d[k], Ops::sub(over, d[j]));
                d[k] = reduce1(mul(diff, VConst(t.inverse[j][k]), p), p);
            }
        }
        alignas(64) u32 digits[Family::max_count][lanes];
        for (unsigned k = 0; k < job.primes; ++k) Ops::store(digits[k], d[k]);
        // take(v, l) for the digits v of each lane l
        const auto each = [&](const auto& take) __attribute__((always_inline)) {
            for (std::size_t l = 0; l < m; ++l) {
                u32 v[Family::max_count];
                for (unsigned k = 0; k < job.primes; ++k) v[k] = digits[k][l];
                take(v, l);
            }
        };
        if (job.wide == nullptr)
            return each([&](const u32* v, std::size_t l) __attribute__((always_inline)) {
                job.out64[i + l] = job.mod->combine(v, job.primes);
            });
        // The limb count picked once per vector, not per coefficient. (with_limbs is built for
        // any CPU: the kernel's code it calls is not inlined into it.)
        limbs::with_limbs(job.wide->n.limbs(), [&](auto L) {
            each([&](const u32* v, std::size_t l) __attribute__((always_inline)) {
                job.wide->template combine<L>(v, job.primes, job.out64 + (i + l) * L);
            });
        });
    }
};

// Lifts the folded coefficients [begin, end); those below `folded` have index + r folded in.
template <class L>
void lift_range(const L& lifter, std::size_t begin, std::size_t end, std::size_t folded) {
    std::size_t i = begin;
    for (; i + lanes <= std::min(end, folded); i += lanes)
        lifter.template lift<Values::folded>(i, lanes, folded);
    if (i < std::min(end, folded)) {  // a vector across the end of the folded values, or of all
        const std::size_t m = std::min(lanes, end - i);
        lifter.template lift<Values::copied>(i, m, folded);
        i += m;
    }
    for (; i + lanes <= end; i += lanes) lifter.template lift<Values::plain>(i, lanes, folded);
    if (i < end) lifter.template lift<Values::copied>(i, end - i, folded);
}

// The lift of 64-bit or wide residues in 64-bit lanes where the Ops have them and n is odd;
// whether it could. A template on Ops, so that the lanes' code is discarded where they lack them.
template <class O>
bool lift_in_lanes(const Job<Family>& job, std::size_t begin, std::size_t end, std::size_t folded) {
    if constexpr (Lanes64<O>) {
        if (job.places52 == nullptr || job.places52->crt_count != job.primes) return false;
        if (job.wide == nullptr) {
            if (!LaneCombine<O, 1>::fits(&job.mod->n, job.primes)) return false;
            lift_range(LaneLifter<O, 1>(job, &job.mod->n), begin, end, folded);
        } else {
            // (with_limbs is built for any CPU: the kernel's code it calls is not inlined into
            // it.)
            limbs::with_limbs(job.wide->n.limbs(), [&](auto L) {
                lift_range(LaneLifter<O, L>(job, job.wide->n.data()), begin, end, folded);
            });
        }
        return true;
    }
    return false;
}

void lift(const Job<Family>& job, std::size_t begin, std::size_t end, std::size_t folded) {
    if (job.out32 != nullptr)
        lift_range(Lifter(job, tables<Family>().crt[job.log_n]), begin, end, folded);
    else if (!lift_in_lanes<Ops>(job, begin, end, folded))
        lift_range(WideLifter(job), begin, end, folded);
}

}  // namespace

std::size_t min_size() {
    return kernel_min_size;
}

void run(const Job<Family>& job) {
    const std::size_t linear = 2 * job.len - 1;
    for (unsigned i = job.from; i < job.to && job.part != Part::lift; ++i) {
        const PrimeTables<Family>& pt = tables<Family>().prime[i];
        const auto filler = [&](u32* x, std::size_t offset, std::size_t len, std::size_t size,
                                bool whole) { fill(x, job, pt, offset, len, size, whole); };
        // What fill stores at x + i, for the transform to read a 32-bit operand itself.
        const auto load = [&](std::size_t offset, std::size_t len, std::size_t at)
            __attribute__((always_inline)) {
            if (at >= len) return Ops::set1(0);
            const std::size_t m = std::min(lanes, len - at);
            if (m == lanes) return Ops::load(job.a32 + offset + at);
            alignas(64) u32 v[lanes] = {};
            std::copy_n(job.a32 + offset + at, m, v);
            return Ops::load(v);
        };
        // A 64-bit or wide operand's residues are filled first, and the first level reads those
        // of the plan's first transform from the buffer, the zeros above them given, not stored
        // (half the buffer or more where the plan wraps round); those of a later one it computes
        // as it reads them. (Computed in the first level too, they measured 2-7 % slower: the
        // mirrored first level reads each value twice.)
        const auto load_filled = [&](std::size_t offset, std::size_t len, std::size_t at)
            __attribute__((always_inline)) {
            if (at >= len) return Ops::set1(0);
            if (offset == 0) return Ops::load(job.buf[i] + at);
            return residues(job, pt, offset + at, std::min(lanes, len - at));
        };
        const Plan& plan = *job.plan;
        if (job.wide == nullptr && job.a64 == nullptr) {
            linear_square_mod_prime(job.buf[i], job.scratch, plan, 0, prime_of(pt), filler, load);
        } else {
            if (first_pass_reads(plan.size(0), plan.wraps(0)))
                fill(job.buf[i], job, pt, 0, plan.len[0], plan.size(0), plan.wraps(0), false);
            linear_square_mod_prime(job.buf[i], job.scratch, plan, 0, prime_of(pt), filler,
                                    load_filled);
        }
        // The fold and step read and write this prime's values alone: taken with its transform,
        // so that the threads that share a square share them too.
        if (job.step)
            fold_and_step(job.buf[i], linear, job.r, job.step_a[i].w, job.step_a[i].wq,
                          job.step_w[i], prime_of(pt));
    }
    if (job.part == Part::transforms) return;
    const std::size_t count = std::min(linear, job.r);
    if (job.step) {
        const auto [begin, end] = job.lift_range(count < job.r ? count + 1 : job.r);
        lift(job, begin, end, 0);
    } else {
        const auto [begin, end] = job.lift_range(count);
        lift(job, begin, end, linear > job.r ? linear - job.r : 0);
    }
}
// NOLINTEND(misc-definitions-in-headers)
