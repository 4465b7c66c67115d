// The transform itself: the levels of one cyclic squaring modulo one prime, written once against a
// small vector interface (Ops, ops.hpp) and included once per kernel, inside that kernel's
// namespace and between its target push and pop, after the Ops it is built on, by the fill and
// lift of its prime family (kernel30-inl.hpp, kernel50-inl.hpp).
//
// Ops: `word` (u32 or u64 residues), `vec` (lanes of them), load/store/set1/add/sub/min (and,
// where the instruction set does it faster than by the minimum, reduce(x, c) = x - c or x),
// shoup(x, w, wq, m) = x w mod p in [0, 2p) for x < 4p with m = shoup_modulus(p), mul(x, y, pinv,
// p) = the Montgomery product in (0, 2p) for x, y < 2p (or its parts, MulParts, or 64-bit lanes,
// Lanes64, with which the squares take it), load_rep(p, count) (count consecutive
// roots repeated across the lanes), rotate/unrotate, the lane shuffles between the leaf levels, and
// halves, the one that lines the two values of each leaf pair up in two registers (or, LeafPairs,
// exchange and load_spread in place of rotate and load_rep: see leaves), and turn, with which the
// last inverse pass puts the values back in order.
//
// The transform factors x^N - 1 as a tree of x^2h - c^2 = (x^h - c)(x^h + c): the forward pass uses
// Cooley-Tukey butterflies (lo + c hi, lo - c hi) with one root per block, so no bit reversal is
// ever done and the pointwise products are taken in the scrambled leaf order. The root of block b
// at every level is z^brv(b), so one table serves every size. The forward pass stops after the
// level h = 2: the pair at positions (2b, 2b + 1) is then u0 + u1 x modulo x^2 - v, v = w[b]^2, and
// w[b]^2 = w[b / 2] for even b, -w[b / 2] for odd b (w[2j] = z^brv(2j), w[2j + 1] = w[2j]
// z^(2^(max_log - 2)), a square root of -1 times it). Its square there is s0 + s1 x = (u0^2 +
// v u1^2) + 2 u0 u1 x, and takes the place of the level h = 1 both ways, whose N / 2 roots (the
// largest level's) are then never read.
//
// The inverse interpolates over the tree of the inverse constants, x^2h - c^-2 = (x^h - c^-1)
// (x^h + c^-1), whose Gentleman-Sande butterflies (lo + hi, (lo - hi) / c^-1) multiply by c
// itself: both directions read the same roots at the same places, the inverse while the forward
// pass's are still in the caches, and no table of inverse roots exists. That tree's leaves are
// x^2 - v^-1, where x^-1 = v x; so it is given S(x^-1) there, s0 + v s1 x (the square's second
// value times v, which the product by w that the square takes anyway gives), and returns
// S(x^-1) mod x^N - 1: the square with its values reversed, S_k at (N - k) mod N, which the last
// inverse pass turns round as it stores them. Reduction is lazy (Harvey): forward values live in
// [0, 4p), inverse values in [0, 2p); the output is N c R^-1 mod p, c the cyclic square, and
// whoever lifts it takes the factors out.
//
// Cache use: the top levels run over the whole buffer three at a time (radix-8 passes: each pass
// goes through memory, and radix 4 took half as many more; in the caches radix 8 measured slower),
// then each L2-sized block (or pair of them, where a level would be left alone over memory: see
// Radices) runs its levels down to the L1 block size, then each L1-sized block its
// remaining levels, the leaf levels (a pair of registers per 2 x lanes values, shuffled between
// levels), the squares modulo x^2 - v and the first inverse levels before the next block is
// touched. The input fills only the lower half of the buffer: the first level (root 1, upper input
// half zero) would just copy it to the upper half, so the next level reads its upper-half input
// from the lower half instead, the blocks of that level (and of the tiers around it) running from
// the top down so that the lower half is still the input when it is read, or both halves computed
// from one load of it where a radix-4 or radix-2 pass takes them both (forward_pass); unless the
// Ops' passes over memory measured faster without the mirror (see Radices). Every other pass runs
// its blocks upwards: the root tables are then read at rising addresses, the order the hardware
// prefetchers follow (run backwards, transforms of 2^20 points and more took a quarter longer).
// NOLINTBEGIN(misc-definitions-in-headers): included once per kernel, inside its own namespace

