// Constants of the transforms of one prime family (primes.hpp): per prime the block roots of the
// transform with their Shoup quotients (the inverse transform reads the same: levels-inl.hpp), the
// Montgomery inverse and the powers of two; the constants of the Chinese remainder lift; and the
// constants of a modulus n.
//
// The transform factors x^N - 1 as a tree of x^2h - c^2 = (x^h - c)(x^h + c); the root of block b
// at every level is z^brv(b), z of order 2^22 and brv reversing 21 bits, so one table serves every
// size: a transform of 2^k points reads only the first 2^(k-1) entries. The tables grow with the
// largest transform asked for, so a run of short transforms never builds the long ones. They are
// allocated for transforms of up to 2^20 points (every r below 2^19, so every n below 2^64) and
// move to arrays for 2^22 only when a longer transform is asked for; the arrays they leave stay
// allocated, for a transform on another thread may still be reading them. The base primes of the
// family (all that n < 2^64 needs) get their tables at once, the others only when a square first
// runs over them.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "limbs.hpp"
#include "modular.hpp"
#include "primes.hpp"

namespace transform {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using modular::u128;

// A multiplier for the family's Shoup products modulo m: w = c mod m and
// wq = floor(w 2^shoup_bits / m).
template <class F>
struct Shoup {
    typename F::word w, wq;
};

template <class F>
constexpr Shoup<F> shoup_const(u64 c, u64 m) {
    using word = typename F::word;
    const u64 w = c % m;
    return {static_cast<word>(w), static_cast<word>((u128{w} << F::shoup_bits) / m)};
}

template <class F>
struct PrimeTables {
    using word = typename F::word;
    word p, pinv;    // pinv = p^-1 mod 2^r_bits
    Shoup<F> two32;  // 2^32 mod p, to reduce 64-bit operands from their 32-bit halves
    // Block roots c and floor(c 2^shoup_bits / p), filled as far as the largest transform so far
    // needs them (Tables::ensure_roots), which also publishes them here.
    struct Roots {
        std::unique_ptr<word[]> w, wq;
    };
    std::atomic<Roots*> roots{nullptr};
    std::array<word, max_log + 1> pow2, pow2q;   // 2^j mod p and its Shoup quotient
    u64 z;                                       // of order 2^max_log
    std::array<modular::Shoup64, max_log> step;  // z^(2^(max_log - 1 - j))
    modular::Shoup64 two_shoup;                  // w -> w 2^shoup_bits mod p
    u64 pinv64;                                  // p^-1 mod 2^64
    std::array<Shoup<F>, std::size_t{2} * limbs::max_limbs>
        half;  // 2^(32 t) mod p, for wide operands

    // floor(w 2^shoup_bits / p): w 2^shoup_bits minus its residue is a multiple of p, divided
    // exactly by multiplying with p^-1 mod 2^64 (the quotient fits the word).
    word quotient(u64 w_) const {
        return static_cast<word>(((w_ << F::shoup_bits) - two_shoup(w_)) * pinv64);
    }
};

// Constants of the three-prime Garner lift in the lanes, for one transform size (a0, a1 and a2
// absorb 1/N and the R^-1 of the Montgomery square).
template <class F>
struct CrtConsts {
    Shoup<F> a0, a1, b1, a2, b2, c2;
};

// Shared, read-only once filled; built on first use.
template <class F>
class Tables {
  public:
    std::array<PrimeTables<F>, F::max_count> prime;
    std::array<CrtConsts<F>, max_log + 1> crt;
    // For the lift of any number of primes: R / N mod p_i per transform size, and p_j^-1 mod p_i.
    std::array<std::array<Shoup<F>, F::max_count>, max_log + 1> scale;
    std::array<std::array<Shoup<F>, F::max_count>, F::max_count> inverse;

    Tables();
    // Makes the block roots of transforms up to 2^log_size available for the first `count`
    // primes (the base set at least); safe from any thread.
    void ensure_roots(unsigned log_size, unsigned count = F::base_count);

