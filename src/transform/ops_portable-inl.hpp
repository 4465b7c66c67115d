// Ops of the portable kernel, in two widths: ScalarOps, one 32-bit lane in plain C++, and
// VectorOps, four 32-bit lanes in GCC/Clang generic vectors (128 bits), which the compiler maps to
// SSE2 on baseline x86-64 and to NEON on aarch64 with no intrinsics or target options, so the
// file still builds for any CPU (where neither exists the vectors are lowered to scalar code).
//
// Neither instruction set has a 32 x 32 -> 64-bit product on all lanes at once, but both multiply
// pairs of lanes widening (pmuludq; umull and umull2): the high halves of the lane products are
// written as a loop over the lanes, whose pattern of widened product and shift both compilers
// vectorise into those instructions. Low halves are plain vector products (SSE2 builds them from
// pmuludq too).
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {

struct ScalarOps {
    using vec = u32;
    using word = u32;
    static constexpr std::size_t lanes = 1;
    static vec load(const u32* p) { return *p; }
    static void store(u32* p, vec v) { *p = v; }
    static vec set1(u32 x) { return x; }
    static vec shoup_modulus(u32 p) { return set1(p); }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec min(vec a, vec b) { return std::min(a, b); }
    static vec shoup(vec x, vec w, vec wq, vec p) {
        const auto q = static_cast<u32>((u64{x} * wq) >> 32);
        return x * w - q * p;
    }
    static vec mul(vec x, vec y, vec pinv, vec p) {
        const u32 m = x * y * pinv;
        return static_cast<u32>((u64{x} * y) >> 32) - static_cast<u32>((u64{m} * p) >> 32) + p;
    }
    static vec load_rep(const u32* p, std::size_t) { return *p; }
    static vec turn(vec, vec b) { return b; }
    static void rotate(vec&, vec&) {}
    static void unrotate(vec&, vec&) {}
};

struct VectorOps {
    using vec = u32 __attribute__((vector_size(16)));
    using word = u32;
    using half = u32 __attribute__((vector_size(8)));
    static constexpr std::size_t lanes = 4;

    // memcpy: the buffers are only 4-byte aligned, and it keeps the loads free of aliasing rules.
    [[gnu::always_inline]] static vec load(const u32* p) {
        vec v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(u32* p, vec v) { std::memcpy(p, &v, sizeof v); }
    [[gnu::always_inline]] static vec set1(u32 x) { return vec{x, x, x, x}; }
    [[gnu::always_inline]] static vec shoup_modulus(u32 p) { return set1(p); }
    [[gnu::always_inline]] static vec add(vec a, vec b) { return a + b; }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return a - b; }
    [[gnu::always_inline]] static vec min(vec a, vec b) { return a < b ? a : b; }
    [[gnu::always_inline]] static vec hi_product(vec a, vec b) {
        vec h;
        for (std::size_t l = 0; l < lanes; ++l) h[l] = static_cast<u32>((u64{a[l]} * b[l]) >> 32);
        return h;
    }
    [[gnu::always_inline]] static vec shoup(vec x, vec w, vec wq, vec p) {
        return x * w - hi_product(x, wq) * p;
    }
    // m = x (y pinv): products by the same y share y pinv.
    [[gnu::always_inline]] static vec mul(vec x, vec y, vec pinv, vec p) {
        const vec m = x * (y * pinv);
        return hi_product(x, y) - hi_product(m, p) + p;
    }
    // count consecutive values repeated across the lanes.
    [[gnu::always_inline]] static vec load_rep(const u32* p, std::size_t count) {
        if (count == lanes) return load(p);
        half h;
        std::memcpy(&h, p, sizeof h);
        return __builtin_shufflevector(h, h, 0, 1, 0, 1);
    }
    [[gnu::always_inline]] static vec turn(vec a, vec b) {
        return __builtin_shufflevector(a, b, 4, 3, 2, 1);
    }
    // (a, b) -> (values whose lane index has top bit 0, those with top bit 1), that bit moving to
    // the register choice and the register choice to the lowest lane bit.
    [[gnu::always_inline]] static void rotate(vec& a, vec& b) {
        const vec lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        b = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        a = lo;
    }
    [[gnu::always_inline]] static void unrotate(vec& a, vec& b) {
        const vec even = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        b = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        a = even;
    }
    [[gnu::always_inline]] static void halves(vec& a, vec& b) {
        const vec lo = __builtin_shufflevector(a, b, 0, 1, 4, 5);
        b = __builtin_shufflevector(a, b, 2, 3, 6, 7);
        a = lo;
    }
};

static_assert(transform::Ops<ScalarOps> && transform::Ops<VectorOps>);

}  // namespace
// NOLINTEND(misc-definitions-in-headers)
