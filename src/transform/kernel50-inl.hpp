// The kernel of the 50-bit primes (Primes50) around the transform (levels-inl.hpp): loading the
// operand modulo each prime and lifting the folded square back to residues mod n, on Ops whose
// 64-bit lanes hold 52-bit residues, included inside that kernel's namespace and between its
// target push and pop, after the Ops it is built on.
//
// The square runs modulo two primes (n < 2^40 for r up to 2^19) or three. Since 4p < 2^52 the
// operand's residues below n need no reduction up to n = 2^51; above, a 64-bit value h 2^52 + l is
// taken as l (less 2p where that is not negative) + h (2^52 mod p), below 4p (Split52). The lift
// folds index i + r onto i while the values are residues (sums below 4p < 2^52), runs Garner's
// algorithm in the vector lanes and reduces modulo n there with 52-bit Shoup products when
// n < 2^50. The 1/N and R factors are folded into the Garner constants. Past 2^50, for a wide n
// (several limbs, any number of primes), and wherever the square takes the step by (x - a) of the
// powering with it, the last step is a sum of products by constants mod n: with 52-bit
// multiply-adds (IFMA), in the lanes and in radix 2^52, of the explicit Chinese remainder theorem's
// residues and quotient (crt_digits, combine52), whose residues are independent of each other where
// Garner's digits form a chain; else per coefficient, of Garner's digits by the places
// p_0 ... p_(i-1) mod n (ModN::combine, WideModN::combine). The step is either taken on the
// residues first, where the primes hold its values, or as a second sum of products.

#include "levels-inl.hpp"