    // Entries allocated in each root table at first, and once a transform of more than 2^20
    // points has been asked for.
    static constexpr std::size_t first_capacity = std::size_t{1} << 19;
    static constexpr std::size_t full_capacity = std::size_t{1} << (max_log - 1);

  private:
    // Arrays for `capacity` entries for primes [from, to), holding the first `filled` entries of
    // those that had tables.
    void allocate(std::size_t capacity, std::size_t filled, unsigned from, unsigned to);

    std::atomic<std::size_t> roots_{1};  // entries filled in every root table
    std::atomic<unsigned> active_{0};    // primes with root tables: the first ones
    std::size_t capacity_ = 0;           // entries allocated in every root table
    std::vector<std::unique_ptr<typename PrimeTables<F>::Roots>> kept_;  // every one allocated
    std::mutex grow_;
};

template <class F>
Tables<F>& tables();

// Sets a prime's constants (all but its roots) for a prime p of family F's form: 1 mod 2^max_log,
// below 2^F::prime_bits.
template <class F>
void init_prime(PrimeTables<F>& pt, u64 p);

// The tables of 50-bit primes outside the family's own list, for the squares modulo many primes
// (crt_squarer.hpp): each prime's constants at once, its roots as far as the largest transform
// asked for so far. Shared read-only by every squarer; grown under a lock, into new arrays where a
// longer transform is asked for (the old ones stay allocated, as a transform on another thread may
// still read them).
class ResidueTables {
  public:
    explicit ResidueTables(std::span<const u64> primes);
    // The first `count` primes' tables, with roots for transforms of up to 2^log_size points.
    const PrimeTables<Primes50>* ensure(unsigned log_size, unsigned count);

  private:
    std::size_t size_;
    std::unique_ptr<PrimeTables<Primes50>[]> prime_;
    std::vector<std::size_t> filled_;  // root entries filled, per prime
    std::vector<std::unique_ptr<PrimeTables<Primes50>::Roots>> kept_;
    std::mutex grow_;
};

extern template class Tables<Primes30>;
extern template class Tables<Primes50>;
extern template Tables<Primes30>& tables();
extern template Tables<Primes50>& tables();

// Most 52-bit digits of a wide modulus: max_limbs 64-bit limbs.
inline constexpr unsigned max_digits = (64 * limbs::max_limbs + 51) / 52;

// The digits of x (`len` limbs) in radix 2^52, `count` of them.
inline void to_digits52(const u64* x, unsigned len, u64* out, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const unsigned bit = 52 * i, j = bit / 64, s = bit % 64;
        u64 d = j < len ? x[j] >> s : 0;
        if (s > 12 && j + 1 < len) d |= x[j + 1] << (64 - s);
        out[i] = d & ((u64{1} << 52) - 1);
    }
}

// The constants of a step by (x - a) taken in the lift (WideModN::step_places): -a times each
// place, in both of the lift's forms.
template <class F>
struct WideStep {
    std::array<std::array<u64, limbs::max_limbs>, F::max_count> place{};
    std::array<std::array<u64, max_digits>, F::max_count + 1> place52{};
};

// The constants of the lift's last step in 52-bit vector lanes (kernel50-inl.hpp), for odd n of
// any size, by the explicit Chinese remainder theorem over the first `crt_count` primes, whose
// product P is at least 1.5 times the bound 2^product_bits on the values (primes.hpp): with
// y_i = c (P / p_i)^-1 mod p_i, the sum of y_i P / p_i is c + k P for k = floor(sum of y_i / p_i),
// which the lanes take in floating point (c / P < 2/3 leaves it a third of room on either side).
// So c mod n is the sum of y_i place_i and of k place_(crt_count), place_i = P / p_i and
// place_(crt_count) = -P mod n, each times 2^104 mod n, held here in radix 2^52 (place52) and as
// limbs (crt104, for step_places); and times the power of two that the 30-bit family's lift in
// 64-bit lanes divides by (crt_lanes: 2^64, or 2^96 for one limb; kernel30-inl.hpp), which takes
// k in fixed point.
template <class F>
struct Places52 {
    unsigned digits = 0;                // of n in radix 2^52
    unsigned crt_count = 0;             // primes
    std::array<u64, max_digits> n52{};  // n in radix 2^52
    u64 ninv52 = 0;                     // -n^-1 mod 2^52
    std::array<std::array<u64, max_digits>, F::max_count + 1> place52{};
    std::array<std::array<u64, limbs::max_limbs>, F::max_count + 1> crt104{}, crt_lanes{};
    // Per transform size 2^lg, what takes each prime's output N c R^-1 to y_i: R / N (P / p_i)^-1
    // mod p_i.
    std::array<std::array<Shoup<F>, F::max_count>, max_log + 1> scale{};

