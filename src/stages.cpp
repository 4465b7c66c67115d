// The AKS test in three stages.
//
// Stage 1 rejects perfect powers. Stage 2 walks r upward from 2: a common divisor of n and r proves
// n composite, and the walk stops early at the first prime r whose r - 1 has a prime factor q of at
// least 4 sqrt(r) log2 n while n^((r-1)/q) mod r != 1. Stage 3 checks (x - a)^n == x^n - a modulo
// (x^r - 1, n) for a = 1 .. floor(2 sqrt(r) log2 n); the values of a are independent, so they are
// shared out to worker threads, and the smallest failing a is the one reported.
#include "stages.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "memory.hpp"
#include "modular.hpp"
#include "ring.hpp"
#include "transform/choice.hpp"
#include "transform/primes.hpp"
#ifdef AKS_HAVE_GMP
#include "wide.hpp"
#endif

#if defined(__linux__)
#include <sched.h>
#endif

namespace aks::core {

namespace {

// x^b <= n, without overflow.
bool power_at_most(std::uint64_t x, unsigned b, std::uint64_t n) {
    modular::u128 w = 1;
    for (unsigned i = 0; i < b; ++i) {
        w *= x;
        if (w > n) return false;
    }
    return true;
}

// floor(n^(1/b)) exactly: the floating-point estimate corrected by integer powers.
std::uint64_t integer_root(std::uint64_t n, unsigned b) {
    auto x = static_cast<std::uint64_t>(std::pow(static_cast<double>(n), 1.0 / b));
    while (x > 0 && !power_at_most(x, b, n)) --x;
    while (power_at_most(x + 1, b, n)) ++x;
    return x;
}

}  // namespace

std::optional<Power> perfect_power(const Natural& n) {
    if (!n.fits_u64()) {
#ifdef AKS_HAVE_GMP
        auto found = wide::perfect_power(n);
        if (!found) return std::nullopt;
        return Power{std::move(found->first), found->second};
#else
        throw BeyondTransforms("this build lacks GMP, which numbers from 2^64 up need");
#endif
    }
    const std::uint64_t v = n.low();
    // Of all a^b = n the smallest base has the largest exponent, so the exponents go downward.
    for (unsigned b = 63; b >= 2; --b) {
        const std::uint64_t a = integer_root(v, b);
        // a^b <= n; it is n exactly when a^b is not at most n - 1.
        if (a >= 2 && !power_at_most(a, b, v - 1)) return Power{a, b};
    }
    return std::nullopt;
}

bool is_prime(std::uint32_t x) {
    if (x == 1) return false;
    if (x < 4) return true;
    if (x % 2 == 0) return false;
    const auto bound = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x))) + 1;
    for (std::uint64_t i = 3; i <= bound; i += 2) {
        if (x % i == 0) return false;
    }
    return true;
}

std::uint32_t largest_prime_factor(std::uint32_t n) {
    if (n <= 1) return 1;
    std::uint32_t left = n;
    std::uint32_t largest = 1;
    for (std::uint32_t i = 2; std::uint64_t{i} * i <= left; ++i) {
        while (left % i == 0) {
            left /= i;
            largest = i;
        }
    }
    // What is left above 1 is a prime larger than every factor divided out.
    return left > 1 ? left : largest;
}

Natural quotient(const Natural& n, std::uint64_t d) {
    const auto limbs = n.limbs();
    std::vector<std::uint64_t> q(limbs.size());
    modular::u128 rest = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) {
        const modular::u128 part = (rest << 64) | limbs[i];
        q[i] = static_cast<std::uint64_t>(part / d);
        rest = part % d;
    }
    return Natural::from_limbs(std::move(q));
}

namespace {

// log2 n as both later stages use it: the natural logarithm of n over that of 2.
double log2_of(std::uint64_t n) {
    return std::log(double(n)) / std::log(2.0);
}

// With more workers than CPUs, no more values are in progress at once than there are CPUs: a
// worker takes its next value only once a CPU is free for it. The values are then done in the
// order of a, as with one worker per CPU, so that a failing a is found as soon, and no value above
// it takes CPU time from it, as it would with every worker squaring side by side.
class Slots {
  public:
    explicit Slots(unsigned cpus) : free_(cpus) {}

    // A slot for one value, held until destroyed; none needed when there are no Slots. False when
    // `give_up` said so before a slot was free.
    class Held {
      public:
        template <class GiveUp>
        Held(Slots* slots, const GiveUp& give_up)
            : slots_(slots && slots->take(give_up) ? slots : nullptr), held_(!slots || slots_) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            if (slots_) slots_->give_back();
        }
        explicit operator bool() const { return held_; }

      private:
        Slots* const slots_;
        const bool held_;
    };