namespace {

using vec = Ops::vec;
using word = Ops::word;
constexpr std::size_t lanes = Ops::lanes;
constexpr std::size_t leaf_levels = std::countr_zero(lanes);  // levels below h = lanes
// Register pairs per group in leaves() (two groups are in flight), an even number: two chunks
// take their squares together.
constexpr std::size_t leaf_chunks = lanes > 1 ? 4 : 2;
constexpr std::size_t l1_block = std::size_t{1} << 11;  // values per L1-resident block
constexpr std::size_t l2_block = std::size_t{1} << 15;  // values per L2-resident block

// Smallest transform the levels run.
constexpr std::size_t levels_min_size = std::max(4 * lanes, 2 * lanes * leaf_chunks);

struct Prime {
    vec p, p2, pm, pinv;
    const word *w, *wq;        // block roots and their Shoup quotients
    const word *pow2, *pow2q;  // 2^j mod p and its Shoup quotient, j <= max_log
    Prime(word p_, word pinv_, const word* w_, const word* wq_, const word* pow2_,
          const word* pow2q_)
        : p(Ops::set1(p_)),
          p2(Ops::set1(2 * p_)),
          pm(Ops::shoup_modulus(p_)),
          pinv(Ops::set1(pinv_)),
          w(w_),
          wq(wq_),
          pow2(pow2_),
          pow2q(pow2q_) {}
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
// The same for x < 2c alone (reduce1 and reduce2 take any x), as the transform's lazy bounds
// keep it: by the Ops' own `reduce` where it has one. A template on Ops so that the branch it
// lacks is discarded.
template <class O>
[[gnu::always_inline]] inline typename O::vec lazy(typename O::vec x, typename O::vec c) {
    if constexpr (requires { O::reduce(x, c); })
        return O::reduce(x, c);
    else
        return O::min(x, O::sub(x, c));
}
// [0, 4p) -> [0, p):
[[gnu::always_inline]] inline vec canon(vec x, vec p, vec p2) {
    return lazy<Ops>(lazy<Ops>(x, p2), p);
}

// How the levels split into passes, where the Ops measured otherwise than the defaults (ops.hpp).
// A template on Ops, as lazy is.
struct Radices {
    // Passes over more than an L2 block, each through memory, take three levels at once (radix
    // 8) rather than two.
    bool memory8 = true;
    // A pass over memory, or one in the caches, may take a single level (radix 2) where the
    // passes leave one alone. Where not: in radix-4 passes, three levels go in one radix-8 pass
    // rather than 4 + 2, and (over memory) a first level mirrored alone takes the zero half as a
    // second level (linear_square_mod_prime); in radix-8 passes over memory, the L2 tier takes
    // the level that would be left alone (l2_tier_block), and the first level over memory takes
    // the zero half whatever the size (linear_square_mod_prime).
    bool memory2 = true, cache2 = true;
};
template <class O>
constexpr Radices radices_of() {
    Radices r;
    if constexpr (requires { O::memory_radix8; }) r.memory8 = O::memory_radix8;
    if constexpr (requires { O::memory_radix2; }) r.memory2 = O::memory_radix2;
    if constexpr (requires { O::cache_radix2; }) r.cache2 = O::cache_radix2;
    return r;
}
constexpr Radices radices = radices_of<Ops>();

// Forward butterfly: inputs below 4p, outputs below 4p.
[[gnu::always_inline]] inline void ct(vec& lo, vec& hi, vec w, vec wq, const Prime& c) {
    lo = lazy<Ops>(lo, c.p2);
    const vec t = Ops::shoup(hi, w, wq, c.pm);
    hi = Ops::add(Ops::sub(lo, t), c.p2);
    lo = Ops::add(lo, t);
}

// Inverse butterfly (by the forward root: see the top): inputs below 2p, outputs below 2p.
[[gnu::always_inline]] inline void gs(vec& lo, vec& hi, vec w, vec wq, const Prime& c) {
    const vec d = Ops::add(Ops::sub(lo, hi), c.p2);
    lo = lazy<Ops>(Ops::add(lo, hi), c.p2);
    hi = Ops::shoup(d, w, wq, c.pm);
}

// The roots of the log2(R) levels of a radix-R pass on its block b, from the table t and its
// Shoup quotients tq: level j (0 the widest) has the 2^j roots of blocks 2^j b ... 2^j b + 2^j - 1
// of its own level, stored from index 2^j - 1 on.
template <std::size_t R>
struct Roots {
    vec w[R - 1], wq[R - 1];
    [[gnu::always_inline]] Roots(const word* t, const word* tq, std::size_t b) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k + 1 < R; ++k) {
            // the level with `blocks` = 2^j roots, and which of them
            const std::size_t blocks = std::bit_floor(k + 1), i = k + 1 - blocks;
            w[k] = Ops::set1(t[blocks * b + i]);
            wq[k] = Ops::set1(tq[blocks * b + i]);
        }
    }
};

// Levels of a radix-R pass.
template <std::size_t R>
constexpr std::size_t pass_levels = std::countr_zero(R);

// The log2(R) forward levels of a radix-R pass on the R vectors v (the R-ths of a block): the
// pairs (m, m + R / 2), then (m, m + R / 4) within each half, and so on.
template <std::size_t R>
[[gnu::always_inline]] inline void ct_levels(vec* v, const Roots<R>& r, const Prime& c) {
#pragma GCC unroll 3
    for (std::size_t level = 0; level < pass_levels<R>; ++level) {
        const std::size_t blocks = std::size_t{1} << level, d = R / (2 * blocks);  // pair distance
#pragma GCC unroll 4
        for (std::size_t m = 0; m < R / 2; ++m) {
            const std::size_t g = m / d, at = 2 * d * g + m % d;  // group g of this level
            ct(v[at], v[at + d], r.w[blocks - 1 + g], r.wq[blocks - 1 + g], c);
        }
    }
}

