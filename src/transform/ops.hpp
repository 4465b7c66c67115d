// The vector interface that the transform levels (levels-inl.hpp) and the fill and lift of each
// prime family are written against: one Ops per instruction set and word size, each a struct of
// static, always-inlined functions on `vec`, `lanes` residues of type `word`. Every Ops header
// checks its structs against this concept where it defines them.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace transform {

// Optional, for the lift of odd moduli in the 30-bit family's lanes (kernel30-inl.hpp) and
// the squares at the leaves (levels-inl.hpp): the vector as 64-bit lanes. mul_even: the products
// of the even 32-bit lanes (the low halves of the 64-bit ones); add64, sub64; set1_64; shr32,
// shl32: shifts by 32 bits; low32: the low 32 bits; merge_high(even, odd): the high 32 bits of
// even's lanes in the even 32-bit lanes, odd's in the odd ones; reduce64(t, n): t - n where
// t >= n, else t; store64(out, even, odd): 2 x 64-bit lanes values, even's lane j to out[2 j],
// odd's to out[2 j + 1].
template <class O>
concept Lanes64 = requires(typename O::vec v, std::uint64_t x, std::uint64_t* out) {
    { O::mul_even(v, v) } -> std::same_as<typename O::vec>;
    { O::add64(v, v) } -> std::same_as<typename O::vec>;
    { O::sub64(v, v) } -> std::same_as<typename O::vec>;
    { O::merge_high(v, v) } -> std::same_as<typename O::vec>;
    { O::set1_64(x) } -> std::same_as<typename O::vec>;
    { O::shr32(v) } -> std::same_as<typename O::vec>;
    { O::shl32(v) } -> std::same_as<typename O::vec>;
    { O::low32(v) } -> std::same_as<typename O::vec>;
    { O::reduce64(v, v) } -> std::same_as<typename O::vec>;
    { O::store64(out, v, v) } -> std::same_as<void>;
};

// Optional, for leaves that keep each pair of a square in one 64-bit lane (levels-inl.hpp): with
// Lanes64, exchange(a, b, bit) trades lane bit `bit` (1 up to the top one) with the register
// choice, a taking the lanes of a and b whose bit is clear, b those whose bit is set, its own
// inverse; load_spread(in, count) loads count (a power of two up to lanes) consecutive values,
// each repeated over lanes / count consecutive lanes. The leaves then spread every root over two
// lanes or more, and every other multiplier of shoup() is broadcast, so with LeafPairs shoup's w
// and wq are always the same in both halves of each 64-bit lane, which the Ops may rely on.
template <class O>
concept LeafPairs = Lanes64<O> &&
    requires(typename O::vec& r, const typename O::word* in, std::size_t n) {
    { O::exchange(r, r, n) } -> std::same_as<void>;
    { O::load_spread(in, n) } -> std::same_as<typename O::vec>;
};

// Optional, where products accumulate (IFMA's): mul()'s parts, mul_factor(y, pinv) = y pinv mod
// R, mul_low(x, f) = x f mod R, add_high(a, x, y) = a + floor(x y / R), with which the leaves'
// squares sum Montgomery products in place (levels-inl.hpp).
template <class O>
concept MulParts = requires(typename O::vec v) {
    O::mul_factor(v, v);
    O::mul_low(v, v);
    O::add_high(v, v, v);
};

template <class O>
concept Ops = requires(typename O::vec v, typename O::vec& r, typename O::word x,
                       typename O::word* out, const typename O::word* in, std::size_t count) {
    requires std::unsigned_integral<typename O::word>;
    { O::lanes } -> std::convertible_to<std::size_t>;
    { O::load(in) } -> std::same_as<typename O::vec>;
    { O::store(out, v) } -> std::same_as<void>;
    { O::set1(x) } -> std::same_as<typename O::vec>;
    // The modulus operand of shoup(): p itself, or what the instruction set's products want.
    { O::shoup_modulus(x) } -> std::same_as<typename O::vec>;
    { O::add(v, v) } -> std::same_as<typename O::vec>;
    { O::sub(v, v) } -> std::same_as<typename O::vec>;
    { O::min(v, v) } -> std::same_as<typename O::vec>;  // unsigned
    // Optional: reduce(x, c) = x - c where that is not negative, else x, for x < 2c <= 2^31 in
    // 32-bit lanes, where it beats min(x, x - c).
    // Optional: memory_radix8 = false where the passes over memory measured faster in radix 4
    // than in radix 8; memory_radix2 = false, cache_radix2 = false where a pass of a single level
    // over memory, or in the caches, measured slower than the splits that avoid it
    // (levels-inl.hpp, Radices).
    // x w mod p in [0, 2p) for x < 4p, given w < p, wq its Shoup quotient, m = shoup_modulus(p).
    { O::shoup(v, v, v, v) } -> std::same_as<typename O::vec>;
    // Montgomery product x y R^-1 mod p in (0, 2p) for x, y < 2p, given pinv = p^-1 mod R: for
    // the leaves' squares, where the Ops have neither Lanes64 nor MulParts.
    requires Lanes64<O> || MulParts<O> || requires {
        { O::mul(v, v, v, v) } -> std::same_as<typename O::vec>;
    };
    // turn(a, b): lane 0 of b, then the lanes of a from the top down to lane 1.
    { O::turn(v, v) } -> std::same_as<typename O::vec>;
    // (a, b) -> (values whose lane index has top bit 0, those with top bit 1), that bit moving to
    // the register choice and the register choice to the lowest lane bit; unrotate undoes it
    // (also the 30-bit fill's split of 64-bit words into their halves).
    { O::unrotate(r, r) } -> std::same_as<void>;
    // The leaves' shuffles: LeafPairs, or rotate and load_rep(in, count), count (a power of two
    // up to lanes) consecutive values repeated across the lanes.
    requires LeafPairs<O> || requires {
        { O::rotate(r, r) } -> std::same_as<void>;
        { O::load_rep(in, count) } -> std::same_as<typename O::vec>;
    };
    // With more than one lane: (a, b) -> (lower halves of a and b, upper halves of a and b), its
    // own inverse.
    requires O::lanes == 1 || requires {
        O::halves(r, r);
    };
};

}  // namespace transform
