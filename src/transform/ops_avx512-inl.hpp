// Ops of the AVX-512F kernel: sixteen 32-bit lanes. Included between the kernel's target push and
// pop.
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {
struct Ops {
    using vec = __m512i;
    using word = u32;
    static constexpr std::size_t lanes = 16;
    // Radix 8 over memory measured 2-4 % slower here at 2^19-2^21 points: eight values and seven
    // roots with their quotients leave too few of the 32 registers to its products' temporaries.
    static constexpr bool memory_radix8 = false;
    // But a lone radix-2 pass over memory costs more than its share: squares of 2^17-2^19 points
    // whose levels above the L2 blocks left one alone (4 + 2, or a mirrored first level alone)
    // measured 3-14 % faster without it, on an Intel Xeon.
    static constexpr bool memory_radix2 = false;
    [[gnu::always_inline]] static vec load(const u32* p) { return _mm512_loadu_si512(p); }
    [[gnu::always_inline]] static void store(u32* p, vec v) { _mm512_storeu_si512(p, v); }
    [[gnu::always_inline]] static vec set1(u32 x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    [[gnu::always_inline]] static vec shoup_modulus(u32 p) { return set1(p); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm512_sub_epi32(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return _mm512_min_epu32(a, b); }
    // The high halves of the 64-bit lanes of even in the even 32-bit lanes, odd's in the odd ones.
    [[gnu::always_inline]] static vec merge_high(vec even, vec odd) {
        // odd lanes keep odd's high halves, even lanes take even's high halves above them
        return _mm512_mask_shuffle_epi32(odd, 0x5555, even, _MM_PERM_DDBB);
    }
    [[gnu::always_inline]] static vec hi_product(vec a, vec b) {
        return merge_high(_mm512_mul_epu32(a, b),
                          _mm512_mul_epu32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32)));
    }
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec p) {
        const vec q = hi_product(x, wq);
        return _mm512_sub_epi32(_mm512_mullo_epi32(x, w), _mm512_mullo_epi32(q, p));
    }
    [[gnu::always_inline]] static vec load_rep(const u32* p, std::size_t count) {
        if (count == 16) return load(p);
        if (count == 8)
            return _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        if (count == 4)
            return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm512_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::always_inline]] static vec turn(vec a, vec b) {
        return _mm512_permutex2var_epi32(
            a, _mm512_set_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), b);
    }
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec lo = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
        const vec hi =
            _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
        const vec l = _mm512_permutex2var_epi32(a, lo, b);
        b = _mm512_permutex2var_epi32(a, hi, b);
        a = l;
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const vec ev = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const vec od = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
        const vec l = _mm512_permutex2var_epi32(a, ev, b);
        b = _mm512_permutex2var_epi32(a, od, b);
        a = l;
    }
    // The 256-bit halves: a's and b's lower ones, then a's and b's upper ones.
    [[gnu::always_inline]] static void halves(vec& a, vec& b) {
        const vec lo = _mm512_shuffle_i64x2(a, b, 0x44);
        b = _mm512_shuffle_i64x2(a, b, 0xEE);
        a = lo;
    }
    // 64-bit lane arithmetic (Lanes64): the lift of 64-bit moduli and the squares at the leaves.
    [[gnu::always_inline]] static vec mul_even(vec a, vec b) { return _mm512_mul_epu32(a, b); }
    [[gnu::always_inline]] static vec add64(vec a, vec b) { return _mm512_add_epi64(a, b); }
    [[gnu::always_inline]] static vec sub64(vec a, vec b) { return _mm512_sub_epi64(a, b); }
    [[gnu::always_inline]] static vec set1_64(u64 x) {
        return _mm512_set1_epi64(static_cast<long long>(x));
    }
    [[gnu::always_inline]] static vec shr32(vec a) { return _mm512_srli_epi64(a, 32); }
    [[gnu::always_inline]] static vec shl32(vec a) { return _mm512_slli_epi64(a, 32); }
    [[gnu::always_inline]] static vec low32(vec a) { return _mm512_maskz_mov_epi32(0x5555, a); }
    [[gnu::always_inline]] static vec reduce64(vec t, vec n) {
        return _mm512_min_epu64(t, _mm512_sub_epi64(t, n));
    }
    [[gnu::always_inline]] static void store64(u64* out, vec even, vec odd) {
        const vec lo = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
        const vec hi = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi64(even, lo, odd));
        _mm512_storeu_si512(out + 8, _mm512_permutex2var_epi64(even, hi, odd));
    }
};
static_assert(transform::Ops<Ops> && transform::Lanes64<Ops>);
}  // namespace
// NOLINTEND(misc-definitions-in-headers)
