// The Agrawal-Kayal-Saxena test as first published, and the number theory it needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>

#include "memory.hpp"
#include "natural.hpp"
#include "ring.hpp"

// Chosen r and the largest prime factor q of r - 1 for the last prime r examined; both keep their
// values from one call of aks to the next.
extern std::int32_t r;
extern std::int32_t q;

bool isformofa2b(std::int32_t n, std::ostream& out);
// The same for any n >= 2 below 2^64, with exact integer roots.
bool perfect_power(std::uint64_t n, std::ostream& out);
std::int32_t gcd(std::int32_t a, std::int32_t b);
bool isprime(std::int32_t x);
std::int32_t largestprimefactor(std::int32_t n);

// Called by the congruence stage from one thread, a few times a second and once at the end, with
// the number of values of a checked so far and the bound; done == total marks the end.
using ProgressFn = std::function<void(std::uint32_t done, std::uint32_t total)>;

// What the walk of r chose: r, and q as computed for the last prime r examined.
struct Choice {
    std::int32_t r;
    std::int32_t q;
};

// Stages 1 and 2: perfect powers, then the walk of r, which writes the r and q line. Returns the
// choice, or nothing after writing why n is below 2 or composite. The globals r and q are set to
// what the walk left, as the r and q line shows them.
std::optional<Choice> preliminary_tests(std::int32_t n, std::ostream& out);

// Stages 1 and 2 for any n >= 2 below 2^64. `walk` holds on entry the q to keep should the walk
// meet no prime r, and on return the r and q the walk left. True, after writing the r and q line,
// when n goes on to the congruences; false after writing why n is composite.
bool preliminary_stages(std::uint64_t n, std::ostream& out, Choice& walk);

// Stages 1 and 2 for any n >= 2: the 64-bit path above for n below 2^64; above, exact integer
// roots and residues of n with GMP, and the same walk. An n at or above 2^64 whose walk passes
// transform::max_r, or whose size the transforms at its r do not reach, ends in BeyondTransforms
// before the r and q line; in a build without GMP every such n ends there.
bool preliminary_stages(const Natural& n, std::ostream& out, Choice& walk);

// Why an n cannot be tested by this build; what() is the reason, naming the limit.
struct BeyondTransforms : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// floor(2 sqrt(r) log2 n): the values of a the congruences are checked for.
std::uint32_t congruence_bound(std::uint64_t n, std::uint32_t degree);
std::uint32_t congruence_bound(const Natural& n, std::uint32_t degree);

// The ring of the congruences for n >= 2, over the 64-bit words of n.
ring::PowerRing congruence_ring(const Natural& n, std::uint32_t degree);

// The memory one search of the congruences for n takes (memory::estimate for its words).
memory::Estimate congruence_memory(const Natural& n, std::uint32_t degree);

// Stage 3 with the r of stage 2, and the verdict: -1 for composite, 0 for prime.
int congruence_stage(const Natural& n, std::uint32_t degree, std::ostream& out,
                     const ProgressFn& progress = {}, unsigned threads = 0);

// Writes the verdict of every stage to out; returns -1 for composite (and for n < 2), 0 for prime.
int aks(std::int32_t n, std::ostream& out, const ProgressFn& progress = {});

// The smallest a in 1..bound for which (x - a)^n != x^n - a modulo (x^degree - 1, n), or 0 when
// every a passes; the values of a are shared out to `threads` workers (0: as many as this process
// may use). Once some a fails, the workers on larger values give them up. What a worker throws
// (std::bad_alloc) and a thread that cannot start (std::system_error) are thrown here, after every
// worker has left.
std::uint32_t first_failing_a(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                              unsigned threads = 0, const ProgressFn& progress = {});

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

// first_failing_a with the hooks: an uninterrupted run gives the same `failed`.
SearchResult search_congruences(const Natural& n, std::uint32_t degree, std::uint32_t bound,
                                unsigned threads, const ProgressFn& progress,
                                const SearchHooks& hooks);

// The congruence stage's verdict line for the failing a found (0: none); -1 for composite, 0 for
// prime.
int congruence_verdict(const Natural& n, std::uint32_t failed, std::ostream& out);
