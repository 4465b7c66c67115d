// The console's own layer over the pipeline: the test of one int32 n as the console has always run
// it, writing every stage's text, with the names it has always had (the globals r and q, which keep
// their values from one test to the next, and isformofa2b).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "natural.hpp"
#include "stages.hpp"

using aks::core::BeyondTransforms;
using aks::core::ProgressFn;

// Chosen r and the largest prime factor q of r - 1 for the last prime r examined; both keep their
// values from one call of aks to the next.
extern std::int32_t r;
extern std::int32_t q;

// Stage 1 for n >= 4: writes the test #1 line and returns true when n is a perfect power.
bool isformofa2b(std::int32_t n, std::ostream& out);
std::int32_t gcd(std::int32_t a, std::int32_t b);
bool isprime(std::int32_t x);
std::int32_t largestprimefactor(std::int32_t n);

// What the walk of r chose: r, and q as computed for the last prime r examined.
struct Choice {
    std::int32_t r;
    std::int32_t q;
};

// Stages 1 and 2 for any n >= 2, writing their texts. `walk` holds on entry the q to keep should
// the walk meet no prime r, and on return the r and q the walk left. True, after writing the r and
// q line, when n goes on to the congruences; false after writing why n is composite.
// BeyondTransforms for an n this build cannot test.
bool preliminary_stages(const Natural& n, std::ostream& out, Choice& walk);

// Stages 1 and 2 for the console's n: the choice, or nothing after writing why n is below 2 or
// composite. The globals r and q are set to what the walk left, as the r and q line shows them.
std::optional<Choice> preliminary_tests(std::int32_t n, std::ostream& out);

// Writes the verdict of every stage to out; returns -1 for composite (and for n < 2), 0 for prime.
int run_aks(std::int32_t n, std::ostream& out, const ProgressFn& progress = {});
