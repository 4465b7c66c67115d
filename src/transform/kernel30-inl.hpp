// The kernels of the 30-bit primes (Primes30) around the transform (levels-inl.hpp): loading the
// operand modulo each prime and lifting the folded square back to residues mod n, written against
// the vector interface (ops.hpp: lanes of 32-bit values) and included once per instruction set,
// inside that kernel's namespace and between its target push and pop, after the Ops it is built
// on.
//
// Products by roots and constants are Shoup products, the leaves' products Montgomery products
// with R = 2^32. The 1/N and R^-1 factors are folded into the constants of the lift, which runs
// after folding index i + r onto i while the values are still residues. Below 2^31 it takes
// Garner's digits and reduces mod n in the 32-bit lanes; for an odd 64-bit n, where the Ops have
// 64-bit lanes, the explicit Chinese remainder theorem's residues and quotient, summed times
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

// Loads a[offset, offset + len) of the operand, reduced mod p into [0, 4p) and zero-padded, into
// x: all size values if whole, else the lower half. Residues below n < 2^31 < 4p need no
// reduction. A 64-bit residue hi 2^32 + lo is taken as (hi (2^32 mod p) mod p) + lo reduced below
// 2p, a vector of them at a time. When only the lower half is filled, the first forward level has
// root 1 and a zero upper input half, so it just copies the lower half into the upper one: done
// here if fill_copies_upper, else by the next level reading its upper-half input from the lower
// half.
void fill(u32* x, const Job<Family>& job, const PrimeTables<Family>& pt, std::size_t offset,
          std::size_t len, std::size_t size, bool whole) {
    const std::size_t half = size / 2, end = whole ? size : half;
    std::size_t i = 0;
    if (job.wide != nullptr) {
        // The sum of half t times 2^(32 t) mod p, kept below 2p; the planes are zero past len, up
        // to whole vectors.
        const vec p = Ops::set1(pt.p), p2 = Ops::set1(2 * pt.p);
        for (; i < len; i += lanes) {
            vec s = mul(Ops::load(job.planes + offset + i), VConst(pt.half[0]), p);
            for (unsigned t = 1; t < job.halves; ++t) {
                const vec h = Ops::load(job.planes + t * job.stride + offset + i);
                s = reduce2(Ops::add(s, mul(h, VConst(pt.half[t]), p)), p2);
            }
            Ops::store(x + i, s);
        }
    } else if (job.a64 != nullptr) {
        for (; i < len; i += lanes)  // whole vectors: len rounded up stays within end
            Ops::store(x + i, residues64(job.a64 + offset + i, std::min(lanes, len - i), pt));
    } else {
        std::memcpy(x, job.a32 + offset, len * sizeof(u32));
        i = len;
    }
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

// The lift of an odd one-limb n < 2^64 - 1 in 64-bit lanes (where Ops has them: the even 32-bit
// lanes, then the odd ones shifted down), by the explicit Chinese remainder theorem: with P the
// product of the K <= 5 primes, y_k = c (P / p_k)^-1 mod p_k for every prime at once (one Shoup
// product each, the transform's scale folded into the constant, Places52::scale), their quotient
// kappa = floor(sum y_k / p_k), and c = sum y_k P / p_k - kappa P. kappa in fixed point: with
// u_k = ceil(2^61 / p_k) < 2^32, sum y_k u_k < 2^64 exceeds 2^61 sum y_k / p_k = 2^61 (kappa +
// c / P) by less than 5 2^30, that is 2^61 2^-28; c < 2^product_bits < P / (1 + 2^-27)
// (products_clear_floor, primes.hpp), so the floor of sum y_k u_k / 2^61 is kappa. Then
// S = sum y_k (P / p_k 2^96 mod n) + kappa (-P 2^96 mod n) is summed in three 32-bit columns: the
// products by the places' 32-bit halves summed whole, four at a time (each below 2^62), then split
// into the columns; and three Montgomery rounds of 32 bits (m = -V n^-1 mod 2^32, V + m n
// divided by 2^32) leave T = S 2^-96 = c mod n with T < n + (5 2^30 + 5) n / 2^96 <= n + 1, which
// one subtraction brings below n. A template on Ops, so that kernels without 64-bit lanes never
// compile it.
template <class O>
struct LaneCombine {
    using vec = typename O::vec;
    static constexpr unsigned most = Family::base_count;
    // The places' 32-bit halves (P / p_k, then -P, times 2^96 mod n) and the u_k.
    vec lo[most + 1], hi[most + 1], u[most];
    std::array<Shoup<Family>, most> scale{};  // R / N (P / p_k)^-1 mod p_k
    vec n, nlo, nhi, ninv;
    bool fits;  // whether n is such a modulus; the constants are set only then

    explicit LaneCombine(const Job<Family>& job)
        : fits(job.wide == nullptr && job.mod->n % 2 != 0 && job.mod->n < ~u64{0} &&
               job.primes <= most && job.mod->lanes52.crt_count == job.primes) {
        if (!fits) return;
        const ModN<Family>& mod = *job.mod;
        const Places52<Family>& crt = mod.lanes52;
        n = O::set1_64(mod.n);
        nlo = O::set1_64(mod.n & 0xFFFFFFFF);
        nhi = O::set1_64(mod.n >> 32);
        ninv = O::set1_64((u64{0} - mod.inverse) & 0xFFFFFFFF);
        // Places52 holds the places times 2^104: times 2^-8 here
        const u64 inverse256 = modular::pow_mod((mod.n + 1) / 2, 8, mod.n);
        for (unsigned k = 0; k <= job.primes; ++k) {
            const u64 place = modular::mul_mod(crt.crt104[k][0], inverse256, mod.n);
            lo[k] = O::set1_64(place & 0xFFFFFFFF);
            hi[k] = O::set1_64(place >> 32);
        }
        for (unsigned k = 0; k < job.primes; ++k) {
            const u64 p = Family::primes[k];
            u[k] = O::set1_64(((u64{1} << 61) + p - 1) / p);
            scale[k] = crt.scale[job.log_n][k];
        }
    }

    // Adds plo and phi, the sums of the products by the places' low and high halves (up to four
    // x place_k, each below 2^62, and kappa's, below 2^35), to the column sums, and clears them.
    [[gnu::always_inline]] static void columns(vec& plo, vec& phi, vec& w0, vec& w1, vec& w2) {
        w0 = O::add64(w0, O::low32(plo));
        w1 = O::add64(w1, O::add64(O::shr32(plo), O::low32(phi)));
        w2 = O::add64(w2, O::shr32(phi));
        plo = phi = O::set1_64(0);
    }

    // c mod n for the coefficients of the even (odd) 32-bit lanes of y.
    template <bool odd>
    [[gnu::always_inline]] vec reduce(const vec* y, unsigned count) const {
        vec w0 = O::set1_64(0), w1 = w0, w2 = w0, sum = w0, plo = w0, phi = w0;
        const auto times_place = [&](vec x, unsigned k) __attribute__((always_inline)) {
            plo = O::add64(plo, O::mul_even(x, lo[k]));
            phi = O::add64(phi, O::mul_even(x, hi[k]));
        };
        for (unsigned k = 0; k < count; ++k) {
            const vec x = odd ? O::shr32(y[k]) : y[k];  // below p_k < 2^30
            times_place(x, k);
            sum = O::add64(sum, O::mul_even(x, u[k]));
            if (k % 4 == 3) columns(plo, phi, w0, w1, w2);
        }
        // floor(sum / 2^61) as floor(floor(sum / 2^32) 8 / 2^32)
        times_place(O::shr32(O::mul_even(O::shr32(sum), O::set1_64(8))), count);
        columns(plo, phi, w0, w1, w2);
#pragma GCC unroll 3
        for (unsigned round = 0; round < 3; ++round) {
            const vec m = O::mul_even(w0, ninv);  // its low 32 bits
            const vec a = O::mul_even(m, nlo), b = O::mul_even(m, nhi);
            // the low 32 bits of w0 + a are zero; their sum is below 2^64
            const vec carry = O::shr32(O::add64(O::low32(w0), a));
            w0 = O::add64(O::add64(w1, O::shr32(w0)), O::add64(carry, O::low32(b)));
            w1 = O::add64(w2, O::shr32(b));
            w2 = O::set1_64(0);
        }
        // T = w0 + w1 2^32 <= n + 1 < 2^64: the wrapping sum is exact
        return O::reduce64(O::add64(w0, O::shl32(w1)), n);
    }

    // Lifts the residues y_k = c (P / p_k)^-1 mod p_k, below p_k, to c mod n at out.
    [[gnu::always_inline]] void store(u64* out, const vec* y, unsigned count) const {
        O::store64(out, reduce<false>(y, count), reduce<true>(y, count));
    }
};

// The lift of any number of primes to 64-bit or wide residues: in the lanes by LaneCombine where
// it can; else Garner's mixed-radix digits v_i of c = v_0 + p_0 v_1 + p_0 p_1 v_2 + ... in the
// vector lanes, then c mod n per coefficient (ModN::combine, WideModN::combine). A template on
// Ops, so that the lanes' branch is discarded where it lacks them.
template <class O>
struct WideLifter {
    const Job<Family>& job;
    const std::array<Shoup<Family>, Family::max_count>& scale;
    const Tables<Family>& t = tables<Family>();

    // Per prime the least multiple of p_k from 2^30 on: above every digit, and d + it < 2^30 + 2
    // p_k stays within the 32-bit Shoup products' inputs (2 p_k for the base primes).
    std::array<u32, Family::max_count> above{};
    struct None {
        explicit None(const Job<Family>&) {}
        static constexpr bool fits = false;
    };
    const std::conditional_t<Lanes64<O>, LaneCombine<O>, None> combine;

    explicit WideLifter(const Job<Family>& j)
        : job(j), scale(tables<Family>().scale[j.log_n]), combine(j) {
        for (unsigned k = 0; k < job.primes; ++k) {
            const u32 pk = Family::primes[k];
            above[k] = ((u32{1} << 30) + pk - 1) / pk * pk;
        }
    }

    // Lifts the m <= lanes coefficients from i (folded_values).
    template <Values V>
    [[gnu::always_inline]] void lift(std::size_t i, std::size_t m, std::size_t folded) const {
        vec d[Family::max_count];
        if constexpr (Lanes64<O>) {
            if (combine.fits) {
                for (unsigned k = 0; k < job.primes; ++k) {
                    const vec p = Ops::set1(Family::primes[k]);
                    const vec y = folded_values<V>(job, k, i, m, folded);
                    d[k] = reduce1(mul(y, VConst(combine.scale[k]), p), p);
                }
                return store_first(
                    job.out64 + i, m, [&](u64 * to) __attribute__((always_inline)) {
                        combine.store(to, d, job.primes);
                    });
            }
        }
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

void lift(const Job<Family>& job, std::size_t begin, std::size_t end, std::size_t folded) {
    if (job.out32 != nullptr)
        lift_range(Lifter(job, tables<Family>().crt[job.log_n]), begin, end, folded);
    else
        lift_range(WideLifter<Ops>(job), begin, end, folded);
}

}  // namespace

std::size_t min_size() {
    return kernel_min_size;
}

void run(const Job<Family>& job) {
    for (unsigned i = job.from; i < job.to && job.part != Part::lift; ++i) {
        const PrimeTables<Family>& pt = tables<Family>().prime[i];
        const auto filler = [&](u32* x, std::size_t offset, std::size_t len, std::size_t size,
                                bool whole) { fill(x, job, pt, offset, len, size, whole); };
        // What fill stores at x + i, for the transform to read a 32-bit operand itself. (A 64-bit
        // one, read through residues64, measured 2-7 % slower so: the mirrored first level reads
        // each value twice.)
        const auto load = [&](std::size_t offset, std::size_t len, std::size_t at)
            __attribute__((always_inline)) {
            if (at >= len) return Ops::set1(0);
            const std::size_t m = std::min(lanes, len - at);
            if (m == lanes) return Ops::load(job.a32 + offset + at);
            alignas(64) u32 v[lanes] = {};
            std::copy_n(job.a32 + offset + at, m, v);
            return Ops::load(v);
        };
        if (job.wide != nullptr || job.a64 != nullptr)
            linear_square_mod_prime(job.buf[i], job.scratch, *job.plan, 0, prime_of(pt), filler);
        else
            linear_square_mod_prime(job.buf[i], job.scratch, *job.plan, 0, prime_of(pt), filler,
                                    load);
    }
    if (job.part == Part::transforms) return;
    const std::size_t linear = 2 * job.len - 1;
    if (job.step) {
        std::size_t count = 0;
        for (unsigned i = 0; i < job.primes; ++i)
            count = fold_and_step(job.buf[i], linear, job.r, job.step_a[i].w, job.step_a[i].wq,
                                  job.step_w[i], prime_of(tables<Family>().prime[i]));
        lift(job, 0, count, 0);
    } else {
        lift(job, 0, std::min(linear, job.r), linear > job.r ? linear - job.r : 0);
    }
}
// NOLINTEND(misc-definitions-in-headers)