  private:
    template <class GiveUp>
    bool take(const GiveUp& give_up) {
        std::unique_lock lock(mutex_);
        while (free_ == 0) {
            if (give_up()) return false;
            // Bounded, so that a stop or a failure elsewhere is seen without a notification.
            freed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        --free_;
        return true;
    }
    void give_back() {
        {
            const std::lock_guard lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

    unsigned free_;
    std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace

unsigned usable_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned default_threads(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                         unsigned cpus) {
    // A thread pays off once the stage takes more than a few milliseconds; no more are started
    // than the memory this process may still take holds (one at least: should that not fit, it
    // ends in std::bad_alloc, for the caller to report).
    const double bits = n.fits_u64() ? std::log2(double(n.low())) : n.log2();
    const double work = double(bound) * degree * bits;
    if (work < 2e6) return 1;
    const unsigned most = std::max(cpus, 1u);
    return std::clamp(congruence_fit(n, degree, most).threads, 1u, most);
}

std::uint32_t first_failing_a(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                              unsigned threads, const ProgressFn& progress, bool plus) {
    return search_congruences(n, degree, bound, threads, progress, {}, plus).failed;
}

SearchResult search_congruences(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                                unsigned threads, const ProgressFn& progress,
                                const SearchHooks& hooks, bool plus) {
    if (bound == 0) return {0, false};
    // Refused here, before any worker starts, rather than by the first ring a worker builds.
    if ((n.fits_u64() && n.low() < 2) || degree < 1 || degree > transform::max_r)
        throw std::invalid_argument("search_congruences: n below 2, or r outside 1.." +
                                    std::to_string(transform::max_r));
    const unsigned cpus = usable_cpus();
    if (threads == 0) threads = default_threads(n, degree, bound);
    threads = std::min<std::uint32_t>(threads, bound);
    std::optional<Slots> slots;
    if (threads > cpus) slots.emplace(cpus);

    // A composite n almost always fails at a = 1. That value goes first, alone, its squares shared
    // out to every thread, so that such an n is told in a fraction of one value's time; the others
    // follow, one value per thread.
    const bool first_alone = threads > 1 && !(hooks.known && hooks.known(1));
    std::atomic<std::uint32_t> next{first_alone ? 2u : 1u};
    std::atomic<std::uint32_t> done{0};
    std::atomic<std::uint32_t> failed{0};  // smallest failing a so far, 0 for none
    std::atomic<bool> stopped{false};
    std::atomic<bool> broken{false};  // a worker threw, or a thread did not start
    std::exception_ptr error;         // what it threw, the first one
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    const auto stop_seen = [&hooks] { return hooks.stop != nullptr && hooks.stop->load(); };

    auto work = [&](bool alone) {
        try {
            // Built only for a value that needs checking: a resumed run may have none left.
            std::optional<ring::PowerRing> ring;
            for (;;) {
                if (stop_seen()) {
                    stopped.store(true);
                    break;
                }
                if (broken.load()) break;
                const Slots::Held slot(slots ? &*slots : nullptr,
                                       [&] { return stop_seen() || broken.load(); });
                if (!slot) continue;  // the loop's first checks end it
                const std::uint32_t a = alone ? 1 : next.fetch_add(1);
                const std::uint32_t f = failed.load();
                if (a > bound || (f != 0 && a > f)) break;
                if (!hooks.known || !hooks.known(a)) {
                    if (!ring && n.fits_u64()) ring.emplace(n.low(), degree, std::nullopt, plus);
                    if (!ring) ring.emplace(n.limbs(), degree, std::nullopt, plus);
                    if (alone) ring->share(std::min(threads, cpus));
                    // Left between two squarings once nothing can come of it: a smaller a failed.
                    const std::optional<bool> holds = ring->congruence_holds(a, [&] {
                        const std::uint32_t smallest = failed.load();
                        return stop_seen() || broken.load() || (smallest != 0 && smallest < a);
                    });
                    if (!holds) continue;  // the loop's first checks end it
                    if (!*holds) {
                        std::uint32_t seen = failed.load();
                        while ((seen == 0 || a < seen) && !failed.compare_exchange_weak(seen, a)) {
                        }
                    }
                    if (hooks.checked) hooks.checked(a, *holds);
                }
                done.fetch_add(1);
                if (alone) break;
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!error) error = std::current_exception();
            broken.store(true);
        }
        const std::lock_guard lock(mutex);
        if (--running == 0) finished.notify_all();
    };

    std::vector<std::jthread> workers;
    bool told = false;
    // Starts `count` workers and waits until they have all left, telling the progress and the
    // stop meanwhile.
    const auto run = [&](unsigned count, bool alone) {
        running = count;
        try {
            for (unsigned i = 0; i < count; ++i) workers.emplace_back(work, alone);
        } catch (...) {
            // The threads that did start leave at their next squaring and are joined on the way
            // out.
            broken.store(true);
            throw;
        }
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return running == 0; })) {
            if (!told && hooks.stopping && stop_seen()) {
                told = true;
                lock.unlock();
                hooks.stopping();
                lock.lock();
            }
            if (progress) progress(done.load(), bound);
        }
    };
    if (first_alone) {
        run(1, true);
        workers.clear();
    }
    if (!first_alone || (failed.load() == 0 && !stopped.load() && !broken.load()))
        run(threads, false);
    // Workers quicker to leave than the look above still leave the stop to be told.
    if (!told && hooks.stopping && stopped.load()) hooks.stopping();
    workers.clear();
    // Decided, done == total (which erases a progress line); stopped, only the values done.
    if (progress) progress(stopped.load() ? done.load() : bound, bound);
    if (error) std::rethrow_exception(error);
    return {failed.load(), stopped.load()};
}

Walk walk_of_r(const Natural& n, std::uint32_t q_before, const std::atomic<bool>* stop) {
    // Below 2^64 the walk ends at r = n at the latest; above, it is bounded by the transforms.
    const bool small = n.fits_u64();
    const double log2n = small ? log2_of(n.low()) : n.log2();
    Walk walk{2, q_before, 0};
    for (;; ++walk.r) {
        if (small && walk.r >= n.low()) break;
        if (!small && walk.r > transform::max_r) {
            throw BeyondTransforms(
                "the walk of r for it passes r=" + std::to_string(transform::max_r) +
                ", the largest r the transforms take");
        }
        // Each r costs a division of n and a primality test by trial: a look at the stop every
        // 1024 of them is seen within milliseconds at any size of n.
        if (walk.r % 1024 == 0) throw_if_stopped(stop);
        const std::uint32_t k = walk.r;
        // gcd(n, r) = gcd(n mod r, r) and n^e mod r = (n mod r)^e mod r.
        const std::uint32_t residue = n.mod(k);
        if (std::gcd(residue, k) != 1) {
            walk.divisor = k;
            return walk;
        }
        if (is_prime(k)) {
            walk.q = largest_prime_factor(k - 1);
            if (double(walk.q) >= std::sqrt(double(k)) * 4.0 * log2n) {
                if (modular::pow_mod(residue, (k - 1) / walk.q, k) != 1) break;
            }
        }
    }
    return walk;
}

std::uint32_t congruence_bound(const Natural& n, std::uint32_t degree) {
    const double root = std::sqrt(double(degree));
    return static_cast<std::uint32_t>((root + root) * (n.fits_u64() ? log2_of(n.low()) : n.log2()));
}

ring::PowerRing congruence_ring(const Natural& n, std::uint32_t degree, bool plus) {
    if (n.fits_u64()) return ring::PowerRing(n.low(), degree, std::nullopt, plus);
    return ring::PowerRing(n.limbs(), degree, std::nullopt, plus);
}

memory::Estimate congruence_memory(const Natural& n, std::uint32_t degree) {
    if (n.fits_u64()) return memory::estimate(n.low(), degree);
    return memory::estimate(n.limbs(), degree);
}

MemoryFit congruence_fit(const Natural& n, std::uint32_t degree, unsigned wanted) {
    MemoryFit fit{congruence_memory(n, degree), memory::headroom(), 0};
    fit.threads = memory::threads_that_fit(fit.need, fit.room);
    // The rings that measure their kernel: the transforms' of one word, and of several up to
    // their own lift where Kronecker's squares do not take over.
    const bool measures = transform::candidates(degree).size() > 1 &&
                          (n.fits_u64() || (n.bit_length() <= transform::max_bits(degree) &&
                                            !ring::kronecker_for(n.limbs(), degree)));
    // The measurement's peak is within what one thread counts: with none fitting it is not run.
    if (fit.threads >= wanted || fit.threads == 0 || !measures) return fit;
    const transform::Kernel kernel = n.fits_u64() ? transform::kernel_for(n.low(), degree)
                                                  : transform::kernel_for(n.limbs(), degree);
    MemoryFit picked{n.fits_u64() ? memory::estimate(n.low(), degree, kernel)
                                  : memory::estimate(n.limbs(), degree, kernel),
                     memory::headroom(), 0};
    // Against that headroom, the tables the kernel picked fills are counted twice where the
    // measurement filled them already: the bound over every kernel, held before, may say more.
    picked.threads = memory::threads_that_fit(picked.need, picked.room);
    return picked.threads > fit.threads ? picked : fit;
}

}  // namespace aks::core
