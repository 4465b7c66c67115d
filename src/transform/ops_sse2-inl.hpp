// Ops of the portable kernel on x86-64: four 32-bit lanes in SSE2, which every x86-64 CPU has.
// Included inside the kernel's namespace, after <emmintrin.h>.
//
// SSE2 has neither a 32-bit lane product nor an unsigned minimum, which the generic vectors
// (ops_portable-inl.hpp) leave the compiler to build lane by lane. Here every product is pmuludq
// on the even lanes and on the odd ones shifted down, and a Shoup or Montgomery product is
// finished in those 64-bit halves before the two are merged once: only its low (Shoup) or high
// (Montgomery) words are wanted, and the differences of products are right in them. The lazy
// reductions (x below 2c, c at most 2^31) subtract c and add it back by the sign of the result,
// four instructions where the unsigned minimum takes seven.
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {
struct Sse2Ops {
    using vec = __m128i;
    using word = u32;
    static constexpr std::size_t lanes = 4;
    [[gnu::always_inline]] static vec load(const u32* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    [[gnu::always_inline]] static void store(u32* p, vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    [[gnu::always_inline]] static vec set1(u32 x) { return _mm_set1_epi32(static_cast<int>(x)); }
    [[gnu::always_inline]] static vec shoup_modulus(u32 p) { return set1(p); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm_add_epi32(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm_sub_epi32(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) {
        const vec bias = set1(0x80000000U);
        const vec greater = _mm_cmpgt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
        return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
    }
    // x - c where that is not negative, else x, for x < 2c <= 2^32: x - c lies in [-c, c).
    [[gnu::always_inline]] static vec reduce(vec x, vec c) {
        const vec t = _mm_sub_epi32(x, c);
        return _mm_add_epi32(t, _mm_and_si128(c, _mm_srai_epi32(t, 31)));
    }
    // The odd lanes moved down to the even ones, where pmuludq reads.
    [[gnu::always_inline]] static vec odd(vec a) { return _mm_srli_epi64(a, 32); }
    // (low words of the even 64-bit halves, low words of the odd ones) -> lanes in order.
    [[gnu::always_inline]] static vec merge_low(vec even, vec odd_lanes) {
        const vec low = _mm_set1_epi64x(0xFFFFFFFF);
        return _mm_or_si128(_mm_and_si128(even, low), _mm_slli_epi64(odd_lanes, 32));
    }
    // x w - q p mod 2^32, q = the high word of x wq: in [0, 2p) for x < 4p.
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec p) {
        const vec x1 = odd(x), w1 = odd(w);
        const vec q0 = _mm_srli_epi64(_mm_mul_epu32(x, wq), 32);
        const vec q1 = _mm_srli_epi64(_mm_mul_epu32(x1, odd(wq)), 32);
        const vec r0 = _mm_sub_epi32(_mm_mul_epu32(x, w), _mm_mul_epu32(q0, p));
        const vec r1 = _mm_sub_epi32(_mm_mul_epu32(x1, w1), _mm_mul_epu32(q1, p));
        return merge_low(r0, r1);
    }
    // The high word of x y - m p, m = (x y) pinv mod 2^32, whose low word is zero; plus p.
    [[gnu::always_inline]] static vec mul(vec x, vec y, vec pinv, vec p) {
        const vec t0 = _mm_mul_epu32(x, y), t1 = _mm_mul_epu32(odd(x), odd(y));
        const vec u0 = _mm_sub_epi32(t0, _mm_mul_epu32(_mm_mul_epu32(t0, pinv), p));
        const vec u1 = _mm_sub_epi32(t1, _mm_mul_epu32(_mm_mul_epu32(t1, pinv), p));
        const vec high = _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ULL));
        return _mm_add_epi32(_mm_or_si128(_mm_srli_epi64(u0, 32), _mm_and_si128(u1, high)), p);
    }
    [[gnu::always_inline]] static vec load_rep(const u32* p, std::size_t count) {
        if (count == lanes) return load(p);
        if (count == 2) {
            const vec v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            return _mm_unpacklo_epi64(v, v);
        }
        return set1(*p);
    }
    [[gnu::always_inline]] static vec turn(vec a, vec b) {
        const __m128 t = _mm_castsi128_ps(_mm_shuffle_epi32(a, _MM_SHUFFLE(1, 2, 3, 0)));
        return _mm_castps_si128(_mm_move_ss(t, _mm_castsi128_ps(b)));
    }
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec lo = _mm_unpacklo_epi32(a, b);
        b = _mm_unpackhi_epi32(a, b);
        a = lo;
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        const vec even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
        b = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
        a = even;
    }
    [[gnu::always_inline]] static void halves(vec& a, vec& b) {
        const vec lo = _mm_unpacklo_epi64(a, b);
        b = _mm_unpackhi_epi64(a, b);
        a = lo;
    }
    // 64-bit lane arithmetic (Lanes64): the lift of odd n and the squares at the leaves.
    [[gnu::always_inline]] static vec mul_even(vec a, vec b) { return _mm_mul_epu32(a, b); }
    [[gnu::always_inline]] static vec add64(vec a, vec b) { return _mm_add_epi64(a, b); }
    [[gnu::always_inline]] static vec sub64(vec a, vec b) { return _mm_sub_epi64(a, b); }
    [[gnu::always_inline]] static vec set1_64(u64 x) {
        return _mm_set1_epi64x(static_cast<long long>(x));
    }
    [[gnu::always_inline]] static vec shr32(vec a) { return _mm_srli_epi64(a, 32); }
    [[gnu::always_inline]] static vec shl32(vec a) { return _mm_slli_epi64(a, 32); }
    [[gnu::always_inline]] static vec low32(vec a) { return _mm_and_si128(a, set1_64(0xFFFFFFFF)); }
    [[gnu::always_inline]] static vec merge_high(vec even, vec odd_lanes) {
        return _mm_or_si128(_mm_srli_epi64(even, 32),
                            _mm_and_si128(odd_lanes, set1_64(0xFFFFFFFF00000000)));
    }
    // t - n where t >= n. SSE2 compares no 64-bit lanes: the borrow out of t - n is the top bit
    // of (~t & n) | (~(t ^ n) & (t - n)).
    [[gnu::always_inline]] static vec reduce64(vec t, vec n) {
        const vec d = _mm_sub_epi64(t, n);
        const vec borrow =
            _mm_or_si128(_mm_andnot_si128(t, n), _mm_andnot_si128(_mm_xor_si128(t, n), d));
        const vec below = _mm_sub_epi64(_mm_setzero_si128(), _mm_srli_epi64(borrow, 63));
        return _mm_or_si128(_mm_and_si128(below, t), _mm_andnot_si128(below, d));
    }
    [[gnu::always_inline]] static void store64(u64* out, vec even, vec odd_lanes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(even, odd_lanes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi64(even, odd_lanes));
    }
};
static_assert(transform::Ops<Sse2Ops> && transform::Lanes64<Sse2Ops>);
}  // namespace
// NOLINTEND(misc-definitions-in-headers)