    // The constants for the first `primes` primes and n of `len` limbs, odd, from 2^104 mod n
    // (two104) and the lanes' power of two mod n (two_lanes); times(x, p, out) sets out = x p mod
    // n (x below n, out may be x), negate(x, out) out = -x mod n.
    template <class Times, class Negate>
    void build(const u64* n, unsigned len, unsigned primes, const u64* two104, const u64* two_lanes,
               const Times& times, const Negate& negate) {
        crt_count = primes;
        digits = (limbs::bit_length(std::span<const u64>(n, len)) + 51) / 52;
        to_digits52(n, len, n52.data(), digits);
        ninv52 = (u64{0} - modular::inverse_mod_2_64(n[0])) & ((u64{1} << 52) - 1);
        // The places times the power of two at `power`, into `place`.
        const auto places = [&](const u64* power, auto& place) {
            std::array<u64, limbs::max_limbs> all{};  // P times the power, mod n
            std::copy_n(power, len, all.data());
            for (unsigned i = 0; i < crt_count; ++i) {
                std::copy_n(power, len, place[i].data());
                for (unsigned j = 0; j < crt_count; ++j)
                    if (j != i) times(place[i].data(), F::primes[j], place[i].data());
                times(all.data(), F::primes[i], all.data());
            }
            negate(all.data(), place[crt_count].data());
        };
        places(two104, crt104);
        places(two_lanes, crt_lanes);
        for (unsigned i = 0; i <= crt_count; ++i)
            to_digits52(crt104[i].data(), len, place52[i].data(), digits);
        const Tables<F>& t = tables<F>();
        for (unsigned i = 0; i < crt_count; ++i) {
            const u64 p = F::primes[i];
            u64 inverse = 1;  // (P / p_i)^-1 mod p_i
            for (unsigned j = 0; j < crt_count; ++j)
                if (j != i) inverse = modular::mul_mod(inverse, t.inverse[j][i].w, p);
            for (unsigned lg = 0; lg <= max_log; ++lg)
                scale[lg][i] = shoup_const<F>(modular::mul_mod(t.scale[lg][i].w, inverse, p), p);
        }
    }
};

// The constants of a modulus n for the last step of the lift: in the lanes for n < F::lane_limit,
// c = v0 + p0 v1 + p0 p1 v2 mod n from three Garner digits by Shoup products; else per
// coefficient, as the sum of v_i (p_0 ... p_(i-1) mod n), or in 52-bit (64-bit) lanes by the
// explicit Chinese remainder theorem over the square's `primes` (Places52). With a step by (x - a)
// taken in the lift, c' + (-a) c: twice as many products, the places times -a (step_places) for
// those of c. That sum of up to ten products below 2^50 2^64 fits 128 bits; for odd n (every n the
// test sends here) one Montgomery reduction then brings it below n, the constants carrying the
// factor 2^64 it divides out.
template <class F>
struct ModN {
    u64 n;
    bool in_lanes;                        // n < F::lane_limit
    Shoup<F> e0, e1, e2;                  // 1, p0 and p0 p1 mod n, when in_lanes
    u64 inverse;                          // n^-1 mod 2^64, odd n
    std::array<u64, F::max_count> place;  // p_0 ... p_(i-1) (times 2^64 for odd n) mod n
    Places52<F> lanes52;                  // odd n

