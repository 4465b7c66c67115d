// The three stages of the Agrawal-Kayal-Saxena test (first-publication form) for one n >= 2, as
// values rather than text: stage 1, perfect powers; stage 2, the walk of r; stage 3, the
// congruences (x - a)^n == x^n - a modulo (x^r - 1, n) for a = 1 .. floor(2 sqrt(r) log2 n). The
// front ends turn these values into their texts (pipeline.hpp runs them for one N).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include "memory.hpp"
#include "natural.hpp"
#include "ring.hpp"

namespace aks::core {

// Why an n cannot be tested by this build; what() is the reason, naming the limit.
struct BeyondTransforms : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown out of the work before the congruences (the walk of r, the choice of the 2004 and fast
// forms' parameters, their gcd checks, the check of a checkpoint's failing a) once the stop flag
// is set, so that a stop ends the run there as promptly as in the congruences.
struct StopRequested : std::exception {
    const char* what() const noexcept override { return "stopped"; }
};

// Throws StopRequested once `stop` (none: never) is set. A relaxed load: cheap enough for every
// iteration of a loop that does any arithmetic.
inline void throw_if_stopped(const std::atomic<bool>* stop) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw StopRequested{};
}

// The small-number arithmetic of the walk: primality by trial division (1 is not prime), and the
// largest prime factor of n (1 for n <= 1).
bool is_prime(std::uint32_t x);
std::uint32_t largest_prime_factor(std::uint32_t n);

// n / d for a divisor d >= 1 of n.
Natural quotient(const Natural& n, std::uint64_t d);

// n = base^exponent with exponent >= 2.
struct Power {
    Natural base;
    unsigned exponent;
};

// Stage 1 for n >= 2: the smallest base (so the largest exponent) for which n is a power, or
// nothing. From 2^64 up this needs GMP: a build without it throws BeyondTransforms.
std::optional<Power> perfect_power(const Natural& n);

// Where stage 2 stopped: r, the largest prime factor q of r - 1 for the last prime r examined, and
// the divisor r shares with n (0 for none; then r is the degree of the congruences).
struct Walk {
    std::uint32_t r = 0;
    std::uint32_t q = 0;
    std::uint32_t divisor = 0;
};

// Stage 2 for n >= 2 that is no perfect power: r = 2, 3, ... stopping at a common divisor of n and
// r, or at the first prime r whose r - 1 has a prime factor q of at least 4 sqrt(r) log2 n while
// n^((r-1)/q) mod r != 1 (for n below 2^64, also once r reaches n). `q_before` is the q kept when
// the walk meets no prime r. An n from 2^64 up whose walk passes transform::max_r, or whose size
// the transforms at its r do not reach, ends in BeyondTransforms; a set `stop`, in StopRequested.
Walk walk_of_r(const Natural& n, std::uint32_t q_before = 0,
               const std::atomic<bool>* stop = nullptr);

// floor(2 sqrt(r) log2 n): the values of a the congruences are checked for.
std::uint32_t congruence_bound(const Natural& n, std::uint32_t degree);

// The ring of the congruences for n >= 2, over the 64-bit words of n; with `plus` the 2004 form's
// (x + a)^n == x^n + a.
ring::PowerRing congruence_ring(const Natural& n, std::uint32_t degree, bool plus = false);

// The memory one search of the congruences for n takes (memory::estimate for its words).
memory::Estimate congruence_memory(const Natural& n, std::uint32_t degree);

// How many threads of that search fit the memory this process may still take, with the estimate
// and the headroom that tell it. The estimate holds every kernel the first ring may measure
// fastest; where that leaves fewer than `wanted` threads but one at least (the measurement's
// peak is within what one thread counts), the kernel is measured now, as the first ring would
// (transform::kernel_for), and the estimate is the one of the kernel picked, against the headroom
// the measurement's tables leave.
struct MemoryFit {
    memory::Estimate need;
    memory::Headroom room;
    unsigned threads;
};
MemoryFit congruence_fit(const Natural& n, std::uint32_t degree, unsigned wanted);

// Called by the congruence stage from one thread, a few times a second and once at the end, with
// the number of values of a checked so far and the bound; done == total marks the end of a search
// that is decided, and a stopped one ends with the values done.
using ProgressFn = std::function<void(std::uint32_t done, std::uint32_t total)>;

// What a run that can be interrupted and resumed adds to the search for a failing a.
struct SearchHooks {
    // Values known to pass from an earlier run; they count as done without being checked. Called
    // from the worker threads, so it must only read.
    std::function<bool(std::uint32_t a)> known;
    // Called from the worker threads, in no particular order, after each value checked.
    std::function<void(std::uint32_t a, bool holds)> checked;
    // Once set (by a signal handler, say), the workers give up their values at the next squaring
    // and take no further one.
    const std::atomic<bool>* stop = nullptr;
    // Called once by the waiting thread when the stop ends the search, as soon as it sees it and
    // before the workers have left their values: a process that saves and ends itself here stops
    // at once, however many threads are busy.
    std::function<void()> stopping = {};
};

struct SearchResult {
    std::uint32_t failed;  // the smallest failing a seen, 0 for none
    bool stopped;          // ended by the stop flag before every value was settled
};

// The smallest a in 1..bound for which (x - a)^n != x^n - a modulo (x^degree - 1, n) ((x + a)^n
// != x^n + a with `plus`), or 0 when every a passes, with the hooks; the values of a are shared out
// to `threads` workers (0: as many as this process may use). Once some a fails, the workers on
// larger values give them up. What a worker throws (std::bad_alloc) and a thread that cannot start
// (std::system_error) are thrown here, after every worker has left.
SearchResult search_congruences(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                                unsigned threads, const ProgressFn& progress,
                                const SearchHooks& hooks, bool plus = false);

// The CPUs this process may use.
unsigned usable_cpus();

// The threads search_congruences takes when asked for 0: one for a short stage, else as many as
// there are CPUs (`cpus`: a share of them, for a process that shares its CPUs with others of its
// job) and memory holds.
unsigned default_threads(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                         unsigned cpus = usable_cpus());

// search_congruences without hooks: the failing a alone.
std::uint32_t first_failing_a(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                              unsigned threads = 0, const ProgressFn& progress = {},
                              bool plus = false);

}  // namespace aks::core
