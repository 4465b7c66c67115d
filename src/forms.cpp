// Choosing and certifying the parameters of the 2004 and fast forms.
//
// The comparisons with log2 n are decided by integers: log2 n is bracketed between two dyadic
// fractions by squaring n / 2^e in fixed point, rounded outward, and a square root s = sqrt(u / v)
// between isqrt(floor(4^k u / v)) / 2^k and the next; the brackets are refined until they part.
// For n no power of two log2 n is transcendental, never equal to such an s, so this ends; a power
// of two 2^e has log2 n = e, compared directly.
//
// The fast form's choice works in doubles: for each admissible prime r, K is the smallest certified
// for t = r - 1, and ell the smallest whose best (d, i, j) lifts the log of the binomials' product
// above K ln n (the product grows with ell, so ell is found by bisection; (d, i, j) by a local
// search on the log-binomials, which are concave in each variable). The predicted time of the
// proof weighs ell values of a, ell Fermat checks and the trial division; the r of least time is
// kept, and its parameters are then checked exactly, ell raised until the integers agree.
#include "forms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "lattice.hpp"
#include "modular.hpp"
#include "stages.hpp"
#include "transform/plan.hpp"
#include "transform/primes.hpp"
#ifdef AKS_HAVE_GMP
#include "wide_mpz.hpp"
#endif

