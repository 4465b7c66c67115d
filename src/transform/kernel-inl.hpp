// The level code of the 32-bit kernels, written once against a small vector interface (Ops: lanes
// of 32-bit values) and included once per instruction set, inside that kernel's namespace and
// between its target push and pop, after the Ops it is built on.
//
// The square is computed modulo each prime by a transform that factors x^N - 1 as a tree of
// x^2h - c^2 = (x^h - c)(x^h + c): the forward pass uses Cooley-Tukey butterflies (lo + c hi,
// lo - c hi) with one root per block, the inverse the matching Gentleman-Sande butterflies, so no
// bit reversal is ever done and the pointwise squares are taken in the scrambled leaf order.
// Products by roots and constants are Shoup products, the pointwise square a Montgomery product
// with R = 2^32; reduction is lazy (Harvey): forward values live in [0, 4p), inverse values in
// [0, 2p). The 1/N and R^-1 factors are folded into the constants of the Garner lift, which runs
// after folding index i + r onto i while the values are still residues.
//
// Cache use: the top levels run as radix-4 passes over the whole buffer, then each L1-sized block
// runs its remaining levels, the leaf levels (a pair of registers per 2 x lanes values, shuffled
// between levels), the pointwise square and the first inverse levels before the next block is
// touched.
// NOLINTBEGIN(misc-definitions-in-headers): included once per kernel, inside its own namespace

namespace {

using vec = Ops::vec;
constexpr std::size_t lanes = Ops::lanes;
constexpr std::size_t leaf_levels = std::countr_zero(lanes);  // levels below h = lanes
constexpr std::size_t block = std::size_t{1} << 11;           // values per L1-resident block
constexpr std::size_t leaf_chunks = lanes > 1 ? 4 : 1;  // register pairs in flight in leaves()

}  // namespace

// Smallest transform this kernel runs.
constexpr std::size_t kernel_min_size = std::max(4 * lanes, 2 * lanes * leaf_chunks);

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

// Loads a copy of operand a, reduced mod p into [0, 4p) and zero-padded, into the lower half of x.
// Residues below n < 2^31 < 4p need no reduction. A 64-bit residue hi 2^32 + lo is taken as
// (hi (2^32 mod p) mod p) + lo reduced below 2p: the halves are split into the lower and upper half
// of x first (the upper half is scratch until the transform), so that the reduction runs on whole
// vectors. The first forward level has root 1 and a zero upper input half, so it just copies the
// lower half into the upper one: done here if copy_upper, else by the next level reading its
// upper-half input from the lower half.
void fill(u32* x, const Job& job, const PrimeTables& pt, std::size_t size, bool copy_upper) {
    const std::size_t half = size / 2;
    if (job.a64 != nullptr) {
        const std::size_t whole = (job.len + lanes - 1) / lanes * lanes;  // <= half
        for (std::size_t i = 0; i < job.len; ++i) {
            x[i] = static_cast<u32>(job.a64[i]);
            x[half + i] = static_cast<u32>(job.a64[i] >> 32);
        }
        std::memset(x + job.len, 0, (whole - job.len) * sizeof(u32));
        std::memset(x + half + job.len, 0, (whole - job.len) * sizeof(u32));
        const vec p = Ops::set1(pt.p), p2 = Ops::set1(2 * pt.p);
        const VConst two32(pt.two32);
        for (std::size_t i = 0; i < whole; i += lanes) {
            // lo < 2^32 < 4.3p: two lazy steps bring it below 2p.
            const vec lo = reduce2(reduce2(Ops::load(x + i), p2), p2);
            Ops::store(x + i, Ops::add(lo, mul(Ops::load(x + half + i), two32, p)));
        }
    } else {
        std::memcpy(x, job.a32, job.len * sizeof(u32));
    }
    std::memset(x + job.len, 0, (half - job.len) * sizeof(u32));
    if (copy_upper) std::memcpy(x + half, x, half * sizeof(u32));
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
          out(job.out32) {}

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

// The lift of any number of primes to 64-bit residues: Garner's mixed-radix digits
// v_i of c = v_0 + p_0 v_1 + p_0 p_1 v_2 + ... in the vector lanes, then c mod n per coefficient
// (ModN64::combine).
struct WideLifter {
    const Job& job;
    const std::array<ShoupConst, max_primes>& scale;
    const Tables& t = tables();

    explicit WideLifter(const Job& j) : job(j), scale(tables().scale[j.log_n]) {}

    [[gnu::always_inline]] void lift(std::size_t i, bool fold) const {
        alignas(64) u32 digits[max_primes][lanes];
        for (unsigned k = 0; k < job.primes; ++k) {
            const vec p = Ops::set1(primes[k]), p2 = Ops::set1(2 * primes[k]);
            vec y = Ops::load(job.buf[k] + i);
            // inverse outputs are below 2p, so the sums stay below 4p
            if (fold) y = Ops::add(y, Ops::load(job.buf[k] + i + job.r));
            vec d = reduce1(mul(y, VConst(scale[k]), p), p);
            for (unsigned j = 0; j < k; ++j) {
                // (d - v_j) / p_j, kept positive: v_j < 2^30 < 2p
                const vec diff = Ops::add(d, Ops::sub(p2, Ops::load(digits[j])));
                d = reduce1(mul(diff, VConst(t.inverse[j][k]), p), p);
            }
            Ops::store(digits[k], d);
        }
        for (std::size_t l = 0; l < lanes; ++l) {
            u32 v[max_primes];
            for (unsigned k = 0; k < job.primes; ++k) v[k] = digits[k][l];
            job.out64[i + l] = job.mod64->combine(v, job.primes);
        }
    }
};

// Lifts the folded coefficients [begin, end); those below `folded` have index + r folded in. Whole
// vectors here, the ragged ends of the folded and unfolded parts by the portable kernel.
template <class L>
void lift_range(const L& lifter, const Job& job, std::size_t begin, std::size_t end,
                std::size_t folded) {
    std::size_t i = begin;
    for (; i + lanes <= std::min(end, folded); i += lanes) lifter.lift(i, true);
    if (lanes > 1 && i < folded) {
        portable_kernel::lift(job, i, std::min(end, folded), folded);
        i = std::min(end, folded);
    }
    for (; i + lanes <= end; i += lanes) lifter.lift(i, false);
    if (lanes > 1) portable_kernel::lift(job, i, end, folded);
}

}  // namespace

void lift(const Job& job, std::size_t begin, std::size_t end, std::size_t folded) {
    if (job.out32 != nullptr)
        lift_range(Lifter(job, tables().crt[job.log_n]), job, begin, end, folded);
    else
        lift_range(WideLifter(job), job, begin, end, folded);
}

std::size_t min_size() {
    return kernel_min_size;
}

void run(const Job& job) {
    const std::size_t size = std::size_t{1} << job.log_n;
    for (unsigned i = 0; i < job.primes; ++i) {
        const PrimeTables& pt = tables().prime[i];
        fill(job.buf[i], job, pt, size, fill_copies_upper(size));
        square_mod_prime(job.buf[i], size, Prime(pt));
    }
    const std::size_t linear = 2 * job.len - 1;
    lift(job, 0, std::min(linear, job.r), linear > job.r ? linear - job.r : 0);
}
// NOLINTEND(misc-definitions-in-headers)