// The same levels inverse, in the opposite order.
template <std::size_t R>
[[gnu::always_inline]] inline void gs_levels(vec* v, const Roots<R>& r, const Prime& c) {
#pragma GCC unroll 3
    for (std::size_t k = 0; k < pass_levels<R>; ++k) {
        const std::size_t blocks = std::size_t{1} << (pass_levels<R> - 1 - k), d = R / (2 * blocks);
#pragma GCC unroll 4
        for (std::size_t m = 0; m < R / 2; ++m) {
            const std::size_t g = m / d, at = 2 * d * g + m % d;
            gs(v[at], v[at + d], r.w[blocks - 1 + g], r.wq[blocks - 1 + g], c);
        }
    }
}

// Where the first level of forward_levels reads its input: the buffer itself, or (a kernel's
// operand loader) the operand, reduced modulo the prime as the fill would have stored it.
struct Stored {
    [[gnu::always_inline]] vec operator()(const word* x, std::size_t i) const {
        return Ops::load(x + i);
    }
};

// How many levels a pass over x[begin, end) takes at once (its radix), where r more levels are
// left: over more than an L2 block, where each pass goes through memory, three (radix 8) unless
// the Ops measured otherwise; else two (radix 4), the best in the caches; and three where two
// would leave one alone that the Ops do not allow (Radices).
constexpr std::size_t radix(std::size_t begin, std::size_t end, std::size_t r) {
    const bool memory = end - begin > l2_block;
    if (memory && r >= 3 && radices.memory8) return 8;
    if (r == 3 && !(memory ? radices.memory2 : radices.cache2)) return 8;
    return r >= 2 ? 4 : 2;
}

// f(std::integral_constant<std::size_t, R>) for the radix R of a pass (8, 4 or 2).
template <class F>
[[gnu::always_inline]] inline auto with_radix(std::size_t r, const F& f) {
    if (r == 8) return f(std::integral_constant<std::size_t, 8>{});
    if (r == 4) return f(std::integral_constant<std::size_t, 4>{});
    return f(std::integral_constant<std::size_t, 2>{});
}

// One forward radix-R pass of half-width h on x[begin, end), reading through load. If shift is
// nonzero, a block at s >= shift reads its input at s - shift, and the blocks run from the top
// down so that the lower half is still the input when the upper half reads it; or, where the two
// halves are the pass's only blocks and it is radix 4 or 2, both are computed from one load of the
// lower half's values. (Block after block, such a pass over memory read those values twice and
// took 1.8 times a pass in place with AVX-512F on an Intel Xeon; loaded once, 1.01-1.05 times. A
// radix-8 pass loaded once took 2.0-2.2 times a pass in place with IFMA and scalar64, slower than
// block after block: likely its 16 streams, 2^k apart, outnumbering an L1 set's 12 ways.)
template <std::size_t R, class Load>
[[gnu::always_inline]] inline void forward_pass(word* x, std::size_t begin, std::size_t end,
                                                std::size_t h, std::size_t shift, const Prime& c,
                                                const Load& load) {
    const std::size_t e = 2 * h / R;  // distance of the R vectors of a group
    if (R <= 4 && shift != 0 && begin == 0 && end == 2 * shift && R * e == shift) {
        // The two groups, one per half, both from the lower half's values, loaded once for both.
        const Roots<R> lower(c.w, c.wq, 0), upper(c.w, c.wq, 1);
        for (std::size_t j = 0; j < e; j += lanes) {
            vec v[R], u[R];
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) u[m] = v[m] = load(j + m * e);
            ct_levels<R>(u, upper, c);
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) Ops::store(x + shift + j + m * e, u[m]);
            ct_levels<R>(v, lower, c);
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) Ops::store(x + j + m * e, v[m]);
        }
        return;
    }
    for (std::size_t k = 0; k < (end - begin) / (R * e); ++k) {
        const std::size_t s = shift != 0 ? end - (k + 1) * R * e : begin + k * R * e;
        const Roots<R> r(c.w, c.wq, s / (R * e));
        word* y = x + s;
        const std::size_t from = shift != 0 && s >= shift ? s - shift : s;
        for (std::size_t j = 0; j < e; j += lanes) {
            vec v[R];
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) v[m] = load(from + j + m * e);
            ct_levels<R>(v, r, c);
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) Ops::store(y + j + m * e, v[m]);
        }
    }
}

// Forward levels with half-widths h_hi down to h_lo (powers of two >= 2 lanes) on x[begin, end),
// the first one reading its input at index i through input(x, i), from i - mirror if mirror is
// nonzero and i >= mirror (forward_pass); the later ones upwards, the order of the roots in
// memory.
template <class Input = Stored>
void forward_levels(word* x, std::size_t begin, std::size_t end, std::size_t h_hi, std::size_t h_lo,
                    const Prime& prime, std::size_t mirror, const Input& input = Input{}) {
    const Prime c = prime;  // a local copy: stores through x cannot change it
    const auto pass = [&](std::size_t h, std::size_t shift, const auto& load)
        __attribute__((always_inline)) {
        const std::size_t levels = static_cast<std::size_t>(std::countr_zero(h / h_lo)) + 1;
        return with_radix(
            radix(begin, end, levels), [&](auto r) __attribute__((always_inline)) {
                constexpr std::size_t R = decltype(r)::value;
                forward_pass<R>(x, begin, end, h, shift, c, load);
                return h / R;
            });
    };
    if (h_hi < h_lo) return;
    std::size_t h = pass(
        h_hi, mirror, [&](std::size_t i) __attribute__((always_inline)) { return input(x, i); });
    while (h >= h_lo)
        h = pass(
            h, 0, [&](std::size_t i) __attribute__((always_inline)) { return Ops::load(x + i); });
}