    ModN(u64 modulus, unsigned primes)
        : n(modulus),
          in_lanes(modulus < F::lane_limit),
          e0(),
          e1(),
          e2(),
          inverse(modular::inverse_mod_2_64(modulus)) {
        if (in_lanes) {
            e0 = shoup_const<F>(1, modulus);
            e1 = shoup_const<F>(F::primes[0], modulus);
            e2 = shoup_const<F>(modular::mul_mod(F::primes[0], F::primes[1], modulus), modulus);
        }
        const bool odd = modulus % 2 != 0;
        const u64 r = odd ? static_cast<u64>((u128{1} << 64) % modulus) : 1 % n;
        u64 product = r;
        for (unsigned i = 0; i < F::max_count; ++i) {
            place[i] = product;
            product = modular::mul_mod(product, F::primes[i], n);
        }
        if (odd) {
            const u64 two104 = modular::pow_mod(2, 104, modulus),
                      two96 = modular::pow_mod(2, 96, modulus);
            lanes52.build(
                &n, 1, primes, &two104, &two96,
                [this](const u64* x, u64 p, u64* out) { *out = modular::mul_mod(*x, p % n, n); },
                [this](const u64* x, u64* out) { *out = (n - *x) % n; });
        }
    }

    // The places times -a mod n, for the lift that takes a step by (x - a).
    WideStep<F> step_places(u64 a) const {
        WideStep<F> out;
        const u64 minus = (n - a % n) % n;
        for (unsigned i = 0; i < F::max_count; ++i)
            out.place[i][0] = modular::mul_mod(minus, place[i], n);
        for (unsigned i = 0; i <= lanes52.crt_count; ++i) {
            const u64 x = modular::mul_mod(minus, lanes52.crt104[i][0], n);
            to_digits52(&x, 1, out.place52[i].data(), lanes52.digits);
        }
        return out;
    }

    // c mod n from its first `count` Garner digits v; with `minus`, c' + (-a) c mod n instead,
    // c' from the digits `below`.
    u64 combine(const typename F::word* v, unsigned count, const typename F::word* below = nullptr,
                const WideStep<F>* minus = nullptr) const {
        u128 s = 0;
        for (unsigned i = 0; i < count; ++i) {
            s += u128{v[i]} * (minus ? minus->place[i][0] : place[i]);
            if (minus) s += u128{below[i]} * place[i];
        }
        if (n % 2 == 0) return static_cast<u64>(s % n);
        // s - m n is a multiple of 2^64 (their low words agree), so its high word is the
        // difference of the high words, in (-n, 2^53).
        const u64 m = static_cast<u64>(s) * inverse;
        const auto hi = static_cast<u64>(s >> 64), mn = static_cast<u64>((u128{m} * n) >> 64);
        // Negative (hi < mn, as often as not) gets n back by mask rather than a branch.
        const u64 t = hi - mn + (n & (u64{0} - static_cast<u64>(hi < mn)));
        return t < n ? t : t % n;
    }
};

// The constants of a modulus n of several limbs for the last step of the lift: c mod n from the
// Garner digits v_i of c as the sum of v_i (p_0 ... p_(i-1) mod n), which stays below
// max_count 2^50 n < 2^56 n, reduced once; for odd n (every n the test sends here) the constants
// carry a factor 2^64 and Montgomery's reduction takes it out. Kernels with 52-bit vector products
// take the explicit Chinese remainder theorem over the square's `primes` instead (Places52), in
// 52-bit digits (odd n only).
template <class F>
struct WideModN : Places52<F> {
    limbs::Modulus n;
    std::array<std::array<u64, limbs::max_limbs>, F::max_count> place{};

    WideModN(std::span<const u64> modulus, unsigned primes) : n(modulus) {
        static_assert(F::max_count * (u64{1} << F::prime_bits) <= u64{1} << 56);
        const unsigned len = n.limbs();
        limbs::Wide s{};
        s[n.odd() ? 1 : 0] = 1;  // 2^64 or 1, below n
        n.reduce(s, place[0].data());
        for (unsigned i = 1; i < F::max_count; ++i)
            n.multiply_small(place[i - 1].data(), F::primes[i - 1], place[i].data());
        if (!n.odd()) return;
        s.fill(0);
        s[1] = u64{1} << 40;  // 2^104, below 2^56 n
        std::array<u64, limbs::max_limbs> two104{};
        n.reduce(s, two104.data());
        this->build(
            n.data(), len, primes, two104.data(), place[0].data(),  // 2^64 mod n
            [this](const u64* x, u64 p, u64* out) { n.multiply_small(x, p, out); },
            [this](const u64* x, u64* out) { negate(x, out); });
    }