namespace aks::core {

namespace {

// The choice and its exact checks need GMP: a build without it refuses both forms.
#ifdef AKS_HAVE_GMP

// The distinct prime factors of m >= 1, by trial division.
std::vector<std::uint32_t> prime_factors(std::uint32_t m) {
    std::vector<std::uint32_t> found;
    for (std::uint32_t p = 2; std::uint64_t{p} * p <= m; ++p) {
        if (m % p != 0) continue;
        found.push_back(p);
        while (m % p == 0) m /= p;
    }
    if (m > 1) found.push_back(m);
    return found;
}

// ord_r(x) for gcd(x, r) = 1, r >= 2: phi(r) stripped of every prime factor that keeps x^e = 1.
std::uint32_t order_mod(std::uint32_t x, std::uint32_t r) {
    std::uint64_t phi = r;
    for (const std::uint32_t p : prime_factors(r)) phi = phi / p * (p - 1);
    auto order = static_cast<std::uint32_t>(phi);
    for (const std::uint32_t q : prime_factors(order)) {
        while (order % q == 0 && modular::pow_mod(x, order / q, r) == 1) order /= q;
    }
    return order;
}

std::uint32_t phi_of(std::uint32_t r) {
    std::uint64_t phi = r;
    for (const std::uint32_t p : prime_factors(r)) phi = phi / p * (p - 1);
    return static_cast<std::uint32_t>(phi);
}

bool is_primitive_root(std::uint32_t x, std::uint32_t r) {
    const std::uint32_t t = r - 1;
    for (const std::uint32_t q : prime_factors(t))
        if (modular::pow_mod(x, t / q, r) == 1) return false;
    return true;
}

// ln k!, from a table that grows as needed up to 2^16 (sums of logarithms: only the choice reads
// them), above by lgamma.
double ln_factorial(std::uint32_t k) {
    if (k > (1u << 16)) return std::lgamma(double(k) + 1);
    thread_local std::vector<double> table{0.0};
    while (table.size() <= k) table.push_back(table.back() + std::log(double(table.size())));
    return table[k];
}

// ln C(a, b), minus infinity outside 0 <= b <= a.
double ln_binomial(std::int64_t a, std::int64_t b) {
    if (b < 0 || b > a) return -std::numeric_limits<double>::infinity();
    return ln_factorial(static_cast<std::uint32_t>(a)) -
           ln_factorial(static_cast<std::uint32_t>(b)) -
           ln_factorial(static_cast<std::uint32_t>(a - b));
}

struct Split {
    std::uint32_t d, i, j;
};

double ln_product(std::uint32_t L, std::uint32_t t, const Split& s) {
    return ln_binomial(L, s.i) + ln_binomial(s.d, s.i) + ln_binomial(L - s.i, s.j) +
           ln_binomial(std::int64_t{t} - 1 - s.d, s.j);
}

bool admissible(std::uint32_t L, std::uint32_t t, std::int64_t d, std::int64_t i, std::int64_t j) {
    return d >= 0 && d <= std::int64_t{t} - 1 && i >= 0 && i <= std::min<std::int64_t>(L, d) &&
           j >= 0 && j <= std::min<std::int64_t>(L - i, std::int64_t{t} - 1 - d);
}

// A (d, i, j) of nearly the largest product for L and t: a local search from the middle, in
// steps that halve once no move improves.
Split best_split(std::uint32_t L, std::uint32_t t, double& ln_best) {
    Split s{(t - 1) / 2, 0, 0};
    s.i = std::min(L, s.d) / 2;
    s.j = std::min(L - s.i, t - 1 - s.d) / 2;
    double best = ln_product(L, t, s);
    static constexpr int moves[][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},  {0, -1, 0},
                                       {0, 0, 1},  {0, 0, -1}, {1, 1, 0},  {-1, -1, 0},
                                       {1, 0, -1}, {-1, 0, 1}, {0, 1, -1}, {0, -1, 1}};
    for (std::int64_t step = std::max<std::int64_t>(1, t / 4); step >= 1;) {
        bool moved = false;
        for (const auto& m : moves) {
            const std::int64_t d = s.d + m[0] * step, i = s.i + m[1] * step, j = s.j + m[2] * step;
            if (!admissible(L, t, d, i, j)) continue;
            const Split next{static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(i),
                             static_cast<std::uint32_t>(j)};
            const double v = ln_product(L, t, next);
            if (v > best) {
                best = v;
                s = next;
                moved = true;
                break;
            }
        }
        if (!moved) step /= 2;
    }
    ln_best = best;
    return s;
}

// The smallest ell >= 2 whose best split lifts ln of the product above `target` (in doubles),
// or 0 when none does up to `most`; `near` (0: none) is a guess to search from.
std::uint32_t least_ell(std::uint32_t t, double target, std::uint32_t near, std::uint64_t most) {
    double v = 0;
    const auto holds = [&](std::uint64_t ell) {
        best_split(static_cast<std::uint32_t>(2 * ell), t, v);
        return v > target;
    };
    std::uint64_t lo = 2, hi = std::max<std::uint64_t>(2, near);
    if (near > 2 && holds(near / 2 + near / 4)) {
        hi = near / 2 + near / 4;  // a quarter lower still holds: bisect below it
    } else if (near > 2 && holds(hi)) {
        lo = near / 2 + near / 4 + 1;
    } else {
        while (!holds(hi)) {
            if (hi >= most) return 0;
            lo = hi + 1;
            hi = std::min(2 * hi, most);
        }
    }
    while (lo < hi) {
        const std::uint64_t mid = (lo + hi) / 2;
        if (holds(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return static_cast<std::uint32_t>(lo);
}

double bits_of(const Natural& n) {
    return n.fits_u64() ? std::log2(double(n.low())) : n.log2();
}

// Bounds on log2 n - e for n >= 2 of e + 1 bits, as [lo, hi] / 2^bits, from the bits of
// log2(n / 2^e) found by squaring: m in [1, 2) squared is at least 2 exactly when the next bit is
// 1, and then halved. m is kept between two fixed-point values rounded outward, so every bit
// read off both is right; where they straddle 2 the bits end early and the bounds are wider.
void log2_bounds(const mpz_class& n, unsigned bits, mpz_class& lo, mpz_class& hi) {
    const std::size_t e = mpz_sizeinbase(n.get_mpz_t(), 2) - 1;
    const unsigned long width = 2 * bits + 64;  // the rounding doubles with each square
    mpz_class low = n, high;
    // m = n / 2^e to `width` fraction bits, rounded down and up.
    if (width >= e) {
        low <<= width - e;
        high = low;
    } else {
        mpz_fdiv_q_2exp(low.get_mpz_t(), n.get_mpz_t(), e - width);
        high = low + 1;
    }
    const mpz_class two = mpz_class(1) << (width + 1);
    mpz_class found = 0;
    unsigned k = 0;
    for (; k < bits; ++k) {
        low = low * low;
        mpz_fdiv_q_2exp(low.get_mpz_t(), low.get_mpz_t(), width);
        high = high * high;
        mpz_cdiv_q_2exp(high.get_mpz_t(), high.get_mpz_t(), width);
        found <<= 1;
        if (low >= two) {
            found += 1;
            mpz_fdiv_q_2exp(low.get_mpz_t(), low.get_mpz_t(), 1);
            mpz_cdiv_q_2exp(high.get_mpz_t(), high.get_mpz_t(), 1);
        } else if (high >= two) {
            found >>= 1;  // this bit is unknown
            break;
        }
    }
    // log2 n - e lies in [found, found + 1] / 2^k.
    lo = found << (bits - k);
    hi = (found + 1) << (bits - k);
}

// The sign of log2 n - sqrt(u / v), for n >= 2, u >= 0, v >= 1.
int log2_against_root(const mpz_class& n, const mpz_class& u, const mpz_class& v) {
    const auto sign = [](int c) { return c > 0 ? 1 : (c < 0 ? -1 : 0); };
    const std::size_t e = mpz_sizeinbase(n.get_mpz_t(), 2) - 1;
    if (mpz_scan1(n.get_mpz_t(), 0) == e) {
        // n = 2^e: e against sqrt(u / v) as e^2 v against u.
        const mpz_class ee = static_cast<unsigned long>(e);
        return sign(cmp(ee * ee * v, u));
    }
    // Otherwise log2 n is irrational (transcendental, even), never equal to s: the brackets of
    // both part once they are fine enough.
    for (unsigned bits = 64;; bits *= 2) {
        mpz_class lo, hi;
        log2_bounds(n, bits, lo, hi);
        const mpz_class base = mpz_class(static_cast<unsigned long>(e)) << bits;
        lo += base;
        hi += base;
        // s in [root, root + 1] / 2^bits.
        mpz_class root = (u << (2ul * bits)) / v;
        mpz_sqrt(root.get_mpz_t(), root.get_mpz_t());
        if (lo > root + 1) return 1;
        if (hi < root) return -1;
    }
}

// floor(c) for c = sqrt(w) log2 n, w >= 1: the largest m with sqrt(m^2 / w) <= log2 n.
std::uint64_t floor_root_times_log2(const mpz_class& n, std::uint64_t w, double estimate) {
    auto m = static_cast<std::uint64_t>(std::max(0.0, std::floor(estimate)));
    const auto at_most = [&](std::uint64_t k) {
        const mpz_class kk = mpz_class(static_cast<unsigned long>(k)) * k;
        return log2_against_root(n, kk, static_cast<unsigned long>(w)) >= 0;
    };
    while (m > 0 && !at_most(m)) --m;
    while (at_most(m + 1)) ++m;
    return m;
}

mpz_class from_u64(std::uint64_t v) {
    mpz_class z;
    mpz_import(z.get_mpz_t(), 1, -1, sizeof v, 0, 0, &v);
    return z;
}

// z < 2^64.
std::uint64_t to_u64(const mpz_class& z) {
    std::uint64_t v = 0;
    mpz_export(&v, nullptr, -1, sizeof v, 0, 0, z.get_mpz_t());
    return v;
}

mpz_class product_of_binomials(std::uint32_t L, std::uint32_t t, const Split& s) {
    mpz_class a, b, c, e;
    mpz_bin_uiui(a.get_mpz_t(), L, s.i);
    mpz_bin_uiui(b.get_mpz_t(), s.d, s.i);
    mpz_bin_uiui(c.get_mpz_t(), L - s.i, s.j);
    mpz_bin_uiui(e.get_mpz_t(), t - 1 - s.d, s.j);
    return a * b * c * e;
}

#endif

}  // namespace

double predicted_ms_per_a(std::uint32_t r, unsigned bits) {
    // One value of a is about `bits` squares (each with its step) of r coefficients, in
    // microseconds each as fitted to one core of a Zen 5 EPYC with IFMA (bench/aks_bench --r R
    // times the same; docs/forms.md gives the fit): within 0.6 to 1.5 of the measured time over
    // r = 31 .. 5003 and n of 33 to 1024 bits, and beyond the transform primes' lift within 0.86
    // to 1.85 over r = 31 .. 8093 and n of 330 to 2048 bits. The model is fixed, not measured at
    // run time, so that every machine chooses the same parameters for an n and a checkpoint
    // resumes anywhere.
    const double lg = std::log2(double(r));
    double square = 0;
    if (bits > transform::max_bits(r)) {
        // Beyond the transform primes' own lift: one transform each way modulo each of k 50-bit
        // primes (the plan's points times their levels, as IFMA's squares plan them), the
        // residues and the lift of r coefficients of `limbs` words, and a cost per prime.
        const double k = std::ceil((2.0 * bits + std::ceil(lg) + 33) / 49.99);
        const transform::Plan plan = transform::plan_for(r, 6);
        double points = 0;
        for (unsigned level = 0; level < plan.levels; ++level)
            points += double(plan.size(level)) * plan.log[level];
        const double limbs = std::ceil(bits / 64.0);
        square = 0.258 + 2.23e-4 * k * points + 1.06e-4 * r * k * limbs + 0.107 * k;
    } else if (bits <= 64 && r <= 180) {
        // Squares of the residues' one or two 52-bit digits, no transform.
        square = 0.095 + 1.9e-5 * r * r * (bits <= 52 ? 1 : 4);
    } else {
        // P transform primes of 50 bits, N >= 2r - 1 points each way, the lift of r
        // coefficients of `limbs` words from P residues.
        const double P = std::ceil((2.0 * bits + lg + 1) / 49.0);
        const double N = std::exp2(std::ceil(std::log2(2.0 * r - 1)));
        const double limbs = std::ceil(bits / 64.0);
        square = 0.434 + 6.5e-5 * P * N * std::log2(N) + 5.9e-4 * r * P * limbs;
    }
    return bits * square / 1000;
}

double predicted_trial_ms(std::uint64_t limit, unsigned bits) {
    if (limit < 2) return 0;
    const double primes = double(limit) / std::log(double(limit));
    return primes * (3e-6 + 5e-7 * std::ceil(bits / 64.0)) + double(limit) * 1e-6;
}

double predicted_fermat_ms(std::uint64_t bases, unsigned bits) {
    const double limbs = std::ceil(bits / 64.0);
    return double(bases) * bits * (2e-5 + 3e-6 * limbs * limbs);
}

#ifdef AKS_HAVE_GMP

Parameters2004 choose_2004(const Natural& x, const std::atomic<bool>* stop) {
    const mpz_class n = wide::to_mpz(x);
    const double log2n = bits_of(x);
    // floor((log2 n)^2) exactly; (log2 n)^2 is no integer unless n is a power of two, when it is
    // e^2 and ord_r(n) > e^2 is still an integer comparison.
    const std::uint64_t floor_square = [&] {
        // m <= (log2 n)^2 < m + 1, as sqrt(m) <= log2 n < sqrt(m + 1).
        auto m = static_cast<std::uint64_t>(std::floor(log2n * log2n));
        const auto at_most = [&](std::uint64_t k) {
            return log2_against_root(n, static_cast<unsigned long>(k), 1) >= 0;
        };
        while (m > 0 && !at_most(m)) --m;
        while (at_most(m + 1)) ++m;
        return m;
    }();
    Parameters2004 p;
    for (std::uint64_t r = 2;; ++r) {
        if (r > transform::max_r)
            throw BeyondTransforms("its r passes r=" + std::to_string(transform::max_r) +
                                   ", the largest r the transforms take");
        // Each r costs a division of n and the factors of phi(r) by trial.
        throw_if_stopped(stop);
        const auto k = static_cast<std::uint32_t>(r);
        const std::uint32_t residue = x.mod(k);
        if (std::gcd(residue, k) != 1) continue;
        const std::uint32_t order = order_mod(residue, k);
        if (order > floor_square) {
            p.r = k;
            p.order = order;
            break;
        }
    }
    const std::uint32_t phi = phi_of(p.r);
    p.bound =
        static_cast<std::uint32_t>(floor_root_times_log2(n, phi, std::sqrt(double(phi)) * log2n));
    return p;
}

std::string fast_parameters_fail(const Natural& x, const FastParameters& p) {
    if (p.r < 5 || !is_prime(p.r)) return "r is no prime of at least 5";
    if (x.mod(p.r) == 0) return "r divides n";
    if (!is_primitive_root(x.mod(p.r), p.r)) return "n is no primitive root mod r";
    const std::uint32_t t = p.r - 1;
    if (p.K < 1 || p.K > 4096 || !lattice::certified(p.K, t)) return "K is not certified for r - 1";
    if (p.ell < 2 || p.ell > (std::uint32_t{1} << 30)) return "ell is outside 2..2^30";
    const std::uint32_t L = 2 * p.ell;
    if (!admissible(L, t, p.d, p.i, p.j)) return "d, i and j are outside their ranges";
    const mpz_class n = wide::to_mpz(x);
    mpz_class power;
    mpz_pow_ui(power.get_mpz_t(), n.get_mpz_t(), p.K);
    if (product_of_binomials(L, t, {p.d, p.i, p.j}) <= power)
        return "the product of the binomials is not above n^K";
    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), n.get_mpz_t());
    const mpz_class below_square = mpz_class(static_cast<unsigned long>(p.ell)) * p.ell - 1;
    const mpz_class limit = std::min(below_square, root);
    if (limit != from_u64(p.trial_limit) || p.trial_decides != (below_square >= root))
        return "the trial division's limit is not min(ell^2 - 1, floor(sqrt n))";
    return {};
}

FastParameters choose_fast(const Natural& x, const std::atomic<bool>* stop) {
    const double log2n = bits_of(x);
    const auto bits = static_cast<unsigned>(x.bit_length());
    const mpz_class n = wide::to_mpz(x);
    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), n.get_mpz_t());
    const double sqrt_n = root.get_d();
    // The admissible primes r from 5 up, each with its K and least ell; the search goes on to
    // twice the best r so far (the time per value grows with r faster than ell falls).
    FastParameters best;
    best.predicted_ms = std::numeric_limits<double>::infinity();
    std::uint32_t last_ell = 0;
    for (std::uint32_t r = 5; r < (1u << 30); r += 2) {
        if (best.r != 0 && r > 2 * best.r + 64) break;
        if (r > transform::max_r) break;
        throw_if_stopped(stop);
        if (!is_prime(r)) continue;
        const std::uint32_t residue = x.mod(r);
        if (residue == 0 || !is_primitive_root(residue, r)) continue;
        const std::uint32_t t = r - 1;
        const unsigned K = lattice::smallest_certified(t);
        // No ell above what the best time so far pays for needs looking at, unless it makes the
        // trial division decide alone (from n^(1/4) on, where more ell costs nothing more).
        const double per_a = predicted_ms_per_a(r, bits) + predicted_fermat_ms(1, bits);
        const double affordable = best.r == 0 ? 1e18 : best.predicted_ms / per_a + 1;
        const auto most = static_cast<std::uint64_t>(
            std::min(double(1u << 30), std::max(affordable, std::sqrt(sqrt_n) + 2)));
        const std::uint32_t ell = least_ell(t, K * log2n * std::log(2.0), last_ell, most);
        if (ell == 0) continue;
        last_ell = ell;
        const double trial = std::min(double(ell) * ell - 1, sqrt_n);
        const bool decides = double(ell) * ell - 1 >= sqrt_n;
        double ms = predicted_trial_ms(static_cast<std::uint64_t>(trial), bits);
        if (!decides) ms += ell * per_a;
        if (ms < best.predicted_ms) {
            best = {};
            best.r = r;
            best.K = K;
            best.ell = ell;
            best.predicted_ms = ms;
        }
    }
    if (best.r == 0)
        throw BeyondTransforms(
            "it is a primitive root of no prime r up to r=" + std::to_string(transform::max_r) +
            ", the largest r the transforms take");
    // The exact check of the product, ell raised until it holds.
    const std::uint32_t t = best.r - 1;
    mpz_class power;
    mpz_pow_ui(power.get_mpz_t(), n.get_mpz_t(), best.K);
    for (;; ++best.ell) {
        throw_if_stopped(stop);
        double ignored = 0;
        const Split s = best_split(2 * best.ell, t, ignored);
        if (product_of_binomials(2 * best.ell, t, s) > power) {
            best.d = s.d;
            best.i = s.i;
            best.j = s.j;
            break;
        }
    }
    const mpz_class below_square = mpz_class(static_cast<unsigned long>(best.ell)) * best.ell - 1;
    best.trial_decides = below_square >= root;
    best.trial_limit = to_u64(std::min(below_square, root));
    if (const std::string fails = fast_parameters_fail(x, best); !fails.empty())
        throw std::logic_error("choose_fast: " + fails);
    return best;
}

#else

Parameters2004 choose_2004(const Natural&, const std::atomic<bool>*) {
    throw BeyondTransforms("this build lacks GMP, which the 2004 form needs");
}

FastParameters choose_fast(const Natural&, const std::atomic<bool>*) {
    throw BeyondTransforms("this build lacks GMP, which the fast form needs");
}

std::string fast_parameters_fail(const Natural&, const FastParameters&) {
    return "this build lacks GMP, which the fast form needs";
}

#endif

}  // namespace aks::core