// NOLINTBEGIN(misc-definitions-in-headers): included once per kernel, inside its own namespace
namespace {

using Family = Primes50;

// The shortest transform this kernel runs: one in which the level h = size / 4 already runs before
// the leaves, so the fill never has to copy the lower half up itself (2^6 points with eight lanes,
// 2^3 with one).
constexpr std::size_t kernel_min_size = std::max(levels_min_size, 8 * lanes);
static_assert(!fill_copies_upper(kernel_min_size));

Prime prime_of(const PrimeTables<Family>& t) {
    const auto& roots = *t.roots.load(std::memory_order_acquire);
    return Prime(t.p, t.pinv, roots.w.get(), roots.wq.get(), t.pow2.data(), t.pow2q.data());
}

// A Shoup multiplier with its modulus, broadcast to all lanes.
struct VMult {
    vec w, wq, negm;
    VMult(const Shoup<Family>& c, u64 m)
        : w(Ops::set1(c.w)), wq(Ops::set1(c.wq)), negm(Ops::shoup_modulus(m)) {}
    [[gnu::always_inline]] vec operator()(vec x) const { return Ops::shoup(x, w, wq, negm); }
};

// 64-bit values v = h 2^52 + l (h < 2^12) as residues below 4p: l brought below 2^52 - 2p by one
// conditional subtraction of 2p, plus h c, c = 2^52 mod p. These primes lie within 2^30 of 2^50,
// so c = 4 (2^50 - p) is below 2^32, h c below 2^44 (one 52-bit product, no quotient), and the sum
// below 2p + 2^14 (2^50 - p) < 4p (checked below for every prime).
struct Split52 {
    vec p2, c;
    explicit Split52(u64 p) : p2(Ops::set1(2 * p)), c(Ops::set1((u64{1} << 52) % p)) {}
    [[gnu::always_inline]] vec operator()(vec v) const {
        const vec l = Ops::low52(v);
        return Ops::madd52lo(Ops::min(l, Ops::sub(l, p2)), Ops::shift_right(v, 52), c);
    }
};
static_assert(
    [] {
        for (const u64 p : Family::primes) {
            const u64 gap = (u64{1} << 50) - p;
            if (p >= u64{1} << 50 || (u64{1} << 52) % p != 4 * gap || 4 * gap >= u64{1} << 32 ||
                2 * p + (gap << 14) >= 4 * p)
                return false;
        }
        return true;
    }(),
    "Split52: every 50-bit prime within 2^30 of 2^50");

// Writes a (len values below n), zero-padded to end values, into x as residues below 4p.
template <class T>
void fill(u64* x, const T* a, std::size_t len, std::size_t end, const PrimeTables<Family>& pt,
          bool reduce_input) {
    std::size_t i = 0;
    if (reduce_input) {
        const Split52 split(pt.p);
        for (; i < len; i += lanes) Ops::store(x + i, split(Ops::load_first(a + i, len - i)));
    } else {
        for (; i < len; i += lanes) Ops::store(x + i, Ops::load_first(a + i, len - i));
    }
    std::memset(x + i, 0, (end - i) * sizeof(u64));
}

// The residues mod p below 2p of the wide operand's coefficients [i, i + count) (job.planes; zero
// from count on, count > 0).
[[gnu::always_inline]] inline vec wide_residues(const Job<Family>& job, std::size_t i,
                                                std::size_t count, const PrimeTables<Family>& pt) {
    const vec p2 = Ops::set1(2 * pt.p);
    const u32* at = job.planes + i;
    vec s = Ops::load_first(at, count);  // below 2^32 < p
    for (unsigned t = 1; t < job.halves; ++t) {
        const vec h = Ops::load_first(at + t * job.stride, count);
        s = reduce1(Ops::add(s, VMult(pt.half[t], pt.p)(h)), p2);
    }
    return s;
}

// Writes the residues mod p of the wide operand's coefficients [offset, offset + len) below 2p,
// zero-padded to end values.
void fill_wide(u64* x, const Job<Family>& job, std::size_t offset, std::size_t len, std::size_t end,
               const PrimeTables<Family>& pt) {
    std::size_t i = 0;
    for (; i < len; i += lanes) Ops::store(x + i, wide_residues(job, offset + i, len - i, pt));
    std::memset(x + i, 0, (end - i) * sizeof(u64));
}

// The wide fill and lift stream from several arrays at once (planes, every prime's buffer), more
// streams than the hardware prefetcher follows: each asks for the line 2 KiB past p[i], once per
// line of p[i], while that is below p[end].
template <class T>
[[gnu::always_inline]] inline void prefetch(const T* p, std::size_t i, std::size_t end) {
    constexpr std::size_t ahead = 2048 / sizeof(T);
    if (i % (64 / sizeof(T)) < lanes && i + ahead < end) __builtin_prefetch(p + i + ahead);
}

// fill_wide of the operand's first len coefficients for the job's primes at once, into job.buf
// (zero-padded to end values, where end is above len).
void fill_wide_all(const Job<Family>& job, std::size_t len, std::size_t end) {
    const Tables<Family>& t = tables<Family>();
    std::size_t i = 0;
    for (; i < len; i += lanes) {
        vec h[2 * limbs::max_limbs];
        for (unsigned u = 0; u < job.halves; ++u) {
            prefetch(job.planes + u * job.stride, i, len);
            h[u] = Ops::load_first(job.planes + u * job.stride + i, len - i);
        }
        for (unsigned k = job.from; k < job.to; ++k) {
            const PrimeTables<Family>& pt = t.prime[k];
            const vec p2 = Ops::set1(2 * pt.p);
            vec s = h[0];  // below 2^32 < p
            for (unsigned u = 1; u < job.halves; ++u)
                s = reduce1(Ops::add(s, VMult(pt.half[u], pt.p)(h[u])), p2);
            Ops::store(job.buf[k] + i, s);
        }
    }
    if (end > i)
        for (unsigned k = job.from; k < job.to; ++k)
            std::memset(job.buf[k] + i, 0, (end - i) * sizeof(u64));
}

// Which step by (x - a) the lift takes with it: none; on each prime's residues before Garner's
// algorithm, where the primes hold the step's values; or on the wide values in combine52 (or
// WideModN::combine), where they do not.
enum class Step { none, residues, digits };

// The square's values [i, i + lanes) modulo prime k, below 4p: those from `count` on zero, those
// below `folded` with index + r folded in (inverse outputs are below 2p). Whole: the caller knows
// that all of them lie below both, so that whole vectors are loaded without lane masks.
template <bool whole = false>
[[gnu::always_inline]] inline vec folded_values(const Job<Family>& job, unsigned k, std::size_t i,
                                                std::size_t count, std::size_t folded) {
    if constexpr (whole) {
        prefetch(job.buf[k], i, count);
        prefetch(job.buf[k] + job.r, i, folded);
        return Ops::add(Ops::load(job.buf[k] + i), Ops::load(job.buf[k] + i + job.r));
    }
    prefetch(job.buf[k], i, count);
    vec y = Ops::load_first(job.buf[k] + i, i < count ? count - i : 0);
    if (i < folded) {
        prefetch(job.buf[k] + job.r, i, folded);
        y = Ops::add(y, Ops::load_first(job.buf[k] + i + job.r, folded - i));
    }
    return y;
}

// The step on residues (Step::residues) of prime k's value y_i, canon: y_(i-1) + a (w + p - y_i),
// below 3p, with y_(i-1) from `prev` (its last lane, which then holds y_(i + lanes - 1)). For
// w = s W mod p, s the transform's scale and W = n r (n - 1) above every coefficient, that is
// s e mod p for e = c_(i-1) + a (W - c_i), a nonnegative integer congruent to the coefficient of
// (x - a) c mod n, which the lift takes as it takes c.
[[gnu::always_inline]] inline vec step_residues(const Job<Family>& job, unsigned k, vec y,
                                                vec& prev) {
    const u64 pk = Family::primes[k];
    const vec p = Ops::set1(pk), p2 = Ops::set1(2 * pk);
    y = canon(y, p, p2);
    const vec below = Ops::shift_in(prev, y);
    prev = y;
    // w + p - y_i in (0, 2p); its product by a below 2p
    const vec w = Ops::set1(job.step_w[k]);
    return Ops::add(below, VMult(job.step_a[k], pk)(Ops::sub(Ops::add(w, p), y)));
}

// Garner's mixed-radix digits of the square's values [i, i + lanes) (folded_values) into v, one
// vector per prime, with the step on residues where S asks for it (prev: step_residues).
// K: the number of primes where known at compile time (its loops then unrolled), else 0.
template <Step S, unsigned K = 0>
[[gnu::always_inline]] inline void garner(const Job<Family>& job, std::size_t i, std::size_t count,
                                          std::size_t folded, vec* v, vec* prev) {
    const Tables<Family>& t = tables<Family>();
    const auto& scale = t.scale[job.log_n];
    const unsigned primes = K != 0 ? K : job.primes;
    for (unsigned k = 0; k < primes; ++k) {
        const u64 pk = Family::primes[k];
        const vec p = Ops::set1(pk), p2 = Ops::set1(2 * pk);
        vec y = folded_values(job, k, i, count, folded);
        if constexpr (S == Step::residues) y = step_residues(job, k, y, prev[k]);
        vec d = reduce1(VMult(scale[k], pk)(y), p);
        for (unsigned j = 0; j < k; ++j) {
            // (d - v_j) / p_j, kept positive: v_j < p_j < 2 p_k, and the sum below 3 p_k
            const vec diff = Ops::add(d, Ops::sub(p2, v[j]));
            d = reduce1(VMult(t.inverse[j][k], pk)(diff), p);
        }
        v[k] = d;
    }
}

// Ops with 52-bit multiply-adds and double lanes, which take the wide lift's last step in the
// lanes.
template <class O>
concept Digits52 = requires(typename O::vec x) {
    O::madd52lo(x, x, x);
    O::nearest(O::fmadd(O::to_double(x), O::set1_double(1), O::set1_double(0)));
};

// 1 / p_k rounded to the nearest double.
constexpr auto inverse_primes = [] {
    std::array<double, Family::max_count> out{};
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = 1.0 / static_cast<double>(Family::primes[k]);
    return out;
}();

// The explicit Chinese remainder theorem's digits of the square's values [i, i + lanes)
// (Places52): y_k = c (P / p_k)^-1 mod p_k in v[k] for each prime k (after the step on residues
// where S asks for it), and their quotient q = floor(sum of y_k / p_k) in v[primes]. That sum is
// q + c / P with c / P < 2/3 (primes.hpp), and in doubles, y_k exact and the products' and sums'
// roundings below 2^-46 in all, it is found as the nearest integer to the sum less 1/3. The y_k
// are independent of each other, which Garner's digits are not. K as for garner, whole as for
// folded_values.
template <class O, Step S, unsigned K = 0, bool whole = false>
[[gnu::always_inline]] inline void crt_digits(const Job<Family>& job, std::size_t i,
                                              std::size_t count, std::size_t folded, vec* v,
                                              vec* prev) {
    const auto& scale = job.places52->scale[job.log_n];
    const unsigned primes = K != 0 ? K : job.primes;
    auto sum = O::set1_double(-1.0 / 3);
    for (unsigned k = 0; k < primes; ++k) {
        const u64 pk = Family::primes[k];
        vec y = folded_values<whole>(job, k, i, count, folded);
        if constexpr (S == Step::residues) y = step_residues(job, k, y, prev[k]);
        v[k] = reduce1(VMult(scale[k], pk)(y), O::set1(pk));
        sum = O::fmadd(O::to_double(v[k]), O::set1_double(inverse_primes[k]), sum);
    }
    v[primes] = O::nearest(sum);
}

// The last step of the wide lift in the lanes, in 52-bit digits (odd n of D digits, L limbs):
// c mod n from the explicit CRT's digits v of the lanes' coefficients (crt_digits, primes + 1 of
// them) as the sum of v_k place52_k, whose columns stay below 2 * 2 * 14 * 2^52 < 2^58 (with
// `step`, c' + (-a) c mod n, c' from the digits `below`, twice the products); two Montgomery
// rounds of 2^52 take out the places' 2^104 and leave it below (2^55 n + 2^104 n) / 2^104 < 2n,
// and one subtraction of n by mask finishes it. The first m coefficients go to out as L limbs
// each.
template <class O, unsigned D, unsigned L, bool step, unsigned K = 0>
[[gnu::always_inline]] inline void combine52(const Job<Family>& job, const vec* v, const vec* below,
                                             u64* out, std::size_t m) {
    const unsigned digits = (K != 0 ? K : job.primes) + 1;
    const Places52<Family>& mod = *job.places52;
    const vec zero = O::set1(0);
    vec acc[D + 2];
    for (vec& a : acc) a = zero;
    const auto add_products = [&](vec x, const u64* place) __attribute__((always_inline)) {
        for (unsigned j = 0; j < D; ++j) {
            const vec c = O::set1(place[j]);
            acc[j] = O::madd52lo(acc[j], x, c);
            acc[j + 1] = O::madd52hi(acc[j + 1], x, c);
        }
    };
    for (unsigned k = 0; k < digits; ++k) {
        if constexpr (step) {
            add_products(v[k], job.lift_step->place52[k].data());
            add_products(below[k], mod.place52[k].data());
        } else {
            add_products(v[k], mod.place52[k].data());
        }
    }
    const vec ninv = O::set1(mod.ninv52);
    for (unsigned round = 0; round < 2; ++round) {
        // q n added makes the low column a multiple of 2^52, carried up as it is dropped
        const vec q = O::madd52lo(zero, acc[round], ninv), n0 = O::set1(mod.n52[0]);
        const vec low = O::madd52lo(acc[round], q, n0);
        acc[round + 1] = O::madd52hi(O::add(acc[round + 1], O::shift_right(low, 52)), q, n0);
        for (unsigned j = 1; j < D; ++j) {
            const vec nj = O::set1(mod.n52[j]);
            acc[round + j] = O::madd52lo(acc[round + j], q, nj);
            acc[round + j + 1] = O::madd52hi(acc[round + j + 1], q, nj);
        }
    }
    // Carries propagated (the top digit keeps what is above), then x - n where that is not
    // negative.
    vec x[D], d[D];
    vec carry = zero, borrow = zero;
    for (unsigned j = 0; j < D; ++j) {
        const vec t = O::add(acc[j + 2], carry);
        x[j] = j + 1 < D ? O::low52(t) : t;
        carry = O::shift_right(t, 52);
        const vec e = O::sub(O::sub(x[j], O::set1(mod.n52[j])), borrow);
        d[j] = j + 1 < D ? O::low52(e) : e;
        borrow = O::shift_right(e, 63);
    }
    for (unsigned j = 0; j < D; ++j) x[j] = O::select_negative(d[D - 1], x[j], d[j]);
    // From radix 2^52 to limbs: the value is below n < 2^(64 L).
    vec limb[L];
    for (vec& a : limb) a = zero;
    for (unsigned i = 0; i < D; ++i) {
        const unsigned bit = 52 * i, j = bit / 64, s = bit % 64;
        if (j < L) limb[j] = O::bit_or(limb[j], O::shift_left(x[i], s));
        if (s > 12 && j + 1 < L) limb[j + 1] = O::bit_or(limb[j + 1], O::shift_right(x[i], 64 - s));
    }
    O::template store_limbs<L>(out, limb, m);
}

// Calls f(std::integral_constant<unsigned, D>{}) for the digits D (in radix 2^52) of an n of L
// limbs.
template <unsigned L, unsigned D = (64 * (L - 1) + 52) / 52, class F>
void with_digits(unsigned digits, F&& f) {
    if constexpr (D < (64 * L + 51) / 52) {
        if (digits != D) return with_digits<L, D + 1>(digits, f);
    }
    f(std::integral_constant<unsigned, D>{});
}

// What the step takes from the value before `begin` into `before`, in every lane: the residues
// for the step on them, else the digits that digits_of(at, out) gives for the vector at `at`.
// Before the first value that is c_(r-1) when count = r, and zero when count < r. `size`: how
// many vectors digits_of writes.
template <Step S, class DigitsOf>
void first_before(const Job<Family>& job, std::size_t count, std::size_t folded, std::size_t begin,
                  vec* before, unsigned size, const DigitsOf& digits_of) {
    for (unsigned k = 0; k < size; ++k) before[k] = Ops::set1(0);
    if (S == Step::none || (begin == 0 && count != job.r)) return;
    const std::size_t last = begin != 0 ? begin - 1 : count - 1, at = last / lanes * lanes;
    if constexpr (S == Step::digits) {
        digits_of(at, before);
    } else {
        for (unsigned k = 0; k < job.primes; ++k) {
            const u64 pk = Family::primes[k];
            before[k] =
                canon(folded_values(job, k, at, count, folded), Ops::set1(pk), Ops::set1(2 * pk));
        }
    }
    for (unsigned k = 0; k < size; ++k) before[k] = Ops::broadcast_lane(before[k], last % lanes);
}

// The lanes' part of lift_wide (O = Ops with 52-bit products, odd n): the explicit CRT.
template <class O, unsigned L, Step S>
void lift_wide_lanes(const Job<Family>& job, std::size_t count, std::size_t folded,
                     std::size_t begin, std::size_t end) {
    constexpr Step on_residues = S == Step::residues ? S : Step::none;
    constexpr unsigned most = Family::max_count + 1;
    vec before[most];
    first_before<S>(job, count, folded, begin, before, job.primes + 1,
                    [&](std::size_t at, vec* out) {
                        crt_digits<O, Step::none>(job, at, count, folded, out, nullptr);
                    });
    // Two vectors of values at a time: their chains of dependent products are long and
    // independent of each other.
    vec v[2][most], below[2][most];
    // The loops over the primes unrolled for the two and three primes of a one-limb n; the pairs
    // of vectors whose values all lie below count and folded first, loaded without lane masks.
    const std::size_t whole_end =
        std::clamp(std::min({count, folded, end}) / (2 * lanes) * (2 * lanes), begin, end);
    const auto run = [&](auto D, auto K) {
        const auto pairs = [&](std::size_t from, std::size_t to, auto whole)
            __attribute__((always_inline)) {
            for (std::size_t i = from; i < to; i += 2 * lanes) {
                for (std::size_t u = 0; u < 2; ++u) {
                    crt_digits<O, on_residues, K, whole>(job, i + u * lanes, count, folded, v[u],
                                                         before);
                    if constexpr (S == Step::digits)
                        for (unsigned k = 0; k <= (K != 0 ? K : job.primes); ++k) {
                            below[u][k] = O::shift_in(before[k], v[u][k]);
                            before[k] = v[u][k];
                        }
                }
                for (std::size_t u = 0; u < 2 && i + u * lanes < end; ++u)
                    combine52<O, D, L, S == Step::digits, K>(job, v[u], below[u],
                                                             job.out64 + (i + u * lanes) * L,
                                                             std::min(lanes, end - i - u * lanes));
            }
        };
        pairs(begin, whole_end, std::true_type{});
        pairs(whole_end, end, std::false_type{});
    };
    with_digits<L>(job.places52->digits, [&](auto D) {
        if constexpr (L == 1) {
            if (job.primes == 2) return run(D, std::integral_constant<unsigned, 2>{});
            if (job.primes == 3) return run(D, std::integral_constant<unsigned, 3>{});
        }
        run(D, std::integral_constant<unsigned, 0>{});
    });
}

// Lifts [begin, end) of the square's values (those below `folded` with index + r folded in,
// those from `count` on zero; begin a multiple of 2 lanes) to wide residues mod n: in the lanes
// where Ops has 52-bit products and n is odd (lift_wide_lanes), else Garner's digits in the lanes
// and c mod n from them per coefficient (WideModN::combine). With a step each value is
// e_i = c_(i-1) + (-a) c_i mod n instead, c_(-1) being c_(r-1) when count = r (x^r = 1) and zero
// otherwise.
template <unsigned L, Step S>
void lift_wide(const Job<Family>& job, std::size_t count, std::size_t folded, std::size_t begin,
               std::size_t end) {
    if constexpr (Digits52<Ops>) {
        if (job.places52 != nullptr)
            return lift_wide_lanes<Ops, L, S>(job, count, folded, begin, end);
    }
    constexpr Step on_residues = S == Step::residues ? S : Step::none;
    vec v[Family::max_count], before[Family::max_count];
    first_before<S>(job, count, folded, begin, before, job.primes, [&](std::size_t at, vec* out) {
        garner<Step::none>(job, at, count, folded, out, nullptr);
    });
    alignas(64) u64 digits[Family::max_count][lanes];
    u64 last[Family::max_count];  // the digits of c_(i-1)
    for (unsigned k = 0; k < job.primes; ++k) {
        Ops::store(digits[k], before[k]);
        last[k] = digits[k][0];
    }
    for (std::size_t i = begin; i < end; i += lanes) {
        garner<on_residues>(job, i, count, folded, v, before);
        for (unsigned k = 0; k < job.primes; ++k) Ops::store(digits[k], v[k]);
        const std::size_t m = std::min(lanes, end - i);
        for (std::size_t l = 0; l < m; ++l) {
            u64 c[Family::max_count];
            for (unsigned k = 0; k < job.primes; ++k) c[k] = digits[k][l];
            u64* out = job.out64 + (i + l) * L;
            if constexpr (L == 1) {
                *out = S == Step::digits ? job.mod->combine(c, job.primes, last, job.lift_step)
                                         : job.mod->combine(c, job.primes);
                std::copy_n(c, job.primes, last);
            } else if constexpr (S == Step::digits) {
                job.wide->template combine<L>(c, job.primes, out, last, job.lift_step);
                std::copy_n(c, job.primes, last);
            } else {
                job.wide->template combine<L>(c, job.primes, out);
            }
        }
    }
}

// Folds, lifts and reduces the outputs; three = three primes, in_lanes = n < 2^50.
template <class T, bool three, bool in_lanes>
void lift(const Job<Family>& job, T* out) {
    const std::size_t linear = 2 * job.len - 1, r = job.r;
    const std::size_t count = std::min(linear, r), folded = linear > r ? linear - r : 0;
    const CrtConsts<Family>& k = tables<Family>().crt[job.log_n];
    const ModN<Family>& mod = *job.mod;
    constexpr auto& primes = Family::primes;
    const vec q0 = Ops::set1(primes[0]), q1 = Ops::set1(primes[1]), q2 = Ops::set1(primes[2]);
    const vec q1x2 = Ops::set1(2 * primes[1]), q2x2 = Ops::set1(2 * primes[2]);
    const VMult a0(k.a0, primes[0]), a1(k.a1, primes[1]), b1(k.b1, primes[1]);
    const VMult a2(k.a2, primes[2]), b2(k.b2, primes[2]), c2(k.c2, primes[2]);
    const VMult e0(mod.e0, mod.n), e1(mod.e1, mod.n), e2(mod.e2, mod.n);
    const vec n = Ops::set1(mod.n);
    const u64 *y0 = job.buf[0], *y1 = job.buf[1], *y2 = job.buf[2];
    const auto [begin, end] = job.lift_range(count);
    for (std::size_t i = begin; i < end; i += lanes) {
        vec x0 = Ops::load(y0 + i), x1 = Ops::load(y1 + i), x2 = three ? Ops::load(y2 + i) : x1;
        if (i < folded) {  // inverse outputs are below 2p, so the sums stay below 4p
            x0 = Ops::add(x0, Ops::load_first(y0 + i + r, folded - i));
            x1 = Ops::add(x1, Ops::load_first(y1 + i + r, folded - i));
            if (three) x2 = Ops::add(x2, Ops::load_first(y2 + i + r, folded - i));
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
        if (in_lanes) {
            // each term below n < 2^50 before the modular sums, which stay below 2n
            vec s = reduce1(Ops::add(reduce1(e0(v0), n), reduce1(e1(v1), n)), n);
            if (three) s = reduce1(Ops::add(s, reduce1(e2(v2), n)), n);
            Ops::store_first(out + i, end - i, s);
        } else {
            alignas(64) u64 digits[3][lanes];
            Ops::store(digits[0], v0);
            Ops::store(digits[1], v1);
            Ops::store(digits[2], v2);
            const std::size_t m = std::min(lanes, end - i);
            for (std::size_t l = 0; l < m; ++l) {
                const u64 v[3] = {digits[0][l], digits[1][l], digits[2][l]};
                out[i + l] = static_cast<T>(mod.combine(v, 3));
            }
        }
    }
}

// Lifts the square (times x - a where the job asks for it) to residues of L limbs mod n: the
// lift of wide operands, and of 64-bit ones that take the step or whose n lies above the lanes'
// Shoup lift.
template <unsigned L>
void lift_limbs(const Job<Family>& job) {
    const std::size_t linear = 2 * job.len - 1;
    const std::size_t count = std::min(linear, job.r), folded = linear > job.r ? linear - job.r : 0;
    const auto [begin, end] = job.lift_range(
        job.step || job.lift_step != nullptr ? (count < job.r ? count + 1 : job.r) : count);
    if (job.step)
        lift_wide<L, Step::residues>(job, count, folded, begin, end);
    else if (job.lift_step != nullptr)
        lift_wide<L, Step::digits>(job, count, folded, begin, end);
    else
        lift_wide<L, Step::none>(job, count, folded, begin, end);
}

template <class T>
void run(const Job<Family>& job, const T* a, T* out) {
    const bool reduce_input = job.mod->n > (u64{1} << 51);
    for (unsigned i = job.from; i < job.to && job.part != Part::lift; ++i) {
        const PrimeTables<Family>& pt = tables<Family>().prime[i];
        const Split52 split(pt.p);
        linear_square_mod_prime(
            job.buf[i], job.scratch, *job.plan, 0, prime_of(pt),
            [&](u64* x, std::size_t offset, std::size_t len, std::size_t size, bool whole) {
                fill(x, a + offset, len, whole ? size : size / 2, pt, reduce_input);
            },
            // as fill stores it
            [&](std::size_t offset, std::size_t len, std::size_t at)
                __attribute__((always_inline)) {
                    if (at >= len) return Ops::set1(0);
                    const vec v = Ops::load_first(a + offset + at, len - at);
                    return reduce_input ? split(v) : v;
                });
    }
    if (job.part == Part::transforms) return;
    if constexpr (std::is_same_v<T, u64>) {
        const bool lanes52 = Digits52<Ops> && job.places52 != nullptr && !job.mod->in_lanes;
        if (job.step || job.lift_step != nullptr || lanes52) return lift_limbs<1>(job);
    }
    if (job.primes == 2)
        lift<T, false, true>(job, out);
    else if (job.mod->in_lanes)
        lift<T, true, true>(job, out);
    else
        lift<T, true, false>(job, out);
}

}  // namespace

void square_residues(const ResidueJob& job) {
    const Plan& plan = *job.plan;
    const std::size_t linear = 2 * job.len - 1, folded = std::min(linear, job.r);
    const std::size_t wrapped = linear > job.r ? linear - job.r : 0;
    for (unsigned i = 0; i < job.count; ++i) {
        const PrimeTables<Family>& pt = job.primes[i];
        u64* x = job.residues + i * job.stride;
        linear_square_mod_prime(
            job.buf, job.scratch, plan, 0, prime_of(pt),
            [&](u64* b, std::size_t offset, std::size_t len, std::size_t size, bool whole) {
                fill(b, x + offset, len, whole ? size : size / 2, pt, false);
            },
            [&](std::size_t offset, std::size_t len, std::size_t at)
                __attribute__((always_inline)) {
                    if (at >= len) return Ops::set1(0);
                    return Ops::load_first(x + offset + at, len - at);
                });
        // The square's values are below 2p, a folded pair below 4p: the scale's Shoup product
        // takes it below 2p, one subtraction below p. The operand is read by now.
        const VMult scale(job.scale[i], pt.p);
        const vec p = Ops::set1(pt.p);
        for (std::size_t j = 0; j < folded; j += lanes) {
            const std::size_t count = folded - j;
            vec v = Ops::load_first(job.buf + j, count);
            if (j < wrapped)
                v = Ops::add(v, Ops::load_first(job.buf + job.r + j, std::min(count, wrapped - j)));
            Ops::store_first(x + j, count, reduce1(scale(v), p));
        }
    }
}

std::size_t min_size() {
    return kernel_min_size;
}

void run(const Job<Family>& job) {
    if (job.wide != nullptr) {
        // The plan's first level, into each prime's own buffer, for all primes in one pass over
        // the planes (reading them is what bounds the fill); its later levels, into the shared
        // scratch, prime by prime. Where the first level's first pass reads its input itself
        // (first_pass_reads), the zeros past the operand are not stored but given by the loader:
        // half the buffer or more where the plan wraps round (the operand then fills more than
        // half of it).
        const Plan& plan = *job.plan;
        const std::size_t size = plan.size(0), len = plan.len[0];
        const bool wraps = plan.wraps(0);
        if (job.part != Part::lift)
            fill_wide_all(job, len, first_pass_reads(size, wraps) ? len : wraps ? size : size / 2);
        for (unsigned i = job.from; i < job.to && job.part != Part::lift; ++i) {
            const PrimeTables<Family>& pt = tables<Family>().prime[i];
            linear_square_mod_prime(
                job.buf[i], job.scratch, plan, 0, prime_of(pt),
                [&](u64* x, std::size_t offset, std::size_t count, std::size_t n, bool whole) {
                    if (x != job.buf[i]) fill_wide(x, job, offset, count, whole ? n : n / 2, pt);
                },
                // as the fill stores it: the first level's values already in the buffer
                [&](std::size_t offset, std::size_t count, std::size_t at)
                    __attribute__((always_inline)) {
                        if (at >= count) return Ops::set1(0);
                        if (offset == 0) return Ops::load(job.buf[i] + at);
                        return wide_residues(job, offset + at, count - at, pt);
                    });
        }
        if (job.part != Part::transforms)
            limbs::with_limbs(job.wide->n.limbs(), [&](auto L) { lift_limbs<L>(job); });
    } else if (job.a32 != nullptr)
        run(job, job.a32, job.out32);
    else
        run(job, job.a64, job.out64);
}
// NOLINTEND(misc-definitions-in-headers)
