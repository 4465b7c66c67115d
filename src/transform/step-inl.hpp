// The step by (x - a) of a square's residues modulo one prime, between the transforms
// (levels-inl.hpp) and the lift of a wide modulus: the fold by x^r - 1 first, then the shift and
// the scaled subtraction, in the vector lanes, so that the product of the square and (x - a)
// leaves the transforms already made and the ring need not pass over the wide coefficients again.
// Included once per kernel after levels-inl.hpp, by the fill and lift of the 30-bit family (the
// 50-bit family's lift takes the same step as it reads the residues, kernel50-inl.hpp).
// NOLINTBEGIN(misc-definitions-in-headers): included once per kernel, inside its own namespace

namespace {

// Up to lanes values from p (m of them, zero beyond), and the first m lanes of v to p: whole
// vectors where m allows, else through a copy, so that nothing past p + m is touched.
[[gnu::always_inline]] inline vec load_part(const word* p, std::size_t m) {
    if (m >= lanes) return Ops::load(p);
    alignas(64) word t[lanes] = {};
    std::copy_n(p, m, t);
    return Ops::load(t);
}
[[gnu::always_inline]] inline void store_part(word* p, std::size_t m, vec v) {
    if (m >= lanes) return Ops::store(p, v);
    alignas(64) word t[lanes];
    Ops::store(t, v);
    std::copy_n(t, m, p);
}

// The fold by x^r - 1 and the step by (x - a) of a square's residues, before the lift: y holds
// `linear` values of the linear square as a level leaves them (s c mod p below 2p, s the scale of
// the transform); the first min(linear, r) become y_i + y_(i+r) below p; then, with y_(-1) the top
// one when they are r (x^r = 1) and zero otherwise, and y_i zero past them, the first
// min(linear + 1, r) become y_(i-1) + a (w - y_i) below 3p. For w = s W mod p, W a multiple of n
// above every coefficient, that is s e mod p for e = c_(i-1) + a (W - c_i), a nonnegative integer
// congruent to the coefficient of (x - a) c mod n, which the lift takes as it takes c. a_w, a_wq:
// the Shoup multiplier of a mod p. Returns the count of values.
std::size_t fold_and_step(word* y, std::size_t linear, std::size_t r, word a_w, word a_wq, word w,
                          const Prime& c) {
    const std::size_t count = std::min(linear, r), folded = linear > r ? linear - r : 0;
    for (std::size_t i = 0; i < count; i += lanes) {
        vec v = load_part(y + i, count - i);
        if (i < folded) v = Ops::add(v, load_part(y + i + r, folded - i));
        store_part(y + i, count - i, canon(v, c.p, c.p2));  // below 4p before
    }
    const std::size_t out = count < r ? count + 1 : r;
    if (count < r) y[count] = 0;
    const word top = count == r ? y[r - 1] : 0;
    const vec vw = Ops::set1(w), va = Ops::set1(a_w), vaq = Ops::set1(a_wq);
    // From the top down, so that each block reads the values below it before they change.
    for (std::size_t i = (out - 1) / lanes * lanes;; i -= lanes) {
        const vec cur = load_part(y + i, out - i);
        vec below;
        if (i > 0) {
            below = load_part(y + i - 1, out - i + 1);
        } else {
            alignas(64) word t[lanes];
            t[0] = top;
            std::copy_n(y, std::min(lanes - 1, out), t + 1);
            std::fill(t + 1 + std::min(lanes - 1, out), t + lanes, 0);
            below = Ops::load(t);
        }
        // w + p - y_i in (0, 2p); its product by a below 2p; with y_(i-1) below 3p
        const vec product = Ops::shoup(Ops::sub(Ops::add(vw, c.p), cur), va, vaq, c.pm);
        store_part(y + i, out - i, Ops::add(below, product));
        if (i == 0) break;
    }
    return out;
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)
