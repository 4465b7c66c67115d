// The parameters of the 2004 and fast forms of the test, chosen and then certified in exact
// arithmetic (docs/forms.md states the theorems and their proofs).
//
// 2004 (Annals of Mathematics 160, 2004): r is the smallest integer with ord_r(n) > (log2 n)^2,
// and the congruences (x + a)^n == x^n + a run for a = 1 .. floor(sqrt(phi(r)) log2 n).
//
// fast: a prime r >= 5, r not dividing n, of which n is a primitive root (t = r - 1); K the
// smallest exponent certified for t by the lattice count (lattice.hpp); ell >= 2, L = 2 ell, and
// d, i, j with C(L, i) C(d, i) C(L - i, j) C(t - 1 - d, j) > n^K. Then trial division by the
// primes below ell^2 (up to sqrt n), b^(n-1) == 1 mod n for b = 2 .. ell and the congruences
// (x - a)^n == x^n - a for a = 1 .. ell prove n prime. Among the admissible r the one with the
// least predicted time is taken; floating point chooses, integers decide.
//
// Both need GMP: a build without it throws BeyondTransforms.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "natural.hpp"

namespace aks::core {

struct Parameters2004 {
    std::uint32_t r = 0;
    std::uint32_t order = 0;  // ord_r(n)
    std::uint32_t bound = 0;  // floor(sqrt(phi(r)) log2 n)
};

struct FastParameters {
    std::uint32_t r = 0;
    std::uint32_t K = 0;
    std::uint32_t ell = 0;
    std::uint32_t d = 0;
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    // Primes up to this are tried: min(ell^2 - 1, floor(sqrt n)).
    std::uint64_t trial_limit = 0;
    // The trial division reaches floor(sqrt n), so it decides n by itself.
    bool trial_decides = false;
    // What the choice expects the proof to take on one thread, in milliseconds.
    double predicted_ms = 0;
};

// For n >= 2 that is no perfect power. BeyondTransforms when r passes what the transforms take;
// StopRequested (stages.hpp) once `stop` is set.
Parameters2004 choose_2004(const Natural& n, const std::atomic<bool>* stop = nullptr);

// For n >= 2 that is no perfect power: the parameters, every condition of the theorem checked.
// BeyondTransforms when no admissible r is within the transforms' reach; StopRequested once
// `stop` is set.
FastParameters choose_fast(const Natural& n, const std::atomic<bool>* stop = nullptr);

// Empty when every condition of the fast form's theorem holds for n and p (decided exactly, each
// one: r prime, r >= 5, r not dividing n, n a primitive root mod r, K certified for r - 1, the
// ranges of d, i and j, the product of the binomials above n^K, ell >= 2 and the trial limit);
// otherwise the first that fails, as a phrase.
std::string fast_parameters_fail(const Natural& n, const FastParameters& p);

// The predicted milliseconds on one thread of one value of a at (r, bits of n), of the trial
// division to `limit`, and of the Fermat checks of `bases` bases: the engine's measured model.
double predicted_ms_per_a(std::uint32_t r, unsigned bits);
double predicted_trial_ms(std::uint64_t limit, unsigned bits);
double predicted_fermat_ms(std::uint64_t bases, unsigned bits);

}  // namespace aks::core