// One inverse radix-R pass whose lowest level has half-width h on x[begin, end).
template <std::size_t R>
[[gnu::always_inline]] inline void inverse_pass(word* x, std::size_t begin, std::size_t end,
                                                std::size_t h, const Prime& c) {
    const std::size_t e = h;  // distance of the R vectors of a group
    for (std::size_t s = begin; s < end; s += R * e) {
        const Roots<R> r(c.w, c.wq, s / (R * e));
        word* y = x + s;
        for (std::size_t j = 0; j < e; j += lanes) {
            vec v[R];
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) v[m] = Ops::load(y + j + m * e);
            gs_levels<R>(v, r, c);
#pragma GCC unroll 8
            for (std::size_t m = 0; m < R; ++m) Ops::store(y + j + m * e, v[m]);
        }
    }
}

// The last inverse pass, a radix-R one of half-width h over the whole of x[0, N), N = R h, storing
// value i at N - i (value 0 stays). The output vector at j + m h (lane l) takes the values at
// N - j - m h - l: lanes 1 and up of vector R - 1 - m of group k = h - lanes - j (its R vectors h
// apart), from the top down, after lane 0 of that vector of group k + lanes (Ops::turn). Group h,
// for j = 0, is group 0 one vector on (position N is 0). So output group j needs groups k and
// k + lanes, and output group k + lanes groups j - lanes and j: step j computes groups j and k
// and writes the output groups k + lanes and j, both groups already read, holding the two it
// computed for the next step; the output group h / 2 is left after the last.
template <std::size_t R>
[[gnu::always_inline]] inline void inverse_pass_reversed(word* x, std::size_t h, const Prime& c) {
    const Roots<R> r(c.w, c.wq, 0);
    const auto group = [&](vec * y, std::size_t j) __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (std::size_t m = 0; m < R; ++m) y[m] = Ops::load(x + j + m * h);
        gs_levels<R>(y, r, c);
    };
    // The output group at o from groups a (lanes 1 and up) and b (lane 0).
    const auto put = [&](std::size_t o, const vec* a, const vec* b) __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (std::size_t m = 0; m < R; ++m)
            Ops::store(x + o + m * h, Ops::turn(a[R - 1 - m], b[R - 1 - m]));
    };
    vec pj[R], pk[R], y[R];  // groups j - lanes and k + lanes, and the one just computed
    const auto keep = [&](vec * to) __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (std::size_t m = 0; m < R; ++m) to[m] = y[m];
    };
    group(pj, 0);
#pragma GCC unroll 8
    for (std::size_t m = 0; m < R; ++m) pk[m] = pj[(m + 1) % R];
    group(y, h - lanes);
    put(0, y, pk);
    keep(pk);
    for (std::size_t j = lanes; 2 * j < h; j += lanes) {
        const std::size_t k = h - lanes - j;
        group(y, j);
        put(k + lanes, pj, y);
        keep(pj);
        group(y, k);
        put(j, y, pk);
        keep(pk);
    }
    put(h / 2, pj, pk);
}

// Inverse levels with half-widths h_lo up to h_hi on x[begin, end); if `reversed`, x[begin, end)
// is the whole transform (begin 0), and its last pass stores the output in order (see the top).
void inverse_levels(word* x, std::size_t begin, std::size_t end, std::size_t h_lo, std::size_t h_hi,
                    const Prime& prime, bool reversed) {
    const Prime c = prime;  // a local copy: stores through x cannot change it
    for (std::size_t h = h_lo; h <= h_hi;) {
        const std::size_t levels = static_cast<std::size_t>(std::countr_zero(h_hi / h)) + 1;
        h = with_radix(
            radix(begin, end, levels), [&](auto r) __attribute__((always_inline)) {
                constexpr std::size_t R = decltype(r)::value;
                if (reversed && h * R > h_hi)
                    inverse_pass_reversed<R>(x, h, c);
                else
                    inverse_pass<R>(x, begin, end, h, c);
                return h * R;
            });
    }
}

// The sums in 64-bit lanes of the square below (square_pair, square_lanes; the bounds are there),
// from the low halves of x0, y0 = 2 x0, x1 and z = 2 w x1 mod p: s = 2 s0 and m = 2 v s1, R^-1
// times each, in the high halves.
template <bool negate, class O = Ops>
[[gnu::always_inline]] inline void lane_sums(vec x0, vec y0, vec x1, vec z, const Prime& c, vec& s,
                                             vec& m) {
    const vec npinv = O::sub(O::set1(0), c.pinv);
    const vec p2sq = O::mul_even(c.p, c.p2), p4sq = O::add64(p2sq, p2sq);
    const auto redc = [&](vec v) __attribute__((always_inline)) {
        return O::add64(v, O::mul_even(O::mul_even(v, npinv), c.p));
    };
    const vec q = O::mul_even(x0, y0), t = O::mul_even(x1, z), zy = O::mul_even(z, y0);
    s = redc(negate ? O::add64(q, O::sub64(p2sq, t)) : O::add64(q, t));
    m = redc(negate ? O::sub64(p4sq, zy) : zy);
}

