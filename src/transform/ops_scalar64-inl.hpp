// Ops of the scalar 64-bit kernel: one 52-bit residue in a 64-bit word, for the 50-bit primes on
// CPUs without vector products wide enough for them (baseline x86-64, aarch64, any other).
//
// The products are those of the IFMA kernel (ops_ifma-inl.hpp), taken from the full 64 x 64 ->
// 128-bit product that every 64-bit CPU has in one or two instructions (mul; mul and umulh): a
// Shoup product x w mod p in [0, 2p) is hi52(x wq) as the quotient estimate q and x w - q p, whose
// value lies below 2p < 2^52 and so equals its wrapped 64-bit difference; the leaves' products are
// Montgomery products with R = 2^52. Per butterfly that is three products where the portable
// kernel's 30-bit primes need the same three per prime on emulated lanes, and two primes cover what
// takes three of 30 bits.
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {
struct Ops {
    using vec = u64;
    using word = u64;
    static constexpr std::size_t lanes = 1;
    static constexpr u64 mask52 = (u64{1} << 52) - 1;

    static vec load(const u64* p) { return *p; }
    static void store(u64* p, vec v) { *p = v; }
    static vec set1(u64 x) { return x; }
    static vec shoup_modulus(u64 p) { return p; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec min(vec a, vec b) { return std::min(a, b); }

    // x w mod p in [0, 2p) for x < 2^52, w < p < 2^51, wq = floor(w 2^52 / p). The quotient
    // floor(x wq / 2^52) is the high word of x (wq 2^12), which spares a double-word shift (on
    // Intel's cores it would take the multiplier's port); the shift is the root's, so the passes
    // take it once per root, out of their loops, where shifting x took it once per butterfly
    // (3-7 % of a transform on a Zen 3). Unsigned: the products wrap by design.
    static vec shoup(vec x, vec w, vec wq, vec p) {
        const auto q = static_cast<u64>((u128{x} * (wq << 12)) >> 64);
        return x * w - q * p;
    }
    // Montgomery product x y 2^-52 mod p in (0, 2p) for x, y < 2p: x y < 4p^2 < 2^102.
    static vec mul(vec x, vec y, vec pinv, vec p) {
        const u128 s = u128{x} * y;
        const u64 m = (static_cast<u64>(s) * pinv) & mask52;
        return static_cast<u64>(s >> 52) + p - static_cast<u64>((u128{m} * p) >> 52);
    }
    static vec load_rep(const u64* p, std::size_t) { return *p; }
    static vec turn(vec, vec b) { return b; }
    static void rotate(vec&, vec&) {}
    static void unrotate(vec&, vec&) {}

    // The 50-bit family's fill and lift (kernel50-inl.hpp): partial "vectors" of one lane.
    static vec load_first(const u64* a, std::size_t count) { return count != 0 ? *a : 0; }
    static vec load_first(const u32* a, std::size_t count) { return count != 0 ? *a : 0; }
    static void store_first(u64* out, std::size_t count, vec v) {
        if (count != 0) *out = v;
    }
    static void store_first(u32* out, std::size_t count, vec v) {
        if (count != 0) *out = static_cast<u32>(v);
    }
    // The wide lift's moves between lanes, on one lane: the value before is `prev` itself.
    static vec shift_in(vec prev, vec) { return prev; }
    static vec broadcast_lane(vec v, std::size_t) { return v; }
    // The split of 64-bit operands (Split52): a shift, the low 52 bits, and a + lo52(b c) as IFMA's
    // vpmadd52luq takes it (the low 52 bits of b and c, the low 52 bits of their product).
    static vec shift_right(vec v, unsigned s) { return v >> s; }
    static vec low52(vec v) { return v & mask52; }
    static vec madd52lo(vec a, vec b, vec c) { return a + ((b & mask52) * (c & mask52) & mask52); }
};
static_assert(transform::Ops<Ops>);
}  // namespace
// NOLINTEND(misc-definitions-in-headers)