    // The places times -a mod n, for the lift that takes a step by (x - a).
    WideStep<F> step_places(u64 a) const {
        WideStep<F> out;
        const unsigned len = n.limbs();
        for (unsigned i = 0; i < F::max_count; ++i)
            times_minus(place[i].data(), a, out.place[i].data());
        for (unsigned i = 0; n.odd() && i <= this->crt_count; ++i) {
            std::array<u64, limbs::max_limbs> x{};
            times_minus(this->crt104[i].data(), a, x.data());
            to_digits52(x.data(), len, out.place52[i].data(), this->digits);
        }
        return out;
    }

    // out[0, L) = c mod n from the first `count` digits of c.
    void combine(const typename F::word* v, unsigned count, u64* out) const {
        limbs::with_limbs(n.limbs(), [&](auto L) { combine<L>(v, count, out); });
    }

    // The same with L = n.limbs() known here; with `minus` the step's value
    // c' + (-a) c mod n instead, c' from the digits `below`: a sum of twice the products, below
    // 2^55 n still.
    template <unsigned L>
    [[gnu::always_inline]] void combine(const typename F::word* v, unsigned count, u64* out,
                                        const typename F::word* below = nullptr,
                                        const WideStep<F>* minus = nullptr) const {
        // Each limb's products summed in a column of its own, carried into the limbs once at the
        // end: the columns' sums are independent chains where a carry through the limbs per
        // product made one long one. At most 2 max_count products below 2^(prime_bits + 64) each,
        // and 2 max_count 2^prime_bits <= 2^57 (the constructor's static_assert): every column
        // stays below 2^121.
        std::array<u128, L> column{};
        const auto add = [&](u64 x, const u64* c) __attribute__((always_inline)) {
            for (unsigned j = 0; j < L; ++j) column[j] += u128{x} * c[j];
        };
        for (unsigned i = 0; i < count; ++i) {
            add(v[i], minus ? minus->place[i].data() : place[i].data());
            if (minus) add(below[i], place[i].data());
        }
        std::array<u64, L + 2> s{};
        u128 carry = 0;
        for (unsigned j = 0; j < L; ++j) {
            const u128 t = column[j] + carry;  // carry < 2^64: below 2^122
            s[j] = static_cast<u64>(t);
            carry = t >> 64;
        }
        s[L] = static_cast<u64>(carry);
        if (n.odd())
            n.template montgomery<L>(s.data(), out);
        else
            n.template reduce<L>(s.data(), out);
    }

  private:
    // out = c (-a) mod n for c < n, a < 2^64 taken as hi 2^32 + lo, each factor of the products
    // below 2^55.
    void times_minus(const u64* c, u64 a, u64* out) const {
        const unsigned len = n.limbs();
        limbs::Wide s{};
        n.multiply_small(c, a >> 32, s.data());
        n.multiply_small(s.data(), u64{1} << 32, s.data());
        limbs::add_product(s.data(), a & 0xFFFFFFFF, c, len);  // c a, below 2^33 n
        std::array<u64, limbs::max_limbs> x{};
        n.reduce(s, x.data());
        negate(x.data(), out);
    }

    // out = -x mod n for x < n.
    void negate(const u64* x, u64* out) const {
        // n - x in (0, n], reduced so that n itself goes to 0
        limbs::Wide s{};
        u64 borrow = 0;
        for (unsigned j = 0; j < n.limbs(); ++j) {
            const u128 d = u128{n.data()[j]} - x[j] - borrow;
            s[j] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
        n.reduce(s, out);
    }
};

}  // namespace transform