// The square of u0 + u1 x modulo x^2 - v, v = w or -w (negate), for u0, u1 below 4p, as the
// inverse takes it (see the top): with s0 = u0^2 + v u1^2 and s1 = 2 u0 u1, u0 becomes 2 s0 and
// u1 becomes 2 v s1, R^-1 times each, below 2p. The factor 2 is what the level h = 1 both ways made
// of the square around it ((u0 + r u1)^2 + (u0 - r u1)^2 and their difference over r, r^2 = v),
// and rides on the products: x0 below p makes 2 x0 below 2p, and 2 x1 below 4p goes into the
// Shoup product. The one product by w, taken first, serves both values.
//
// Where the Ops give mul()'s parts, s = hi(x0 y0) - hi(m_s p) + p and t = hi(x1 z) - hi(m_t p) + p
// are not formed: s + t, or s - t + 2p, is one difference of two sums of high halves, each summed
// in its products' accumulator, two adds and two register copies fewer. (A template on Ops, as
// lazy is, so that the branches the Ops lack are discarded.)
//
// Where 32-bit lanes have 64-bit ones beside them (Lanes64), each value is summed whole in them
// instead, the even lanes and the odd ones apart, and reduced once: with x1 below p too, x0 y0 +
// x1 z and z y0 are below 4p^2 (and x0 y0 + 2p^2 - x1 z, 4p^2 - z y0 above 0), and Montgomery's
// (v + (v (-p^-1) mod R) p) / R of any v below 4p^2 is below 2p for p < R / 4: three reductions
// become two, and their high halves are merged into 32-bit lanes once per value, not per product.
template <bool negate, class O = Ops>
[[gnu::always_inline]] inline void square_pair(vec& u0, vec& u1, vec w, vec wq, const Prime& c) {
    if constexpr (Lanes64<O>) {
        const vec x0 = canon(u0, c.p, c.p2), x1 = canon(u1, c.p, c.p2);
        const vec y0 = O::add(x0, x0), z = O::shoup(O::add(x1, x1), w, wq, c.pm);  // 2 w u1
        // the values of the even 32-bit lanes, then the odd ones
        vec se, me, so, mo;
        lane_sums<negate, O>(x0, y0, x1, z, c, se, me);
        lane_sums<negate, O>(O::shr32(x0), O::shr32(y0), O::shr32(x1), O::shr32(z), c, so, mo);
        u0 = O::merge_high(se, so);
        u1 = O::merge_high(me, mo);
    } else {
        // every Montgomery operand below 2p
        const vec x0 = canon(u0, c.p, c.p2), x1 = reduce2(u1, c.p2);
        const vec y0 = Ops::add(x0, x0), z = Ops::shoup(Ops::add(x1, x1), w, wq, c.pm);  // 2 w u1
        vec m;
        if constexpr (MulParts<O>) {
            const vec zero = O::set1(0), f0 = O::mul_factor(y0, c.pinv);
            const vec ms = O::mul_low(x0, f0), mt = O::mul_low(x1, O::mul_factor(z, c.pinv));
            // 2 u0^2 + 2 w u1^2, or 2 u0^2 - 2 w u1^2 + 2p
            const vec a =
                O::add_high(O::add_high(c.p2, x0, y0), negate ? mt : x1, negate ? c.p : z);
            const vec b =
                O::add_high(O::add_high(zero, ms, c.p), negate ? x1 : mt, negate ? z : c.p);
            u0 = lazy<Ops>(O::sub(a, b), c.p2);
            // 4 w u0 u1, by y0 as s is
            m = O::sub(O::add_high(c.p, z, y0), O::add_high(zero, O::mul_low(z, f0), c.p));
        } else {
            const vec s = O::mul(x0, y0, c.pinv, c.p);  // 2 u0^2
            const vec t = O::mul(x1, z, c.pinv, c.p);   // 2 w u1^2
            m = O::mul(z, y0, c.pinv, c.p);             // 4 w u0 u1, by y0 as s is, sharing y0 pinv
            u0 = lazy<Ops>(negate ? Ops::add(Ops::sub(s, t), c.p2) : Ops::add(s, t), c.p2);
        }
        u1 = negate ? Ops::sub(c.p2, m) : m;
    }
}

