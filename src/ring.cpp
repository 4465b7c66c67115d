// Powers of (x - a) in (Z/n)[x]/(x^r - 1) by left-to-right square-and-multiply.
//
// Below 2^64 the power starts from (x - a)^k, k the leading bits of n below start_span r, as the
// binomial sum of C(k, j) (-a)^j x^(k - j) folded by x^r - 1: the table of C(k, j) mod n is built
// once per ring from factorials (where 1..k are all invertible mod n, n odd), and each a costs
// two Montgomery products per term, where the squares it replaces (all those of an element
// shorter than r, and the first two or three of full length) cost a transform each.
//
// Then each bit of n squares the element (the transform does it exactly and folds by
// x^r - 1) and, for a set bit, multiplies by (x - a). The latter shifts the coefficients up by one,
// wrapping the top one round to the constant term once the element is r long, and subtracts a times
// the old coefficients; with Shoup's precomputed quotient that costs one high product and two low
// products per coefficient, no division: for 32-bit words in a loop the compiler vectorises. Above
// 2^64 the step takes c_(i-1) + a (n - c_i), below (a + 1) n, and reduces it once (limbs.hpp).
// Where the squarer's lift can take the step itself (the 50-bit primes' kernels at 64-bit words,
// most kernels above), a squaring and its step are one call and no pass of their own.
#include "ring.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "modular.hpp"
#include "transform/choice.hpp"

