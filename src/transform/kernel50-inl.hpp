// The kernel of the 50-bit primes (Primes50) around the transform (levels-inl.hpp): loading the
// operand modulo each prime and lifting the folded square back to residues mod n, on Ops whose
// 64-bit lanes hold 52-bit residues, included inside that kernel's namespace and between its
// target push and pop, after the Ops it is built on.
//
// The square runs modulo two primes (n < 2^40 for r up to 2^19) or three. Since 4p < 2^52 the
// operand's residues below n need no reduction up to n = 2^51; above, a 64-bit value hi 2^32 + lo
// is taken as (hi (2^32 mod p) mod 2p) + lo < 2p + 2^32 < 4p. The lift folds index i + r onto i
// while the values are residues (sums below 4p < 2^52), runs Garner's algorithm in the vector lanes
// and reduces modulo n there with 52-bit Shoup products when n < 2^50; for larger n the last step
// is done per coefficient (ModN::combine). The 1/N and R factors are folded into the Garner
// constants.

#include "levels-inl.hpp"
#include "step-inl.hpp"

// NOLINTBEGIN(misc-definitions-in-headers): included once per kernel, inside its own namespace
namespace {

using Family = Primes50;

// The leaves need 2^6 points, where the level h = size / 4 already runs before them: never a copy
// of the lower half for the fill to make.
static_assert(!fill_copies_upper(levels_min_size));

Prime prime_of(const PrimeTables<Family>& t) {
    const auto& roots = *t.roots.load(std::memory_order_acquire);
    return Prime(t.p, t.pinv, roots.w.get(), roots.wq.get(), roots.iw.get(), roots.iwq.get(),
                 t.pow2.data(), t.pow2q.data());
}

// A Shoup multiplier with its modulus, broadcast to all lanes.
struct VMult {
    vec w, wq, negm;
    VMult(const Shoup<Family>& c, u64 m)
        : w(Ops::set1(c.w)), wq(Ops::set1(c.wq)), negm(Ops::shoup_modulus(m)) {}
    [[gnu::always_inline]] vec operator()(vec x) const { return Ops::shoup(x, w, wq, negm); }
};

// Writes a (len values below n), zero-padded to end values, into x as residues below 4p.
template <class T>
void fill(u64* x, const T* a, std::size_t len, std::size_t end, const PrimeTables<Family>& pt,
          bool reduce_input) {
    std::size_t i = 0;
    if (reduce_input) {
        const VMult split(pt.two32, pt.p);
        for (; i < len; i += lanes) {
            const vec v = Ops::load_first(a + i, len - i);
            Ops::store(x + i, Ops::add(split(Ops::high32(v)), Ops::low32(v)));
        }
    } else {
        for (; i < len; i += lanes) Ops::store(x + i, Ops::load_first(a + i, len - i));
    }
    std::memset(x + i, 0, (end - i) * sizeof(u64));
}

// Writes the residues mod p of the wide operand's coefficients [offset, offset + len) (job.planes)
// below 2p, zero-padded to end values.
void fill_wide(u64* x, const Job<Family>& job, std::size_t offset, std::size_t len, std::size_t end,
               const PrimeTables<Family>& pt) {
    const vec p2 = Ops::set1(2 * pt.p);
    std::size_t i = 0;
    for (; i < len; i += lanes) {
        const u32* at = job.planes + offset + i;
        vec s = VMult(pt.half[0], pt.p)(Ops::load_first(at, len - i));
        for (unsigned t = 1; t < job.halves; ++t) {
            const vec h = Ops::load_first(at + t * job.stride, len - i);
            s = reduce1(Ops::add(s, VMult(pt.half[t], pt.p)(h)), p2);
        }
        Ops::store(x + i, s);
    }
    std::memset(x + i, 0, (end - i) * sizeof(u64));
}

// Folds and lifts the outputs of any number of primes to wide residues: Garner's mixed-radix
// digits in the lanes, then c mod n per coefficient (WideModN::combine).
// [0, count) of the square's values, those below `folded` with index + r folded in.
void lift_wide(const Job<Family>& job, std::size_t count, std::size_t folded) {
    const std::size_t r = job.r;
    const Tables<Family>& t = tables<Family>();
    const auto& scale = t.scale[job.log_n];
    const unsigned limbs = job.wide->n.limbs();
    for (std::size_t i = 0; i < count; i += lanes) {
        alignas(64) u64 digits[Family::max_count][lanes];
        for (unsigned k = 0; k < job.primes; ++k) {
            const u64 pk = Family::primes[k];
            const vec p = Ops::set1(pk), p2 = Ops::set1(2 * pk);
            vec y = Ops::load(job.buf[k] + i);
            // inverse outputs are below 2p, so the sums stay below 4p < 2^52
            if (i < folded) y = Ops::add(y, Ops::load_first(job.buf[k] + i + r, folded - i));
            vec d = reduce1(VMult(scale[k], pk)(y), p);
            for (unsigned j = 0; j < k; ++j) {
                // (d - v_j) / p_j, kept positive: v_j < p_j < 2 p_k, and the sum below 3 p_k
                const vec diff = Ops::add(d, Ops::sub(p2, Ops::load(digits[j])));
                d = reduce1(VMult(t.inverse[j][k], pk)(diff), p);
            }
            Ops::store(digits[k], d);
        }
        const std::size_t m = std::min(lanes, count - i);
        for (std::size_t l = 0; l < m; ++l) {
            u64 v[Family::max_count];
            for (unsigned k = 0; k < job.primes; ++k) v[k] = digits[k][l];
            job.wide->combine(v, job.primes, job.out64 + (i + l) * limbs);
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
    for (std::size_t i = 0; i < count; i += lanes) {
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
            Ops::store_first(out + i, count - i, s);
        } else {
            alignas(64) u64 digits[3][lanes];
            Ops::store(digits[0], v0);
            Ops::store(digits[1], v1);
            Ops::store(digits[2], v2);
            const std::size_t m = std::min(lanes, count - i);
            for (std::size_t l = 0; l < m; ++l) {
                const u64 v[3] = {digits[0][l], digits[1][l], digits[2][l]};
                out[i + l] = static_cast<T>(mod.combine(v, 3));
            }
        }
    }
}

template <class T>
void run(const Job<Family>& job, const T* a, T* out) {
    const bool reduce_input = job.mod->n > (u64{1} << 51);
    for (unsigned i = 0; i < job.primes; ++i) {
        const PrimeTables<Family>& pt = tables<Family>().prime[i];
        linear_square_mod_prime(
            job.buf[i], job.scratch, *job.plan, 0, prime_of(pt),
            [&](u64* x, std::size_t offset, std::size_t len, std::size_t size, bool whole) {
                fill(x, a + offset, len, whole ? size : size / 2, pt, reduce_input);
            });
    }
    if (job.primes == 2)
        lift<T, false, true>(job, out);
    else if (job.mod->in_lanes)
        lift<T, true, true>(job, out);
    else
        lift<T, true, false>(job, out);
}

}  // namespace

std::size_t min_size() {
    return levels_min_size;
}

void run(const Job<Family>& job) {
    if (job.wide != nullptr) {
        for (unsigned i = 0; i < job.primes; ++i) {
            const PrimeTables<Family>& pt = tables<Family>().prime[i];
            linear_square_mod_prime(
                job.buf[i], job.scratch, *job.plan, 0, prime_of(pt),
                [&](u64* x, std::size_t offset, std::size_t len, std::size_t size, bool whole) {
                    fill_wide(x, job, offset, len, whole ? size : size / 2, pt);
                });
        }
        const std::size_t linear = 2 * job.len - 1;
        if (job.step) {
            std::size_t count = 0;
            for (unsigned i = 0; i < job.primes; ++i)
                count = fold_and_step(job.buf[i], linear, job.r, job.step_a[i].w, job.step_a[i].wq,
                                      job.step_w[i], prime_of(tables<Family>().prime[i]));
            lift_wide(job, count, 0);
        } else {
            lift_wide(job, std::min(linear, job.r), linear > job.r ? linear - job.r : 0);
        }
    } else if (job.a32 != nullptr)
        run(job, job.a32, job.out32);
    else
        run(job, job.a64, job.out64);
}
// NOLINTEND(misc-definitions-in-headers)