// The squares of the pairs that u holds one to a 64-bit lane, u0 in its low half and u1 in its
// high one (LeafPairs), modulo x^2 - v, v = w or -w (negate), w and wq spread over both halves of
// each lane: square_pair's sums, the product 2 w u1 taken in the lanes themselves, where Shoup's
// x w - floor(x wq / R) p is the exact value below 2p, the one that shoup() gives.
template <bool negate, class O = Ops>
[[gnu::always_inline]] inline void square_lanes(vec& u, vec w, vec wq, const Prime& c) {
    const vec x = canon(u, c.p, c.p2), y = O::add(x, x);  // x0, x1 below p; 2 x0, 2 x1
    const vec y1 = O::shr32(y);
    const vec z = O::sub64(O::mul_even(y1, w), O::mul_even(O::shr32(O::mul_even(y1, wq)), c.p));
    vec s, m;
    lane_sums<negate, O>(x, y, O::shr32(x), z, c, s, m);
    u = O::merge_high(s, m);
}

// The squares of the pairs of two chunks (a0, b0) and (a1, b1) after the level h = 2, by the
// roots w (see leaves). A template on Ops so that the branch of the other width is discarded.
template <class O>
[[gnu::always_inline]] inline void square_chunks(vec& a0, vec& b0, vec& a1, vec& b1, vec w, vec wq,
                                                 const Prime& c) {
    if constexpr (O::lanes > 1) {
        O::halves(a0, a1);
        O::halves(b0, b1);
        square_pair<false>(a0, a1, w, wq, c);
        square_pair<true>(b0, b1, w, wq, c);
        O::halves(a0, a1);
        O::halves(b0, b1);
    } else {
        square_pair<false>(a0, b0, w, wq, c);
        square_pair<true>(a1, b1, w, wq, c);
    }
}

// The levels h = lanes .. 2 on pairs of registers, the squares modulo x^2 - v, and back. Several
// chunks of 2 lanes values go through together so that their dependency chains overlap.
//
// After the level h = 2 the register a of a chunk holds its pairs whose position has bit 1 clear,
// squared modulo x^2 - w[b / 2], the register b those with it set, modulo x^2 + w[b / 2]. In each,
// the lower half of the lanes holds the pairs' values u0, the upper half their u1, lane j of each
// half the block j of the level h = 2. halves() on the registers a (or b) of chunks 2k and 2k + 1
// makes one register of the u0 and one of the u1, lane for lane, whose roots w[b / 2] are
// consecutive table entries. With one lane, a chunk is one pair, and chunk 2k + 1 holds the one
// with bit 1 set.
//
// Where the Ops trade single lane bits (LeafPairs), each level below h = lanes trades its own bit
// (the level h its bit log2(h)) with the register choice instead, leaving the lanes' other bits
// in place: after the level h = 2, each 64-bit lane holds one pair, u0 low and u1 high, lane j of
// a (b) the pair at 4 j (4 j + 2), squared in place (square_lanes). Only the top bit's trade
// crosses 128-bit halves, where every rotation crossed them; the roots of a level then lie
// spread, each over the 2^t lanes of its block at the level h = 2^t. A template on Ops, as lazy
// is, so that the branch the Ops lack is discarded.
template <class O = Ops>
void leaves(word* x, std::size_t begin, std::size_t end, const Prime& prime) {
    const Prime c = prime;  // a local copy: stores through x cannot change it
    constexpr bool pairs = LeafPairs<O>;
    constexpr std::size_t chunks = leaf_chunks, step = 2 * lanes * chunks;
    constexpr std::size_t steps = std::max<std::size_t>(leaf_levels, 1);
    // The spread roots (LeafPairs) of the levels below h = lanes, by forward step, for the
    // group going forward and for the one going back: each is spread once, for both directions
    // and for the squares.
    struct Spread {
        vec w[steps][chunks], wq[steps][chunks];
    };
    Spread spread[pairs ? 2 : 1];
    // Forward step s of the group at o: the loads and the level h = lanes, then the levels below.
    const auto forward = [&](std::size_t s, std::size_t o, vec * a, vec * b, Spread & r)
        __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (std::size_t u = 0; u < chunks; ++u) {
            const std::size_t at = o + 2 * lanes * u;
            if (s == 0) {
                a[u] = Ops::load(x + at);
                b[u] = Ops::load(x + at + lanes);
                if constexpr (lanes > 1) {
                    const std::size_t top = at / (2 * lanes);
                    ct(a[u], b[u], Ops::set1(c.w[top]), Ops::set1(c.wq[top]), c);
                }
            } else {
                const std::size_t t = leaf_levels - s, first = at >> (t + 1), count = lanes >> t;
                if constexpr (pairs) {
                    r.w[s][u] = O::load_spread(c.w + first, count);
                    r.wq[s][u] = O::load_spread(c.wq + first, count);
                    O::exchange(a[u], b[u], t);
                    ct(a[u], b[u], r.w[s][u], r.wq[s][u], c);
                } else {
                    O::rotate(a[u], b[u]);
                    ct(a[u], b[u], O::load_rep(c.w + first, count),
                       O::load_rep(c.wq + first, count), c);
                }
            }
        }
    };
    // The squares of the group at o; with LeafPairs, by the last forward step's roots (w[b / 2]
    // for the pair at 2b is the root of the level h = 2 there).
    const auto square = [&](std::size_t o, vec * a, vec * b, const Spread& r)
        __attribute__((always_inline)) {
        if constexpr (pairs) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < chunks; ++u) {
                square_lanes<false, O>(a[u], r.w[steps - 1][u], r.wq[steps - 1][u], c);
                square_lanes<true, O>(b[u], r.w[steps - 1][u], r.wq[steps - 1][u], c);
            }
        } else {
#pragma GCC unroll 2
            for (std::size_t u = 0; u < chunks; u += 2) {
                const std::size_t first = (o + 2 * lanes * u) / 4;
                square_chunks<O>(a[u], b[u], a[u + 1], b[u + 1], Ops::load(c.w + first),
                                 Ops::load(c.wq + first), c);
            }
        }
    };
    // Inverse step s of the group at o: the levels below h = lanes upwards, then that level and
    // the stores.
    const auto inverse = [&](std::size_t s, std::size_t o, vec * a, vec * b, const Spread& r)
        __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (std::size_t u = 0; u < chunks; ++u) {
            const std::size_t at = o + 2 * lanes * u;
            if (s + 1 < steps) {
                const std::size_t t = s + 1, first = at >> (t + 1), count = lanes >> t;
                if constexpr (pairs) {
                    gs(a[u], b[u], r.w[leaf_levels - t][u], r.wq[leaf_levels - t][u], c);
                    O::exchange(a[u], b[u], t);
                } else {
                    gs(a[u], b[u], O::load_rep(c.w + first, count),
                       O::load_rep(c.wq + first, count), c);
                    O::unrotate(a[u], b[u]);
                }
            } else {
                if constexpr (lanes > 1) {
                    const std::size_t top = at / (2 * lanes);
                    gs(a[u], b[u], Ops::set1(c.w[top]), Ops::set1(c.wq[top]), c);
                }
                Ops::store(x + at, a[u]);
                Ops::store(x + at + lanes, b[u]);
            }
        }
    };
    // Software-pipelined: each group's forward steps interleave with the previous group's
    // inverse ones, so that every step has two groups' independent chains to overlap.
    vec a[chunks], b[chunks], pa[chunks], pb[chunks];
    Spread* now = &spread[0];
    Spread* then = &spread[pairs ? 1 : 0];
