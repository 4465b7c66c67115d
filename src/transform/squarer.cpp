// The squarer: the schoolbook product for short operands and the choice of kernel.
//
// The kernel is picked once per squarer (the widest the CPU has, unless a test or benchmark asks
// for another); a transform too short for a kernel's leaf stage goes to the next narrower one.
// Moduli below 2^31 work on 32-bit words with three primes; larger ones on 64-bit words with as
// many primes as their size needs (primes.hpp).
#include "squarer.hpp"

#include <algorithm>
#include <stdexcept>

#include "check.hpp"
#include "ifma.hpp"
#include "kernel.hpp"
#include "modular.hpp"

namespace transform {

namespace {

constexpr std::size_t align = 16;  // u32 values per 64 bytes

// The primes whose product holds the folded square's coefficients, three at least.
unsigned primes_for(std::uint64_t n) {
    return std::max(3u, prime_count(n));
}

// The scratch of one square: the plan's buffer per prime, the scratch of its wrapped-around
// parts, and room to align them to 64 bytes.
std::size_t storage_words(unsigned primes, const Plan& plan) {
    return primes * plan.room(0) + plan.scratch() + align;
}

// Transform points of one square by the plan, summed over its primes.
std::size_t plan_points(unsigned primes, const Plan& plan) {
    std::size_t points = 0;
    for (unsigned k = 0; k < plan.levels; ++k) points += plan.size(k);
    return primes * points;
}

}  // namespace

std::size_t buffer_bytes(std::uint64_t n, std::size_t r, Kernel k) {
    if (r < default_crossover(k)) return 0;  // squared by schoolbook only
    if (k == Kernel::ifma) return ifma::buffer_bytes(n, r);
    // The buffers grow to the largest square seen. Operands shorter than r either need a
    // transform no longer than r's or wrap less around the same one.
    return storage_words(primes_for(n), plan_for(r)) * sizeof(u32);
}

bool kernel_supported(Kernel k) {
#if defined(__x86_64__)
    __builtin_cpu_init();  // the query may come from a static initialiser
    switch (k) {
        case Kernel::portable:
            return true;
        case Kernel::avx2:
            return __builtin_cpu_supports("avx2");
        case Kernel::avx512:
            return __builtin_cpu_supports("avx512f");
        case Kernel::ifma:
            return ifma::supported();
    }
    return false;
#else
    return k == Kernel::portable;
#endif
}

Kernel best_kernel() {
    // Where the 32-bit lane product (vpmulld) is a single cheap micro-op, as on AMD's cores, three
    // 30-bit primes in sixteen lanes beat two or three 50-bit ones in eight (measured on an AMD
    // EPYC that has both); on Intel's cores it is two micro-ops with ten cycles' latency, and
    // IFMA's 52-bit products, one micro-op each, come first.
    static const Kernel best = [] {
#if defined(__x86_64__)
        const bool cheap_32_bit_products = __builtin_cpu_is("amd");
#else
        const bool cheap_32_bit_products = true;
#endif
        if (kernel_supported(Kernel::ifma) && !cheap_32_bit_products) return Kernel::ifma;
        if (kernel_supported(Kernel::avx512)) return Kernel::avx512;
        if (kernel_supported(Kernel::avx2)) return Kernel::avx2;
        return Kernel::portable;
    }();
    return best;
}

const char* kernel_name(Kernel k) {
    switch (k) {
        case Kernel::portable:
            return "portable";
        case Kernel::avx2:
            return "avx2";
        case Kernel::avx512:
            return "avx512";
        case Kernel::ifma:
            return "ifma";
    }
    return "?";
}

std::optional<Kernel> kernel_named(std::string_view name) {
    for (const Kernel k : all_kernels)
        if (name == kernel_name(k)) return k;
    return std::nullopt;
}

std::size_t default_crossover(Kernel k) {
    // Measured with BM_ShortSquare (n = 2^31 - 1): the AVX2 and AVX-512 transforms beat schoolbook
    // from about 28 coefficients (2^6-point transforms), the portable one (SSE2) from about 200
    // (2^9 points: 20 us against schoolbook's 8 us at 128 coefficients and 31 us at 256).
    return k == Kernel::portable ? 200 : 28;
}

Squarer::Squarer(std::uint64_t n, Kernel k, std::size_t crossover)
    : n_(n),
      // At least the three that the kernels' own lift works with.
      primes_(primes_for(n)),
      kernel_(k),
      crossover_(std::max<std::size_t>(crossover ? crossover : default_crossover(k), 2)) {
    if (n < 2) throw std::invalid_argument("Squarer: modulus below 2");
    if (!kernel_supported(k))
        throw std::invalid_argument("Squarer: kernel not supported by this CPU");
    tables();  // the constants now; the root tables grow with the transforms asked for
    if (n < (u64{1} << 31)) mod_ = std::make_unique<const ModN>(static_cast<u32>(n));
    mod64_ = std::make_unique<const ModN64>(n);
    if (k == Kernel::ifma) ifma_ = std::make_unique<ifma::Squarer>(n);
}

Squarer::~Squarer() = default;

unsigned Squarer::primes() const {
    return ifma_ ? ifma::primes_used(n_) : primes_;
}

namespace {

void run_kernel(Kernel kernel, const Job& job) {
    [[maybe_unused]] const std::size_t size = std::size_t{1} << job.log_n;
#if defined(__x86_64__)
    // AVX-512 CPUs all have AVX2, but the check costs nothing.
    if (kernel == Kernel::avx512 && size >= avx512_kernel::min_size())
        return avx512_kernel::run(job);
    if (kernel != Kernel::portable && size >= avx2_kernel::min_size() &&
        kernel_supported(Kernel::avx2))
        return avx2_kernel::run(job);
#else
    (void)kernel;
#endif
    AKS_ASSERT(size >= portable_kernel::min_size());
    portable_kernel::run(job);
}

}  // namespace

namespace {

void check_lengths(std::size_t len, std::size_t r) {
    if (len < 1 || len > r || r > max_r)
        throw std::invalid_argument("Squarer: length out of range");
}

}  // namespace

template <class Word>
std::size_t Squarer::fold_linear(std::size_t r, Word* out) const {
    const std::size_t linear = linear_.size(), count = std::min(linear, r);
    for (std::size_t k = 0; k < count; ++k)
        out[k] = static_cast<Word>(k + r < linear ? modular::add_mod(linear_[k], linear_[k + r], n_)
                                                  : linear_[k]);
    return count;
}

template <class Word>
std::size_t Squarer::by_transform(const Word* a, std::size_t len, std::size_t r, Word* out) {
    const std::size_t linear = 2 * len - 1;
    if (ifma_) {
        last_points_ = ifma::points(n_, len);
        return ifma_->square(a, len, r, out);
    }
    const Plan plan = plan_for(len);
    last_points_ = plan_points(primes_, plan);
    const std::size_t words = storage_words(primes_, plan);
    if (storage_.size() < words) {
        // Exactly: a vector's own growth would double a buffer that grew by a few values.
        storage_.reserve(words);
        storage_.resize(words);
    }
    u32* base = storage_.data();
    base += (align - (reinterpret_cast<std::uintptr_t>(base) / sizeof(u32)) % align) % align;
    tables().ensure_roots(plan.log[0]);
    Job job;
    job.len = len;
    job.plan = &plan;
    job.log_n = plan.log[0];
    job.r = r;
    job.mod = mod_.get();
    job.mod64 = mod64_.get();
    job.primes = primes_;
    job.scratch = base + primes_ * plan.room(0);
    for (unsigned i = 0; i < primes_; ++i) job.buf[i] = base + i * plan.room(0);
    if constexpr (sizeof(Word) == 4) {
        job.a32 = a;
        job.out32 = out;
    } else {
        job.a64 = a;
        job.out64 = out;
    }
    run_kernel(kernel_, job);
    return std::min(linear, r);
}

std::size_t Squarer::square(const std::uint32_t* a, std::size_t len, std::size_t r,
                            std::uint32_t* out) {
    if (!mod_) throw std::invalid_argument("Squarer: 32-bit operands need a modulus below 2^31");
    check_lengths(len, r);
    if (len >= crossover_) return by_transform(a, len, r, out);
    last_points_ = 0;
    // Schoolbook: each coefficient as a 128-bit sum of products below 2^62.
    const ModN& mod = *mod_;
    const std::size_t linear = 2 * len - 1;
    linear_.resize(linear);
    for (std::size_t k = 0; k < linear; ++k) {
        const std::size_t lo = k < len ? 0 : k - len + 1;
        u128 acc = 0;
        for (std::size_t i = lo, j = k - lo; i < j; ++i, --j)
            acc += static_cast<u128>(u64{a[i]} * a[j]);
        acc <<= 1;
        if (k % 2 == 0) acc += static_cast<u128>(u64{a[k / 2]} * a[k / 2]);
        linear_[k] = mod.reduce(acc);
    }
    return fold_linear(r, out);
}

std::size_t Squarer::square(const std::uint64_t* a, std::size_t len, std::size_t r,
                            std::uint64_t* out) {
    check_lengths(len, r);
    if (len >= crossover_) return by_transform(a, len, r, out);
    last_points_ = 0;
    // Schoolbook, every product reduced at once: two products below n^2 may overflow 128 bits.
    linear_.assign(2 * len - 1, 0);
    for (std::size_t i = 0; i < len; ++i)
        for (std::size_t j = 0; j < len; ++j)
            linear_[i + j] = modular::add_mod(linear_[i + j], modular::mul_mod(a[i], a[j], n_), n_);
    return fold_linear(r, out);
}

}  // namespace transform
