// The measured choice of kernel.
//
// A class of work is what a square's cost depends on: the bit widths of n and n - 1, which decide
// the word size, the primes of each kernel family and how their lifts reduce (every such threshold
// is a power of two), and the transform size, the smallest power of two that holds a linear square
// of r coefficients. For a new class one thread builds a squarer per candidate kernel, squares a
// fixed pseudo-random polynomial of r coefficients in each once to build the root tables and
// buffers, then times three more squares of each, taking the kernels in turn so that a slow spell
// of the machine falls on all of them alike, and keeps the kernel with the fastest square. On
// Linux the time is the thread's own CPU time: on a busy machine nearly every square of the
// largest sizes is interrupted by the scheduler, and the wall clock, which counts the other
// processes' turns, then now and then picks the slower of two kernels 7 % apart (seen under a
// load of 6 on 2 cores); elsewhere the thread's time is kept too coarsely, and the steady clock
// serves. The lock is held throughout: two measurements at once would slow each other, and the
// threads of a search that wait for the answer would only have to build it again.
//
// The cost is four squares per candidate, once per class and process: at the largest size about
// half a second, set against the thousands of squares of a run that reaches it. For n of several
// limbs the squares are of at most wide_measured_r coefficients (choice.hpp), over the primes of
// the whole r.
#include "choice.hpp"

#include <bit>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "limbs.hpp"

#if defined(__linux__)
#include <time.h>
#endif

namespace transform {

namespace {

constexpr unsigned timed_rounds = 3;

// The class of (n, r): the widths of n and n - 1, and the transform size.
using Class = std::pair<std::pair<int, int>, std::size_t>;

// Bits of n in limbs, and whether it is a power of two (n - 1 one bit shorter).
Class class_of(std::span<const std::uint64_t> n, std::size_t r) {
    const auto bits = static_cast<int>(limbs::bit_length(n));
    bool power = std::popcount(n.back()) == 1;
    for (std::size_t i = 0; i + 1 < n.size(); ++i) power = power && n[i] == 0;
    return {{bits, power ? bits - 1 : bits}, std::bit_ceil(2 * r - 1)};
}

bool valid(std::span<const std::uint64_t> n) {
    return !n.empty() && n.back() != 0 && (n.size() > 1 || n[0] >= 2);
}

bool measured(std::span<const std::uint64_t> n, std::size_t r) {
    return valid(n) && r >= measured_from && r <= max_r && candidates(r).size() > 1;
}

// The word the ring squares in: 32 bits below 2^31 (ring.cpp).
bool narrow(std::span<const std::uint64_t> n) {
    return n.size() == 1 && n[0] < (std::uint64_t{1} << 31);
}

// The length the choice squares at.
std::size_t measured_length(std::span<const std::uint64_t> n, std::size_t r) {
    return n.size() == 1 ? r : std::min(r, wide_measured_r);
}

// The clock of the measurement (see above).
std::chrono::nanoseconds time_now() {
#if defined(__linux__)
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0)
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#endif
    return std::chrono::steady_clock::now().time_since_epoch();
}

template <class Word>
Kernel fastest(std::span<const std::uint64_t> n, std::size_t r,
               const std::vector<Kernel>& kernels) {
    std::mt19937_64 random(n[0] ^ r);  // the kernels' time does not depend on the values
    const std::size_t len = measured_length(n, r), words = len * n.size();
    std::vector<Word> a(words), out(std::min(2 * len - 1, r) * n.size());
    // Below n: every coefficient's top limb below n's.
    for (std::size_t i = 0; i < words; ++i) {
        const bool top = i % n.size() == n.size() - 1;
        a[i] = static_cast<Word>(top ? random() % n.back() : random());
    }
    std::vector<std::unique_ptr<Squarer>> squarers;
    squarers.reserve(kernels.size());
    for (const Kernel k : kernels) squarers.push_back(std::make_unique<Squarer>(n, k, 0, r));
    std::vector<std::chrono::nanoseconds> best(kernels.size(), std::chrono::nanoseconds::max());
    for (unsigned round = 0; round <= timed_rounds; ++round) {
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            const std::chrono::nanoseconds start = time_now();
            squarers[i]->square(a.data(), len, r, out.data());
            const std::chrono::nanoseconds taken = time_now() - start;
            if (round > 0) best[i] = std::min(best[i], taken);  // round 0 builds the tables
        }
    }
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < kernels.size(); ++i)
        if (best[i] < best[chosen]) chosen = i;
    return kernels[chosen];
}

struct Choices {
    std::mutex mutex;
    std::map<Class, Kernel> kernel;
    std::size_t measurements = 0;
};

Choices& choices() {
    static Choices c;
    return c;
}

}  // namespace

std::vector<Kernel> candidates(std::size_t r) {
    if (r < measured_from) return {best_kernel()};
    std::vector<Kernel> out;
    for (const Kernel k : all_kernels)
        if (k != Kernel::portable && kernel_supported(k)) out.push_back(k);
    if (out.empty()) out.push_back(Kernel::portable);
    return out;
}

Kernel kernel_for(std::uint64_t n, std::size_t r) {
    return kernel_for(std::span<const std::uint64_t>(&n, 1), r);
}

Kernel kernel_for(std::span<const std::uint64_t> n, std::size_t r) {
    if (!measured(n, r)) return best_kernel();
    Choices& c = choices();
    const std::lock_guard lock(c.mutex);
    const Class key = class_of(n, r);
    if (const auto found = c.kernel.find(key); found != c.kernel.end()) return found->second;
    const std::vector<Kernel> kernels = candidates(r);
    const Kernel k =
        narrow(n) ? fastest<std::uint32_t>(n, r, kernels) : fastest<std::uint64_t>(n, r, kernels);
    ++c.measurements;
    c.kernel.emplace(key, k);
    return k;
}

std::size_t measuring_bytes(std::uint64_t n, std::size_t r) {
    return measuring_bytes(std::span<const std::uint64_t>(&n, 1), r);
}

std::size_t measuring_bytes(std::span<const std::uint64_t> n, std::size_t r) {
    if (!measured(n, r)) return 0;
    // Per squarer its constants besides the buffers: well within a page.
    constexpr std::size_t constants = 4096;
    const std::size_t len = measured_length(n, r);
    std::size_t bytes = (len + std::min(2 * len - 1, r)) * n.size() * (narrow(n) ? 4 : 8);
    for (const Kernel k : candidates(r)) bytes += buffer_bytes(n, len, k, r) + constants;
    return bytes;
}

std::size_t measurements() {
    const std::lock_guard lock(choices().mutex);
    return choices().measurements;
}

}  // namespace transform