namespace ring {

namespace {

// Built once per instruction set where the program may meet them, chosen as it loads: the
// step's loop vectorises to the widest lanes the CPU has, rather than to the baseline's.
#if defined(__x86_64__) && defined(__ELF__)
#define AKS_STEP_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define AKS_STEP_CLONES
#endif

// to[i] = from[i - 1] + from[i] w mod n for 1 <= i < len, n < 2^31, w_shoup = floor(w 2^32 / n):
// the quotient estimate (c w_shoup) >> 32 is at most one short, so c w minus it times n, taken
// mod 2^32, lies in [0, 2n), and 2n < 2^32. Unsigned: wraps by design.
AKS_STEP_CLONES void step_words(const std::uint32_t* __restrict from, std::uint32_t* __restrict to,
                                std::size_t len, std::uint32_t w, std::uint32_t w_shoup,
                                std::uint32_t n) {
    for (std::size_t i = 1; i < len; ++i) {
        const std::uint32_t c = from[i];
        const auto qt = static_cast<std::uint32_t>((std::uint64_t{c} * w_shoup) >> 32);
        const std::uint32_t t = c * w - qt * n;
        const std::uint32_t product = t >= n ? t - n : t;
        const std::uint32_t sum = product + from[i - 1];
        to[i] = sum >= n ? sum - n : sum;
    }
}

// A block of the binomial start's terms, in reverse: term[start_block - 1 - t] = c[t] power[t] mod
// n, and each power[t] then times `stride`, all by Montgomery's products (stride R mod n, the
// table's C R mod n); reversed, they line up with the ascending coefficients they belong to. The
// lanes are independent, so the loop vectorises.
template <class Word>
[[gnu::always_inline]] inline void terms(const Word* __restrict c, Word* __restrict power,
                                         Word* __restrict term, modular::Montgomery<Word> m,
                                         Word stride) {
    for (unsigned t = 0; t < start_block; ++t) {
        term[start_block - 1 - t] = m.mul(c[t], power[t]);
        power[t] = m.mul(power[t], stride);
    }
}

// to[u] = to[u] + term[u] mod n for u < start_block.
template <class Word>
[[gnu::always_inline]] inline void add(Word* __restrict to, const Word* __restrict term,
                                       modular::Montgomery<Word> m) {
    for (unsigned u = 0; u < start_block; ++u) to[u] = m.add(to[u], term[u]);
}

// Each word size by itself: multiversioned functions cannot be templates.
AKS_STEP_CLONES void binomial_terms(const std::uint32_t* c, std::uint32_t* power,
                                    std::uint32_t* term, modular::Montgomery<std::uint32_t> m,
                                    std::uint32_t stride) {
    terms(c, power, term, m, stride);
}
void binomial_terms(const std::uint64_t* c, std::uint64_t* power, std::uint64_t* term,
                    modular::Montgomery<std::uint64_t> m, std::uint64_t stride) {
    terms(c, power, term, m, stride);  // 128-bit products: no vectors to gain
}
AKS_STEP_CLONES void add_terms(std::uint32_t* to, const std::uint32_t* term,
                               modular::Montgomery<std::uint32_t> m) {
    add(to, term, m);
}
AKS_STEP_CLONES void add_terms(std::uint64_t* to, const std::uint64_t* term,
                               modular::Montgomery<std::uint64_t> m) {
    add(to, term, m);
}

}  // namespace

template <class Word>
Power<Word>::Power(std::uint64_t n, std::uint32_t r, transform::Kernel kernel)
    : n_(static_cast<Word>(n)), r_(r), p_(r), next_(r), squarer_(n, kernel, 0, r) {}

template <class Word>
void Power<Word>::square() {
    len_ = squarer_.square(p_.data(), len_, r_, p_.data());
}

template <class Word>
void Power<Word>::times_linear(Word w, Word w_shoup) {
    const Word n = n_;
    const std::size_t len = len_;
    // Written to a second buffer, so that the loop has no dependence and vectorises.
    const Word* __restrict from = p_.data();
    Word* __restrict to = next_.data();
    auto step = [=](Word c, Word below) {
        // c w mod n with w' = floor(w 2^bits / n): the quotient estimate (c w') >> bits is at most
        // one short.
        if constexpr (sizeof(Word) == 4) {
            // c w minus the estimate times n, taken mod 2^32, lies in [0, 2n); 2n < 2^32 as
            // n < 2^31. Unsigned: wraps by design.
            const auto qt = static_cast<Word>((std::uint64_t{c} * w_shoup) >> 32);
            const Word t = c * w - qt * n;
            const Word product = t >= n ? t - n : t;
            const Word sum = product + below;
            return sum >= n ? sum - n : sum;
        } else {
            // The same in 128 bits, where [0, 2n) fits for n up to 2^64 - 1; both reductions by
            // mask, since the data decide them at random and a branch would be mispredicted half
            // the time.
            const Word product = modular::Shoup64::reduce(c, w, w_shoup, n);
            return modular::reduce_once(modular::u128{product} + below, n);
        }
    };
    if constexpr (sizeof(Word) == 4)
        step_words(from, to, len, w, w_shoup, n);
    else
        for (std::size_t i = 1; i < len; ++i) to[i] = step(from[i], from[i - 1]);
    // The top coefficient moves up one place, or round to the constant term once the element is r
    // long (x^r = 1).
    if (len < r_) {
        to[0] = step(from[0], 0);
        to[len] = from[len - 1];
        ++len_;
    } else {
        to[0] = step(from[0], from[len - 1]);
    }
    p_.swap(next_);
}

template <class Word>
void Power<Word>::build_start() {
    start_built_ = true;
    const std::uint64_t n = n_;
    if (n % 2 == 0) return;
    unsigned shift = 1;
    while ((n >> shift) >= std::uint64_t{start_span} * r_) ++shift;
    const std::uint64_t k = n >> shift;
    if (k < 2) return;
    // In Montgomery form throughout: k!, then 1/j! for j = k down to 0 from (k!)^-1, then
    // C(k, j) = k! / (j! (k - j)!) in place, pairwise by its symmetry.
    const modular::Montgomery<Word> m(n_);
    const Word one = m.to(1);
    Word j_form = 0, factorial = one;
    for (std::uint64_t j = 1; j <= k; ++j) {
        j_form = m.add(j_form, one);
        factorial = m.mul(factorial, j_form);
    }
    const std::uint64_t inverse = modular::inverse_mod(m.mul(factorial, 1), n);
    if (inverse == 0) return;
    std::vector<Word> c(k + 1);
    Word g = m.to(static_cast<Word>(inverse));
    c[k] = g;
    for (std::uint64_t j = k; j >= 1; --j) {
        g = m.mul(g, j_form);  // 1/(j - 1)! = j / j!
        j_form = m.add(j_form, static_cast<Word>(n - one));
        c[j - 1] = g;
    }
    for (std::uint64_t j = 0; j <= k - j; ++j) {
        const Word b = m.mul(m.mul(factorial, c[j]), c[k - j]);
        c[j] = b;
        c[k - j] = b;
    }
    c.resize((k + start_block) / start_block * start_block, 0);  // whole blocks of terms
    binomial_ = std::move(c);
    start_shift_ = shift;
}

template <class Word>
void Power<Word>::start(Word w) {
    const modular::Montgomery<Word> m(n_);
    const std::uint64_t k = std::uint64_t{n_} >> start_shift_;
    // The powers w^j a block at a time: w^(j + t) for the block's terms t, times w^block for
    // the next.
    alignas(64) Word power[start_block], term[start_block];
    const Word w_form = m.to(w);
    power[0] = static_cast<Word>(1 % n_);
    for (unsigned t = 1; t < start_block; ++t) power[t] = m.mul(power[t - 1], w_form);
    const Word stride = m.to(m.mul(power[start_block - 1], w_form));
    std::fill(p_.begin(), p_.end(), 0);
    // The term j, C(k, j) w^j, belongs to x^(k - j), folded to (k - j) mod r: a block's terms
    // j + t go to at - t. The table is padded with zeros to whole blocks, whose terms are zero
    // wherever they land.
    const std::uint32_t r = r_;
    std::size_t at = static_cast<std::size_t>(k % r);
    const std::size_t back = start_block % r;  // at moves down a block, mod r
    const Word* c = binomial_.data();
    for (std::uint64_t j = 0; j <= k; j += start_block) {
        binomial_terms(c + j, power, term, m, stride);
        if (at + 1 >= start_block) {
            add_terms(p_.data() + (at + 1 - start_block), term, m);
        } else {
            std::size_t to = at;
            for (unsigned t = 0; t < start_block; ++t) {
                p_[to] = m.add(p_[to], term[start_block - 1 - t]);
                to = to == 0 ? r - 1 : to - 1;
            }
        }
        at = at >= back ? at - back : at + r - back;
    }
    len_ = static_cast<std::size_t>(std::min<std::uint64_t>(k + 1, r));
}

template <class Word>
const std::vector<Word>* Power<Word>::of_linear(std::uint64_t a, const GiveUp& give_up) {
    // The factor -a mod n and its Shoup quotient, once for all the steps by (x - a).
    const std::uint64_t n = n_;
    const auto w = static_cast<Word>((n - a % n) % n);
    constexpr unsigned bits = 8 * sizeof(Word);
    const auto w_shoup = static_cast<Word>((modular::u128{w} << bits) / n);
    if (!start_built_) build_start();
    int top = static_cast<int>(std::bit_width(n)) - 1;
    if (start_shift_ != 0) {
        start(w);
        top = static_cast<int>(start_shift_) - 1;
    } else {
        p_[0] = static_cast<Word>(1 % n);
        len_ = 1;
    }
    // 64-bit words: the step rides on the square's lift where the kernel takes it there.
    bool fused = false;
    if constexpr (sizeof(Word) == 8) fused = squarer_.fuses_linear(a % n, r_);
    for (int bit = top; bit >= 0; --bit) {
        if (give_up && give_up()) return nullptr;
        const bool set = ((n >> bit) & 1) != 0;
        if constexpr (sizeof(Word) == 8) {
            if (set && fused) {
                len_ = squarer_.square_times_linear(p_.data(), len_, r_, p_.data(), a % n);
                continue;
            }
        }
        square();
        if (set) times_linear(w, w_shoup);
    }
    // Only the first len_ coefficients are kept up to date; the rest of the buffer is stale.
    std::fill(p_.begin() + static_cast<std::ptrdiff_t>(len_), p_.end(), 0);
    return &p_;
}

template <class Word>
std::optional<bool> Power<Word>::congruence_holds(std::uint64_t a, const GiveUp& give_up) {
    const std::vector<Word>* power = of_linear(a, give_up);
    if (power == nullptr) return std::nullopt;
    const std::vector<Word>& p = *power;
    // The right side x^(n mod r) - a, with -a taken mod n; 1 - a when n mod r = 0.
    const std::uint64_t n = n_;
    const std::uint64_t top = n % r_;
    const std::uint64_t minus_a = (n - a % n) % n;
    for (std::uint32_t i = 0; i < r_; ++i) {
        std::uint64_t want = i == 0 ? minus_a : 0;
        if (i == top) want = want == n - 1 ? 0 : want + 1;
        if (p[i] != want) return false;
    }
    return true;
}

template class Power<std::uint32_t>;
template class Power<std::uint64_t>;

WidePower::WidePower(std::span<const std::uint64_t> n, std::uint32_t r, transform::Kernel kernel,
                     bool plus)
    : n_(n),
      plus_(plus),
      bits_(n.begin(), n.end()),
      r_(r),
      p_(std::size_t{r} * n.size()),
      next_(std::size_t{r} * n.size()),
      squarer_(n, kernel, 0, r) {}

void WidePower::square() {
    len_ = squarer_.square(p_.data(), len_, r_, p_.data());
}

void WidePower::times_linear(std::uint64_t a) {
    // a below 2^55 in one product; above, as hi 2^32 + lo: the sum then stays below 2^34 n.
    limbs::with_limbs(n_.limbs(), [&](auto L) {
        const bool split = a >> 55 != 0;
        if (plus_)
            split ? times_linear<L, true, true>(a) : times_linear<L, false, true>(a);
        else
            split ? times_linear<L, true, false>(a) : times_linear<L, false, false>(a);
    });
}

template <unsigned L, bool split, bool plus>
void WidePower::times_linear(std::uint64_t a) {
    using u128 = modular::u128;
    const std::uint64_t* n = n_.data();
    const std::uint64_t* from = p_.data();
    std::uint64_t* to = next_.data();
    const std::uint64_t hi = a >> 32, lo = split ? a & 0xFFFFFFFF : a;
    // to = below - a c mod n, as below + a (n - c); with plus, below + a c.
    auto step = [&](const std::uint64_t* c, const std::uint64_t* below, std::uint64_t* out)
        __attribute__((always_inline)) {
        std::array<std::uint64_t, L> minus;
        if constexpr (plus) {
            std::copy_n(c, L, minus.begin());
        } else {
            std::uint64_t borrow = 0;
            for (unsigned j = 0; j < L; ++j) {
                const u128 d = u128{n[j]} - c[j] - borrow;
                minus[j] = static_cast<std::uint64_t>(d);
                borrow = static_cast<std::uint64_t>(d >> 64) & 1;
            }
        }
        std::array<std::uint64_t, L + 2> s{};
        if (below != nullptr) std::copy_n(below, L, s.begin());
        if constexpr (split) {
            std::array<std::uint64_t, L + 2> t{};
            limbs::add_product(t.data(), hi, minus.data(), L);
            std::array<std::uint64_t, L> high;
            n_.template reduce<L>(t.data(), high.data());
            // times 2^32: shifted in by limbs
            std::uint64_t carry = 0;
            for (unsigned j = 0; j < L; ++j) {
                const u128 v = (u128{high[j]} << 32) + s[j] + carry;
                s[j] = static_cast<std::uint64_t>(v);
                carry = static_cast<std::uint64_t>(v >> 64);
            }
            s[L] += carry;
        }
        std::uint64_t carry = 0;
        for (unsigned j = 0; j < L; ++j) {
            const u128 v = u128{lo} * minus[j] + s[j] + carry;
            s[j] = static_cast<std::uint64_t>(v);
            carry = static_cast<std::uint64_t>(v >> 64);
        }
        s[L] += carry;
        n_.template reduce<L>(s.data(), out);
    };
    len_ = step_by_linear(from, to, len_, r_, L, step);
    p_.swap(next_);
}

const std::vector<std::uint64_t>* WidePower::of_linear(std::uint64_t a, const GiveUp& give_up) {
    const unsigned limbs = n_.limbs();
    std::fill_n(p_.begin(), limbs, 0);
    p_[0] = 1;
    len_ = 1;
    const unsigned bits = limbs::bit_length(bits_);
    // The step rides on the square's residues when the primes hold its values (steps by x - a).
    const bool fused = !plus_ && squarer_.fuses_linear(a, r_);
    for (unsigned bit = bits; bit-- > 0;) {
        if (give_up && give_up()) return nullptr;
        const bool set = ((bits_[bit / 64] >> (bit % 64)) & 1) != 0;
        if (set && fused) {
            len_ = squarer_.square_times_linear(p_.data(), len_, r_, p_.data(), a);
            continue;
        }
        square();
        if (set) times_linear(a);
    }
    std::fill(p_.begin() + static_cast<std::ptrdiff_t>(len_ * limbs), p_.end(), 0);
    return &p_;
}

std::optional<bool> WidePower::congruence_holds(std::uint64_t a, const GiveUp& give_up) {
    const std::vector<std::uint64_t>* power = of_linear(a, give_up);
    if (power == nullptr) return std::nullopt;
    const unsigned limbs = n_.limbs();
    // The right side x^(n mod r) - a: -a is n - a (a < 2^64 <= n), 0 for a = 0; one more at
    // n mod r, reduced (1 - a when n mod r = 0). With plus, x^(n mod r) + a.
    std::uint64_t top = 0;
    for (std::size_t j = bits_.size(); j-- > 0;)
        top = static_cast<std::uint64_t>(((modular::u128{top} << 64) | bits_[j]) % r_);
    limbs::Wide minus_a{};
    if (plus_) {
        minus_a[0] = a;
    } else if (a != 0) {
        std::uint64_t borrow = a;
        for (unsigned j = 0; j < limbs; ++j) {
            const modular::u128 d = modular::u128{bits_[j]} - borrow;
            minus_a[j] = static_cast<std::uint64_t>(d);
            borrow = static_cast<std::uint64_t>(d >> 64) & 1;
        }
    }
    limbs::Wide one{};
    one[0] = 1;
    limbs::Wide want{};
    for (std::uint32_t i = 0; i < r_; ++i) {
        const std::uint64_t* c = power->data() + std::size_t{i} * limbs;
        limbs::Wide s{};
        if (i == 0) s = minus_a;
        if (i == top) limbs::add_product(s.data(), 1, one.data(), limbs);
        n_.reduce(s, want.data());
        if (!std::equal(c, c + limbs, want.begin())) return false;
    }
    return true;
}

LongPower::LongPower(std::span<const std::uint64_t> n, std::uint32_t r,
                     std::optional<transform::Kernel> kernel, bool plus)
    : n_(n),
      plus_(plus),
      bits_(n.begin(), n.end()),
      r_(r),
      p_(std::size_t{r} * n.size()),
      next_(std::size_t{r} * n.size()),
      sum_(n.size() + 1),
      squarer_(n, r, kernel) {}

void LongPower::times_linear(std::uint64_t a) {
    using u128 = modular::u128;
    const std::size_t limbs = n_.limbs();
    const std::uint64_t* n = n_.data();
    const std::uint64_t* from = p_.data();
    std::uint64_t* to = next_.data();
    std::uint64_t* s = sum_.data();
    // to = below - a c mod n, as below + a (n - c), below 2^64 n; with plus, below + a c.
    auto step = [&](const std::uint64_t* c, const std::uint64_t* below, std::uint64_t* out) {
        std::uint64_t carry = 0, borrow = 0;
        for (std::size_t j = 0; j < limbs; ++j) {
            std::uint64_t factor = c[j];
            if (!plus_) {
                const u128 d = u128{n[j]} - c[j] - borrow;
                factor = static_cast<std::uint64_t>(d);
                borrow = static_cast<std::uint64_t>(d >> 64) & 1;
            }
            const u128 t = u128{a} * factor + (below != nullptr ? below[j] : 0) + carry;
            s[j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        s[limbs] = carry;
        n_.reduce(s, out);
    };
    len_ = step_by_linear(from, to, len_, r_, limbs, step);
    p_.swap(next_);
}

const std::vector<std::uint64_t>* LongPower::of_linear(std::uint64_t a, const GiveUp& give_up) {
    const std::size_t limbs = n_.limbs();
    std::fill_n(p_.begin(), limbs, 0);
    p_[0] = 1;
    len_ = 1;
    for (unsigned bit = limbs::bit_length(bits_); bit-- > 0;) {
        if (give_up && give_up()) return nullptr;
        const bool step = ((bits_[bit / 64] >> (bit % 64)) & 1) != 0;
        if (step && squarer_.fuses_linear(a)) {
            len_ = squarer_.square_times_linear(p_.data(), len_, r_, p_.data(), a, plus_);
            continue;
        }
        len_ = squarer_.square(p_.data(), len_, r_, p_.data());
        if (step) times_linear(a);
    }
    std::fill(p_.begin() + static_cast<std::ptrdiff_t>(len_ * limbs), p_.end(), 0);
    return &p_;
}

std::optional<bool> LongPower::congruence_holds(std::uint64_t a, const GiveUp& give_up) {
    const std::vector<std::uint64_t>* power = of_linear(a, give_up);
    if (power == nullptr) return std::nullopt;
    const std::size_t limbs = n_.limbs();
    // The right side x^(n mod r) - a: -a is n - a (a < 2^64 <= n), 0 for a = 0; one more at
    // n mod r, reduced (1 - a when n mod r = 0). With plus, x^(n mod r) + a.
    std::uint64_t top = 0;
    for (std::size_t j = bits_.size(); j-- > 0;)
        top = static_cast<std::uint64_t>(((modular::u128{top} << 64) | bits_[j]) % r_);
    std::vector<std::uint64_t> want(limbs + 1), s(limbs + 1);
    for (std::uint32_t i = 0; i < r_; ++i) {
        std::fill(s.begin(), s.end(), 0);
        if (i == 0 && plus_) {
            s[0] = a;
        } else if (i == 0 && a != 0) {
            std::uint64_t borrow = a;
            for (std::size_t j = 0; j < limbs; ++j) {
                const modular::u128 d = modular::u128{bits_[j]} - borrow;
                s[j] = static_cast<std::uint64_t>(d);
                borrow = static_cast<std::uint64_t>(d >> 64) & 1;
            }
        }
        if (i == top) {
            std::uint64_t carry = 1;
            for (std::size_t j = 0; j <= limbs && carry != 0; ++j) carry = ++s[j] == 0 ? 1 : 0;
        }
        n_.reduce(s.data(), want.data());
        const std::uint64_t* c = power->data() + std::size_t{i} * limbs;
        if (!std::equal(c, c + limbs, want.begin())) return false;
    }
    return true;
}

namespace {

AnyPower make_power(std::uint64_t n, std::uint32_t r, transform::Kernel kernel) {
    return n < (std::uint64_t{1} << 31)
               ? AnyPower(std::in_place_type<Power<std::uint32_t>>, n, r, kernel)
               : AnyPower(std::in_place_type<Power<std::uint64_t>>, n, r, kernel);
}

AnyPower make_power(std::span<const std::uint64_t> n, std::uint32_t r,
                    std::optional<transform::Kernel> kernel, bool plus) {
    if (n.empty() || n.back() == 0)
        throw std::invalid_argument("PowerRing: n needs limbs without leading zero limbs");
    if (n.size() == 1)
        return make_power(n[0], r, kernel ? *kernel : transform::kernel_for(n[0], r));
    if (r < 1 || r > transform::max_r) throw std::invalid_argument("PowerRing: r out of range");
#if defined(AKS_HAVE_GMP)
    if (kronecker_for(n, r, kernel))
        return AnyPower(std::in_place_type<KroneckerPower>, n, r, plus);
#endif
    const unsigned bits = limbs::bit_length(n);
    if (bits > transform::crt_max_bits)
        throw std::invalid_argument("PowerRing: n too large for the transform primes");
    if (bits > transform::max_bits(r))
        return AnyPower(std::in_place_type<LongPower>, n, r, kernel, plus);
    return AnyPower(std::in_place_type<WidePower>, n, r,
                    kernel ? *kernel : transform::kernel_for(n, r), plus);
}

}  // namespace

// Kronecker's squares against the transforms' (WidePower, its kernel measured fastest): the time
// of one value of a by Kronecker's over the transforms', at n = 2^bits - 1, the best of three runs
// each on one core of a Zen 5 EPYC (AVX-512 with IFMA), GMP 6.2.1:
//   bits \ r   5     13    17    23    29    37    41    101   1009   10007
//   128       0.10  0.22  0.48  0.69  0.94  1.20  1.34  3.75  16.5   19.2
//   192       0.11  0.25  0.61  0.90  1.22  1.47  1.70  4.40  19.5   17.4
//   256       0.10  0.26  0.58  0.95  1.22  1.58  1.72  4.74  16.4   18.9
//   305       0.10  0.25  0.65  1.00  1.41  1.70  1.98  4.68  14.4   19.0
// (at 305 bits: 0.25 against 2.65 ms at r = 5, 2.12 against 2.12 at r = 23, 261 against 18.2 at
// r = 1009). The transforms' fixed cost per square loses to one small GMP square up to r = 23 at
// every width; above, their time grows far slower with r.
constexpr std::uint32_t kronecker_below_r = 24;

// Beyond the primes' own lift, Kronecker's squares against the CRT squares (LongPower), ms of one
// value of a at n = 2^bits - 1 by each, on one core of the same Zen 5. Over 62-bit primes, each
// squared by its own one-word squarer (the CPUs without IFMA):
//   bits \ r   7           13          17          23           41           199
//   521       1.5 / 2.8   3.5 / 7.4   5.1 / 3.6   8.0 / 4.7    17.3 / 8.8
//   1024                  18 / 31     26 / 17     39 / 21      84 / 40
//   2048                              136 / 100   213 / 131    442 / 231
//   4095                  500 / 790   747 / 693   1135 / 959                13684 / 8695
// Over the transform primes by IFMA (build/bench/micro_bench
// --benchmark_filter='BM_BeyondValue/.*/r:(5|7|11|13|41)/', taskset -c 14):
//   bits \ r   5            7            11           13           41
//   521       0.88 / 1.25  1.40 / 1.22  2.64 / 1.44  3.25 / 1.39  16.0 / 2.78
//   1024      4.12 / 4.83  6.66 / 4.88  13.2 / 5.63
//   4095      132 / 93.4   214 / 95.6                481 / 133    2200 / 319
std::uint32_t crt_kronecker_below_r() {
    static const std::uint32_t below =
        transform::kernel_supported(transform::Kernel::ifma) ? 7 : 17;
    return below;
}

bool kronecker_for(std::span<const std::uint64_t> n, std::uint32_t r,
                   std::optional<transform::Kernel> kernel) {
#if defined(AKS_HAVE_GMP)
    const unsigned bits = limbs::bit_length(n);
    if (bits > transform::crt_max_bits) return true;
    return !kernel &&
           r < (bits > transform::max_bits(r) ? crt_kronecker_below_r() : kronecker_below_r);
#else
    (void)n;
    (void)r;
    (void)kernel;
    return false;
#endif
}

PowerRing::PowerRing(std::uint64_t n, std::uint32_t r, std::optional<transform::Kernel> kernel,
                     bool plus)
    : power_(make_power(n, r, kernel ? *kernel : transform::kernel_for(n, r))),
      small_n_(n),
      plus_(plus) {}

PowerRing::PowerRing(std::span<const std::uint64_t> n, std::uint32_t r,
                     std::optional<transform::Kernel> kernel, bool plus)
    : power_(make_power(n, r, kernel, plus)), small_n_(n.size() == 1 ? n[0] : 0), plus_(plus) {}

std::uint64_t PowerRing::linear(std::uint64_t a) const {
    // Below 2^64, x + a is x - (n - a); the wide ring takes the sign itself.
    if (!plus_ || small_n_ == 0) return a;
    return (small_n_ - a % small_n_) % small_n_;
}

std::vector<std::uint64_t> PowerRing::power_of_linear(std::uint64_t a) {
    a = linear(a);
    return std::visit(
        [a](auto& power) -> std::vector<std::uint64_t> {
            const auto& p = *power.of_linear(a);
            return std::vector<std::uint64_t>(p.begin(), p.end());
        },
        power_);
}

bool PowerRing::congruence_holds(std::uint64_t a) {
    return *congruence_holds(a, {});
}

std::optional<bool> PowerRing::congruence_holds(std::uint64_t a, const GiveUp& give_up) {
    a = linear(a);
    return std::visit([&](auto& power) { return power.congruence_holds(a, give_up); }, power_);
}

void PowerRing::share(unsigned threads) {
    std::visit([threads](auto& power) { power.share(threads); }, power_);
}

}  // namespace ring
