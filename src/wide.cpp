// Stages 1 and 2 for n at or above 2^64.
//
// Stage 1 takes exact integer roots: GMP's perfect-power test first, since nearly every n is none,
// then the b-th root for b from the bit length of n downward, so that the first exact root has the
// largest exponent and so the smallest base. Stage 2 is the walk of the 64-bit path, the same
// floating-point comparisons with log2 n from the top bits of n, and residues n mod r in place of
// n: gcd(n, r) = gcd(n mod r, r), and n^e mod r = (n mod r)^e mod r. Since r only grows, the walk
// stops and refuses n once r passes transform::max_r, and n is refused when it has more bits than
// the transforms hold exactly at the r chosen.
#include "wide.hpp"

#include <gmpxx.h>

#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "modular.hpp"
#include "transform/primes.hpp"

namespace wide {

namespace {

mpz_class to_mpz(const Natural& n) {
    mpz_class z;
    const auto limbs = n.limbs();
    mpz_import(z.get_mpz_t(), limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
    return z;
}

}  // namespace

bool perfect_power(const Natural& n, std::ostream& out) {
    const mpz_class z = to_mpz(n);
    if (mpz_perfect_power_p(z.get_mpz_t()) == 0) return false;
    mpz_class base;
    for (auto b = static_cast<unsigned long>(n.bit_length()); b >= 2; --b) {
        if (mpz_root(base.get_mpz_t(), z.get_mpz_t(), b) != 0 && base >= 2) {
            out << "test #1 a^b=n => " << base.get_str() << "^" << b << "=" << n
                << " => liczba zlozona\n";
            return true;
        }
    }
    return false;
}

bool preliminary_stages(const Natural& n, std::ostream& out, Choice& walk) {
    if (perfect_power(n, out)) return false;
    const double log2n = n.log2();
    for (walk.r = 2;; ++walk.r) {
        if (static_cast<std::size_t>(walk.r) > transform::max_r) {
            throw BeyondTransforms(
                "the walk of r for it passes r=" + std::to_string(transform::max_r) +
                ", the largest r the transforms take");
        }
        const auto k = static_cast<std::uint32_t>(walk.r);
        const std::uint32_t residue = n.mod(k);
        if (std::gcd(residue, k) != 1) {
            mpz_class quotient = to_mpz(n);
            mpz_divexact_ui(quotient.get_mpz_t(), quotient.get_mpz_t(), k);
            out << "test #2 NWD: Liczba n=" << n << " ma dzielnik r=" << k << ", " << n << "/" << k
                << "=" << quotient.get_str() << " => liczba zlozona\n";
            return false;
        }
        if (isprime(walk.r)) {
            walk.q = largestprimefactor(walk.r - 1);
            if (double(walk.q) >= std::sqrt(double(k)) * 4.0 * log2n) {
                const auto e = static_cast<std::uint64_t>((walk.r - 1) / walk.q);
                if (modular::pow_mod(residue, e, k) != 1) break;
            }
        }
    }
    const unsigned most = transform::max_bits(static_cast<std::size_t>(walk.r));
    if (n.bit_length() > most) {
        throw BeyondTransforms("it has " + std::to_string(n.bit_length()) +
                               " bits, and at its r=" + std::to_string(walk.r) +
                               " the transforms hold at most " + std::to_string(most));
    }
    out << "r=" << walk.r << " | q=" << walk.q << "\n" << std::flush;
    return true;
}

}  // namespace wide
