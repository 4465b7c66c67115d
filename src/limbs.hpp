// Residues modulo an n of several 64-bit limbs, in fixed-width code without branches on the data:
// what the ring's step by (x - a) and the transform's lift need beyond 64 bits.
//
// A number is its limbs, least significant first. Every reduction here takes a value s below
// 2^56 n and brings it below n: the quotient q = floor(s / n) is estimated from the top 128 bits
// of s against the top 64 bits of n (d, with its top bit set) by a precomputed reciprocal
// floor(2^127 / (d + 1)), which never overestimates and falls short by at most three, so that
// s - q n is below 4n and three masked subtractions of n finish it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "modular.hpp"

namespace limbs {

using u64 = std::uint64_t;
using modular::u128;

// The most limbs of a modulus: transform::max_bits(1) (315) rounded up to limbs.
inline constexpr unsigned max_limbs = 5;

// A value of up to max_limbs + 2 limbs, zero above those in use: room for a sum of products of
// L-limb residues and the window the quotient estimate reads.
using Wide = std::array<u64, max_limbs + 2>;

// Bits of the number held in `n` (its top limb may be zero only for the number zero).
inline unsigned bit_length(std::span<const u64> n) {
    for (std::size_t i = n.size(); i-- > 0;)
        if (n[i] != 0) return static_cast<unsigned>(64 * i + std::bit_width(n[i]));
    return 0;
}

// acc[0, len + 1) += v x[0, len), the carry out of acc[len] dropped (the caller's bound says there
// is none).
inline void add_product(u64* acc, u64 v, const u64* x, std::size_t len) {
    u64 carry = 0;
    for (std::size_t j = 0; j < len; ++j) {
        const u128 t = u128{v} * x[j] + acc[j] + carry;
        acc[j] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    acc[len] += carry;
}

// Calls f(std::integral_constant<unsigned, L>{}) for the runtime limbs L in 2..max_limbs: the
// loops over limbs unrolled and the values in registers.
template <class F>
decltype(auto) with_limbs(unsigned limbs, F&& f) {
    switch (limbs) {
        case 2:
            return f(std::integral_constant<unsigned, 2>{});
        case 3:
            return f(std::integral_constant<unsigned, 3>{});
        case 4:
            return f(std::integral_constant<unsigned, 4>{});
        default:
            return f(std::integral_constant<unsigned, 5>{});
    }
}
static_assert(max_limbs == 5, "with_limbs covers 2..max_limbs");

// A modulus n >= 2^64 of L = 2..max_limbs limbs, with the constants of its reduction.
class Modulus {
  public:
    explicit Modulus(std::span<const u64> n) : limbs_(static_cast<unsigned>(n.size())) {
        std::copy(n.begin(), n.end(), n_.begin());
        const unsigned bits = bit_length(n);
        shift_ = bits - 64;
        top_ = window(n_.data(), shift_, 0);
        reciprocal_ = static_cast<u64>((u128{1} << 127) / (u128{top_} + 1));
        neg_inverse_ = u64{0} - modular::inverse_mod_2_64(n_[0]);
    }

    bool odd() const { return (n_[0] & 1) != 0; }

    unsigned limbs() const { return limbs_; }
    const u64* data() const { return n_.data(); }

    // out[0, L) = s mod n, for s below 2^56 n in s[0, L + 1) (the limbs above zero).
    void reduce(const Wide& s, u64* out) const {
        with_limbs(limbs_, [&](auto L) { reduce<L>(s.data(), out); });
    }

    // The same with L = limbs() known here; s[L + 1] must be readable and zero.
    template <unsigned L>
    [[gnu::always_inline]] void reduce(const u64* s, u64* out) const {
        // s >> shift_ is below 2^120: its low 128 bits are all of it.
        const u128 top = (u128{window(s, shift_, 64)} << 64) | window(s, shift_, 0);
        const u64 q = static_cast<u64>((u128{static_cast<u64>(top >> 63)} * reciprocal_) >> 64);
        // t = s - q n, below 4n: L + 1 limbs.
        std::array<u64, L + 1> t;
        u64 carry = 0, borrow = 0;
        for (unsigned j = 0; j < L; ++j) {
            const u128 qn = u128{q} * n_[j] + carry;
            carry = static_cast<u64>(qn >> 64);
            const u128 d = u128{s[j]} - static_cast<u64>(qn) - borrow;
            t[j] = static_cast<u64>(d);
            borrow = static_cast<u64>(d >> 64) & 1;
        }
        t[L] = s[L] - carry - borrow;
        for (int round = 0; round < 2; ++round) subtract_if_not_below<L>(t);
        subtract_if_not_below<L>(t, out);
    }

    // out[0, L) = s 2^-64 mod n for odd n and s below 2^56 n in s[0, L + 1).
    template <unsigned L>
    [[gnu::always_inline]] void montgomery(const u64* s, u64* out) const {
        const u64 m = s[0] * neg_inverse_;
        // (s + m n) / 2^64: the low limb of the sum is zero by the choice of m.
        std::array<u64, L + 1> t;
        u64 carry = static_cast<u64>((u128{m} * n_[0] + s[0]) >> 64);
        for (unsigned j = 1; j < L; ++j) {
            const u128 v = u128{m} * n_[j] + s[j] + carry;
            t[j - 1] = static_cast<u64>(v);
            carry = static_cast<u64>(v >> 64);
        }
        const u128 top = u128{s[L]} + carry;
        t[L - 1] = static_cast<u64>(top);
        t[L] = static_cast<u64>(top >> 64);
        subtract_if_not_below<L>(t, out);
    }

    // out = c w mod n for c <= n (L limbs) and w < 2^55.
    void multiply_small(const u64* c, u64 w, u64* out) const {
        Wide s{};
        add_product(s.data(), w, c, limbs_);
        reduce(s, out);
    }

  private:
    // t -= n when t >= n, over L + 1 limbs, by mask; with `out`, the result's L limbs go there
    // instead, each stored as it is chosen: a copy of the limbs from t would read them as one
    // wide load after their narrow stores, which the store buffer cannot forward (a stall of a
    // dozen cycles per coefficient in the wide lifts).
    template <unsigned L>
    [[gnu::always_inline]] void subtract_if_not_below(std::array<u64, L + 1>& t,
                                                      u64* out = nullptr) const {
        // The borrows as the flags of word subtractions: a 128-bit difference per limb went
        // through the stack in GCC's code.
        std::array<u64, L + 1> d;
        u64 b = 0;
        for (unsigned j = 0; j <= L; ++j) {
            u64 x;
            const bool under = __builtin_sub_overflow(t[j], j < L ? n_[j] : 0, &x);
            const bool under_borrow = __builtin_sub_overflow(x, b, &d[j]);
            b = static_cast<u64>(under || under_borrow);
        }
        const u64 keep = u64{0} - b;  // all ones when t < n
        if (out != nullptr) {
            for (unsigned j = 0; j < L; ++j) out[j] = (t[j] & keep) | (d[j] & ~keep);
            return;
        }
        for (unsigned j = 0; j <= L; ++j) t[j] = (t[j] & keep) | (d[j] & ~keep);
    }

    // 64 bits of x from bit `shift` + `at` on.
    static u64 window(const u64* x, unsigned shift, unsigned at) {
        const unsigned bit = shift + at, i = bit / 64, s = bit % 64;
        const u64 lo = x[i] >> s;
        // (x << 1) << (63 - s): no shift by 64 when s = 0, and no branch.
        return lo | ((x[i + 1] << 1) << (63 - s));
    }

    unsigned limbs_;
    Wide n_{};             // n, zero above its limbs
    unsigned shift_ = 0;   // bits of n below its top 64
    u64 top_ = 0;          // the top 64 bits of n: n >> shift_
    u64 reciprocal_ = 0;   // floor(2^127 / (top_ + 1)), below 2^64 as top_ >= 2^63
    u64 neg_inverse_ = 0;  // -n^-1 mod 2^64, for odd n
};

}  // namespace limbs