#pragma GCC unroll 4
    for (std::size_t s = 0; s < steps; ++s) forward(s, begin, a, b, *now);
    square(begin, a, b, *now);
    for (std::size_t o = begin + step; o < end; o += step) {
#pragma GCC unroll 4
        for (std::size_t u = 0; u < chunks; ++u) {
            pa[u] = a[u];
            pb[u] = b[u];
        }
        Spread* const done = now;  // the group that now goes back
        now = then;
        then = done;
#pragma GCC unroll 4
        for (std::size_t s = 0; s < steps; ++s) {
            forward(s, o, a, b, *now);
            inverse(s, o - step, pa, pb, *then);
        }
        square(o, a, b, *now);
    }
#pragma GCC unroll 4
    for (std::size_t s = 0; s < steps; ++s) inverse(s, end - step, a, b, *now);
}

// Whether the filler must copy the lower half up itself (when it fills only that half): in
// transforms this short no level runs before the leaves, so none can read its upper-half input
// from the lower half.
constexpr bool fill_copies_upper(std::size_t size) {
    return size / 4 < 2 * lanes;
}

// The block of the L2 tier in a transform of `size` points: an L2 block, or two where the levels
// above it would leave a lone radix-2 pass over memory after the radix-8 ones (the inverse always,
// the forward unless its first level is mirrored) and the Ops measured such a pass slower (Radices:
// it costs about twice a level of a radix-8 pass with IFMA). The pair of blocks, still in L2,
// then runs that level in its first radix-8 pass.
constexpr std::size_t l2_tier_block(std::size_t size) {
    const std::size_t b2 = std::min(size, l2_block);
    if (!radices.memory8 || radices.memory2) return b2;
    return std::countr_zero(size / b2) % 3 == 1 ? 2 * b2 : b2;
}

// Whether square_mod_prime's first level runs over the whole buffer (above the L2 tier), so that
// it can read its input straight from the operand instead of from a filled buffer.
constexpr bool first_pass_reads(std::size_t size, bool whole) {
    return (whole ? size / 2 : size / 4) >= l2_tier_block(size);
}

