// Ops of the AVX2 kernel: eight 32-bit lanes. Included between the kernel's target push and pop.
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {
struct Ops {
    using vec = __m256i;
    using word = u32;
    static constexpr std::size_t lanes = 8;
    // Radix 8 over memory spills most of its seven roots and their quotients from the 16
    // registers: radix 4 measured 1-6 % faster at 2^18-2^22 points on AMD's Zen 3.
    static constexpr bool memory_radix8 = false;
    [[gnu::always_inline]] static vec load(const u32* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    [[gnu::always_inline]] static void store(u32* p, vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    [[gnu::always_inline]] static vec set1(u32 x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    [[gnu::always_inline]] static vec shoup_modulus(u32 p) { return set1(p); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return _mm256_min_epu32(a, b); }
    // The high halves of the 64-bit lanes of even in the even 32-bit lanes, odd's in the odd ones.
    [[gnu::always_inline]] static vec merge_high(vec even, vec odd) {
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    }
    // wq is the same in both halves of each 64-bit lane (LeafPairs, ops.hpp): the odd lanes'
    // products read it as it is, one shift and a register fewer.
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec p) {
        const vec q =
            merge_high(_mm256_mul_epu32(x, wq), _mm256_mul_epu32(_mm256_srli_epi64(x, 32), wq));
        return _mm256_sub_epi32(_mm256_mullo_epi32(x, w), _mm256_mullo_epi32(q, p));
    }
    [[gnu::always_inline]] static vec turn(vec a, vec b) {
        const vec t = _mm256_permutevar8x32_epi32(a, _mm256_set_epi32(1, 2, 3, 4, 5, 6, 7, 0));
        return _mm256_blend_epi32(t, b, 0x01);
    }
    // (a, b) -> (the even lanes of a then of b, the odd lanes of a then of b): the fill's split
    // of 64-bit words into their halves.
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const __m256 l = _mm256_castsi256_ps(a), h = _mm256_castsi256_ps(b);
        a = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(l, h, 0x88)), 0xD8);
        b = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(l, h, 0xDD)), 0xD8);
    }
    [[gnu::always_inline]] static void halves(vec& a, vec& b) {
        const vec lo = _mm256_permute2x128_si256(a, b, 0x20);
        b = _mm256_permute2x128_si256(a, b, 0x31);
        a = lo;
    }
    // (LeafPairs) Lane bit 2 is the 128-bit half, which halves() trades across the halves, the one
    // permute of the leaves; lane bit 1 is the 64-bit half of each 128-bit one, traded in place.
    [[gnu::always_inline]] static void exchange(vec& a, vec& b, std::size_t bit) {
        if (bit == 2) return halves(a, b);
        const vec lo = _mm256_unpacklo_epi64(a, b);
        b = _mm256_unpackhi_epi64(a, b);
        a = lo;
    }
    // count consecutive values, each spread over lanes / count lanes: from a broadcast load, each
    // 128-bit half picking its own by an in-lane shuffle.
    [[gnu::always_inline]] static vec load_spread(const u32* p, std::size_t count) {
        if (count == 8) return load(p);
        if (count == 1) return set1(*p);
        const vec v =
            count == 4
                ? _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))
                : _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        const vec pick = count == 4 ? _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)
                                    : _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
        return _mm256_castps_si256(_mm256_permutevar_ps(_mm256_castsi256_ps(v), pick));
    }
    // 64-bit lane arithmetic (Lanes64): the lift of 64-bit moduli and the squares at the leaves.
    [[gnu::always_inline]] static vec mul_even(vec a, vec b) { return _mm256_mul_epu32(a, b); }
    [[gnu::always_inline]] static vec add64(vec a, vec b) { return _mm256_add_epi64(a, b); }
    [[gnu::always_inline]] static vec sub64(vec a, vec b) { return _mm256_sub_epi64(a, b); }
    [[gnu::always_inline]] static vec set1_64(u64 x) {
        return _mm256_set1_epi64x(static_cast<long long>(x));
    }
    [[gnu::always_inline]] static vec shr32(vec a) { return _mm256_srli_epi64(a, 32); }
    [[gnu::always_inline]] static vec shl32(vec a) { return _mm256_slli_epi64(a, 32); }
    [[gnu::always_inline]] static vec low32(vec a) {
        return _mm256_blend_epi32(a, _mm256_setzero_si256(), 0xAA);
    }
    // t - n where t >= n: the unsigned comparison as a signed one with both signs flipped.
    [[gnu::always_inline]] static vec reduce64(vec t, vec n) {
        const vec sign = set1_64(u64{1} << 63);
        const vec below = _mm256_cmpgt_epi64(_mm256_xor_si256(n, sign), _mm256_xor_si256(t, sign));
        return _mm256_blendv_epi8(_mm256_sub_epi64(t, n), t, below);
    }
    [[gnu::always_inline]] static void store64(u64* out, vec even, vec odd) {
        const vec l = _mm256_unpacklo_epi64(even, odd), h = _mm256_unpackhi_epi64(even, odd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(l, h, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4),
                            _mm256_permute2x128_si256(l, h, 0x31));
    }
};
static_assert(transform::Ops<Ops> && transform::Lanes64<Ops> && transform::LeafPairs<Ops>);
}  // namespace
// NOLINTEND(misc-definitions-in-headers)
