// Ops of the portable kernel: one 32-bit lane, plain C++ (every CPU; what ARM runs).
// NOLINTBEGIN(misc-definitions-in-headers): included once, inside its kernel's namespace
namespace {
struct Ops {
    using vec = u32;
    static constexpr std::size_t lanes = 1;
    static vec load(const u32* p) { return *p; }
    static void store(u32* p, vec v) { *p = v; }
    static vec set1(u32 x) { return x; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec min(vec a, vec b) { return std::min(a, b); }
    static vec shoup(vec x, vec w, vec wq, vec p) { return transform::shoup(x, w, wq, p); }
    static vec square(vec x, vec pinv, vec p) { return mont_square(x, pinv, p); }
    static vec load_rep(const u32* p, std::size_t) { return *p; }
    static void rotate(vec&, vec&) {}
    static void unrotate(vec&, vec&) {}
};
}  // namespace
// NOLINTEND(misc-definitions-in-headers)