// x -> N c R^-1 mod p, c the square of x modulo x^size - 1, size >= levels_min_size. If `whole`,
// all size values are filled; otherwise only the lower half (the upper half too if
// fill_copies_upper): the level h = size / 2 then has root 1 and a zero upper input half, and is
// the copy that the first level actually run (h = size / 4) makes by reading its upper-half input
// from the lower half. Where first_pass_reads, that level reads through `input` (forward_levels),
// and with an operand loader nothing need be filled.
template <class Input = Stored>
void square_mod_prime(word* x, std::size_t size, const Prime& c, bool whole,
                      const Input& input = Input{}) {
    const std::size_t half = size / 2, top = whole ? half : size / 4, mirror = whole ? 0 : half;
    const std::size_t b2 = l2_tier_block(size), b1 = std::min(size, l1_block);
    // the tier that runs the level h = top mirrors
    const bool m0 = top >= b2, m1 = !m0 && top >= b1, m2 = !m0 && !m1;
    if (m0) forward_levels(x, 0, size, top, b2, c, mirror, input);
    for (std::size_t k2 = 0; k2 < size / b2; ++k2) {
        const std::size_t s2 = m0 ? k2 * b2 : size - (k2 + 1) * b2;
        if (std::min(b2 / 2, top) >= b1)
            forward_levels(x, s2, s2 + b2, std::min(b2 / 2, top), b1, c, m1 ? mirror : 0);
        for (std::size_t k1 = 0; k1 < b2 / b1; ++k1) {
            const std::size_t s1 = m0 || m1 ? s2 + k1 * b1 : s2 + b2 - (k1 + 1) * b1;
            forward_levels(x, s1, s1 + b1, std::min(b1 / 2, top), 2 * lanes, c, m2 ? mirror : 0);
            leaves(x, s1, s1 + b1, c);
            inverse_levels(x, s1, s1 + b1, 2 * lanes, b1 / 2, c, b1 == size);
        }
        inverse_levels(x, s2, s2 + b2, b1, b2 / 2, c, b2 == size);
    }
    // Every tier whose block is the whole buffer is told so: the last of them with a level to run
    // ends the transform (the others above it run none).
    inverse_levels(x, 0, size, b2, size / 2, c, true);
}

// Level k of the plan (plan.hpp) into x[0, plan.room(k)): the linear square of its operand,
// scaled as a transform of plan.size(k) points scales (N c R^-1 mod p), values below 2p. A
// wrapping level takes the coefficients that wrapped from the next level, computed in scratch,
// rescaled to this level's size, subtracted from the first ones and placed after the transform.
// fill(x, offset, len, size, whole) loads the operand's a[offset, offset + len) as square_mod_prime
// expects it. A kernel whose operand the transform may read itself passes load(offset, len, i),
// the vector that fill would store at x + i (zero from len on): where the first level runs over the
// whole buffer, it then reads the operand through it, and the operand goes through the caches once
// instead of being stored and read back.
struct NoLoad {};

template <class Fill, class Load = NoLoad>
void linear_square_mod_prime(word* x, word* scratch, const Plan& plan, unsigned k, const Prime& c,
                             const Fill& fill, const Load& load = Load{}) {
    const std::size_t size = plan.size(k);
    const bool wraps = plan.wraps(k);
    bool done = false;
    if constexpr (!std::is_same_v<Load, NoLoad>) {
        if (first_pass_reads(size, wraps)) {
            const std::size_t offset = plan.offset[k], len = plan.len[k];
            // A square that does not wrap has a zero upper half, whose first level the next one
            // takes as a copy (mirror). The loader gives the zeros instead, and the first pass
            // runs that level too, where the mirror would leave a single level above the L2
            // blocks in radix-4 passes, and wherever the passes over memory are radix 8 without
            // a lone one: there the mirrored pass reads its input half twice and stores the other
            // half out of place, and breaks the levels that the L2 tier leaves in threes into a
            // radix-4 or a lone radix-2 pass besides (IFMA: 2-8 % faster from 2^17 to 2^22
            // points; radix-8 passes with lone ones, scalar64's and the portable kernel's,
            // measured level or slower that way).
            const bool whole =
                wraps || (!radices.memory2 && (radices.memory8 || size / 4 == l2_block));
            square_mod_prime(
                x, size, c, whole, [&](const word*, std::size_t i) __attribute__((always_inline)) {
                    return load(offset, len, i);
                });
            done = true;
        }
    }
    if (!done) {
        fill(x, plan.offset[k], plan.len[k], size, wraps);
        square_mod_prime(x, size, c, wraps);
    }
    if (!wraps) return;
    word* y = scratch;
    linear_square_mod_prime(y, scratch + plan.room(k + 1), plan, k + 1, c, fill, load);
    // The top `wrapped` coefficients of the next level's square are those that wrapped here.
    const std::size_t wrapped = plan.len[k + 1];
    const word* top = y + wrapped - 1;
    const unsigned shift = plan.log[k] - plan.log[k + 1];
    const vec s = Ops::set1(c.pow2[shift]), sq = Ops::set1(c.pow2q[shift]);
    auto correct = [&](word* lo, word* hi, const word* t) {
        const vec v = Ops::shoup(Ops::load(t), s, sq, c.pm);  // below 2p
        Ops::store(hi, v);
        Ops::store(lo, lazy<Ops>(Ops::add(Ops::sub(Ops::load(lo), v), c.p2), c.p2));
    };
    std::size_t i = 0;
    for (; i + lanes <= wrapped; i += lanes) correct(x + i, x + size + i, top + i);
    if (i < wrapped) {  // the ragged end, through whole vectors of copies
        const std::size_t rest = wrapped - i;
        alignas(64) word lo[lanes] = {}, hi[lanes] = {}, t[lanes] = {};
        std::copy(x + i, x + wrapped, lo);
        std::copy(top + i, top + wrapped, t);
        correct(lo, hi, t);
        std::copy(lo, lo + rest, x + i);
        std::copy(hi, hi + rest, x + size + i);
    }
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)
