// Ops of the IFMA kernel: eight 52-bit residues in the 64-bit lanes of AVX-512, multiplied by
// the IFMA instructions (vpmadd52luq / vpmadd52huq: the low and high 52 bits of a 52 x 52-bit
// product, added to a 64-bit lane). Included between the kernel's target push and pop.
//
// Products by roots and constants are Shoup products in 52 bits: for x < 2^52 and w < p with
// wq = floor(w 2^52 / p), q = hi52(x wq) is the quotient of x w / p or one less, so x w - q p lies
// in [0, 2p) and equals its own low 52 bits: lo52(x w) + lo52(q (2^52 - p)), masked to 52 bits.
// That is three IFMA instructions and one AND. The leaves' products are Montgomery products with
// R = 2^52: for x, y < 2p, x y = hi 2^52 + lo, hi comes from one IFMA, m = lo p^-1 mod 2^52 =
// x (y p^-1) mod 2^52 from two more, and x y R^-1 = hi - hi52(m p) + p lies in (0, 2p) because
// hi < p (x y < 4p^2 < p 2^52).
//
// Besides the transform's interface, the fill and lift of the 50-bit family (kernel50-inl.hpp)
// take partial vectors of either operand width and the 32-bit halves of 64-bit values from here.
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {
struct Ops {
    using vec = __m512i;
    using word = u64;
    static constexpr std::size_t lanes = 8;
    // The seven levels of an L1 block (2^10 down to 2 lanes) as 4 + 4 + 8 rather than
    // 4 + 4 + 4 + 2: squares of 2^12-2^15 points measured 5-12 % faster on an Intel Xeon.
    static constexpr bool cache_radix2 = false;
    // And no lone radix-2 pass over memory after the radix-8 ones: with the L2 tier taking that
    // level, squares of 2^16 points measured 11 % faster on an Intel Xeon, of 2^19 2-6 %, of 2^22
    // 0-6 %, at the r of 2^64 - 59 8-9 %; and with the first level over memory run on the
    // whole buffer, its zeros from the loader, not mirrored, the transforms of 2^17-2^22 points
    // 2-8 % faster there.
    static constexpr bool memory_radix2 = false;
    static constexpr u64 mask52 = (u64{1} << 52) - 1;
    static constexpr u64 two52_bits = 0x4330000000000000;  // 2^52 as a double
    static constexpr u64 round_bits = 0x4338000000000000;  // 1.5 2^52 as a double

    [[gnu::always_inline]] static vec set1(u64 x) {
        return _mm512_set1_epi64(static_cast<long long>(x));
    }
    [[gnu::always_inline]] static vec load(const u64* p) { return _mm512_loadu_si512(p); }
    [[gnu::always_inline]] static void store(u64* p, vec v) { _mm512_storeu_si512(p, v); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_epi64(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm512_sub_epi64(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return _mm512_min_epu64(a, b); }
    // The Shoup products take 2^52 - p in place of p (see shoup).
    [[gnu::always_inline]] static vec shoup_modulus(u64 p) { return set1((u64{1} << 52) - p); }

    // x w mod m in [0, 2m) for x < 2^52, given w < m < 2^51, wq = floor(w 2^52 / m), negm =
    // 2^52 - m.
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec negm) {
        const vec zero = _mm512_setzero_si512();
        const vec q = _mm512_madd52hi_epu64(zero, x, wq);
        const vec t = _mm512_madd52lo_epu64(zero, x, w);
        return _mm512_and_si512(_mm512_madd52lo_epu64(t, q, negm), set1(mask52));
    }

    // The parts of the Montgomery product x y 2^-52 mod p = hi52(x y) + p - hi52(m p) for
    // m = lo52(x f), f = lo52(y pinv), with which the leaves sum such products (MulParts): f, m,
    // and a + hi52(x y).
    [[gnu::always_inline]] static vec mul_factor(vec y, vec pinv) {
        return _mm512_madd52lo_epu64(_mm512_setzero_si512(), y, pinv);
    }
    [[gnu::always_inline]] static vec mul_low(vec x, vec f) {
        return _mm512_madd52lo_epu64(_mm512_setzero_si512(), x, f);
    }
    [[gnu::always_inline]] static vec add_high(vec a, vec x, vec y) {
        return _mm512_madd52hi_epu64(a, x, y);
    }

    // count consecutive 64-bit values repeated across the lanes.
    [[gnu::always_inline]] static vec load_rep(const u64* p, std::size_t count) {
        if (count == 8) return load(p);
        if (count == 4)
            return _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }

    [[gnu::always_inline]] static vec turn(vec a, vec b) {
        return _mm512_permutex2var_epi64(a, _mm512_set_epi64(1, 2, 3, 4, 5, 6, 7, 8), b);
    }
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec lo = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
        const vec hi = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
        const vec l = _mm512_permutex2var_epi64(a, lo, b);
        b = _mm512_permutex2var_epi64(a, hi, b);
        a = l;
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const vec ev = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
        const vec od = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
        const vec l = _mm512_permutex2var_epi64(a, ev, b);
        b = _mm512_permutex2var_epi64(a, od, b);
        a = l;
    }
    // The 256-bit halves: a's and b's lower ones, then a's and b's upper ones.
    [[gnu::always_inline]] static void halves(vec& a, vec& b) {
        const vec lo = _mm512_shuffle_i64x2(a, b, 0x44);
        b = _mm512_shuffle_i64x2(a, b, 0xEE);
        a = lo;
    }

    // Lane mask of the first `count` (at most 8) lanes.
    [[gnu::always_inline]] static __mmask8 first_lanes(std::size_t count) {
        return static_cast<__mmask8>(count >= lanes ? 0xFF : (1u << count) - 1);
    }
    // Up to 8 values (zero beyond `count`) as 64-bit lanes. Whole vectors go without a lane mask
    // here and in store_first: masked loads and stores cost several times plain ones on AMD's
    // cores, the masked narrowing store of 32-bit outputs most (squares of 2^20 points and more
    // with 32-bit words measured 9-14 % faster without it).
    [[gnu::always_inline]] static vec load_first(const u64* a, std::size_t count) {
        if (count >= lanes) return load(a);
        return _mm512_maskz_loadu_epi64(first_lanes(count), a);
    }
    [[gnu::always_inline]] static vec load_first(const u32* a, std::size_t count) {
        if (count >= lanes)
            return _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)));
        const auto m = static_cast<__mmask16>((1u << count) - 1);
        return _mm512_cvtepu32_epi64(_mm512_castsi512_si256(_mm512_maskz_loadu_epi32(m, a)));
    }
    // Stores the first `count` lanes (at most 8).
    [[gnu::always_inline]] static void store_first(u64* out, std::size_t count, vec v) {
        if (count >= lanes)
            store(out, v);
        else
            _mm512_mask_storeu_epi64(out, first_lanes(count), v);
    }
    [[gnu::always_inline]] static void store_first(u32* out, std::size_t count, vec v) {
        if (count >= lanes)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(v));
        else
            _mm512_mask_cvtepi64_storeu_epi32(out, first_lanes(count), v);
    }
    // The wide lift in 52-bit digits (kernel50-inl.hpp): a + lo52(b c) and a + hi52(b c) for b, c
    // below 2^52, shifts, the low 52 bits, a mask of the negative lanes, lanes shifted up by one
    // with the top lane of `prev` in lane 0, one lane broadcast.
    [[gnu::always_inline]] static vec madd52lo(vec a, vec b, vec c) {
        return _mm512_madd52lo_epu64(a, b, c);
    }
    [[gnu::always_inline]] static vec madd52hi(vec a, vec b, vec c) {
        return _mm512_madd52hi_epu64(a, b, c);
    }
    [[gnu::always_inline]] static vec shift_left(vec v, unsigned s) {
        return _mm512_sllv_epi64(v, set1(s));
    }
    [[gnu::always_inline]] static vec shift_right(vec v, unsigned s) {
        return _mm512_srlv_epi64(v, set1(s));
    }
    [[gnu::always_inline]] static vec low52(vec v) { return _mm512_and_si512(v, set1(mask52)); }
    [[gnu::always_inline]] static vec bit_or(vec a, vec b) { return _mm512_or_si512(a, b); }
    // The lanes of `a` whose `sign` is negative, of b elsewhere.
    [[gnu::always_inline]] static vec select_negative(vec sign, vec a, vec b) {
        return _mm512_mask_blend_epi64(_mm512_cmplt_epi64_mask(sign, _mm512_setzero_si512()), b, a);
    }
    [[gnu::always_inline]] static vec shift_in(vec prev, vec v) {
        return _mm512_alignr_epi64(v, prev, 7);
    }
    [[gnu::always_inline]] static vec broadcast_lane(vec v, std::size_t lane) {
        return _mm512_permutexvar_epi64(set1(lane), v);
    }
    // The explicit Chinese remainder theorem's quotient (kernel50-inl.hpp) in double lanes: values
    // below 2^52 converted exactly (by the exponent of 2^52 put above them), a multiply-add, and
    // the nearest integer of values in [-1/2, 2^51) (by rounding at 1.5 2^52, whose unit is 1).
    using dvec = __m512d;
    [[gnu::always_inline]] static dvec set1_double(double x) { return _mm512_set1_pd(x); }
    [[gnu::always_inline]] static dvec to_double(vec v) {
        return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(v, set1(two52_bits))),
                             _mm512_set1_pd(0x1p52));
    }
    [[gnu::always_inline]] static dvec fmadd(dvec a, dvec b, dvec c) {
        return _mm512_fmadd_pd(a, b, c);
    }
    [[gnu::always_inline]] static vec nearest(dvec x) {
        return _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(x, _mm512_set1_pd(0x1.8p52))),
                                set1(round_bits));
    }
    [[gnu::always_inline]] static vec keep_first(vec v, std::size_t count) {
        return _mm512_maskz_mov_epi64(first_lanes(count), v);
    }
    // The first `count` lanes' values of L limbs each (v[j]: limb j) to out, value after value.
    template <unsigned L>
    [[gnu::always_inline]] static void store_limbs(u64* out, const vec* v, std::size_t count) {
        if constexpr (L == 1) {
            store_first(out, count, v[0]);
        } else if constexpr (L == 2) {
            const vec lo = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
            const vec hi = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
            const std::size_t words = 2 * std::min(count, lanes);
            store_first(out, words, _mm512_permutex2var_epi64(v[0], lo, v[1]));
            store_first(out + lanes, words - std::min(words, lanes),
                        _mm512_permutex2var_epi64(v[0], hi, v[1]));
        } else {
            constexpr long long l = L;
            const vec at = _mm512_set_epi64(7 * l, 6 * l, 5 * l, 4 * l, 3 * l, 2 * l, l, 0);
            for (unsigned j = 0; j < L; ++j)
                _mm512_mask_i64scatter_epi64(out + j, first_lanes(count), at, v[j], 8);
        }
    }
};
static_assert(transform::Ops<Ops>);
}  // namespace
// NOLINTEND(misc-definitions-in-headers)
