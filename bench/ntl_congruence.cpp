// ntl_congruence N R A0 A1: the yardstick for our congruence stage. It checks the same congruences,
// (x - a)^N == x^(N mod R) - a (mod x^R - 1, N) for a = A0..A1, the way one would with an
// off-the-shelf polynomial library: NTL, square-and-multiply, folding by x^R - 1 after every
// product, one thread. bench/compare.sh times it side by side with ours, so the ratio says what our
// own transform is worth. It prints
//   pass  <count> values  <ms> ms  <ms per a> ms/a          or   fail a=<first failing a>  ...
// N below NTL's word-size modulus bound (NTL_SP_BOUND, 2^60 on 64-bit) runs on zz_pX (small-prime
// FFT); a larger N on ZZ_pX (multi-modular FFT), so 64-bit N can be measured too.
#include <NTL/ZZ_pX.h>
#include <NTL/lzz_pX.h>

#include <chrono>

#include "yardstick.hpp"

namespace {

// p mod x^r - 1, for p of degree below 2r - 1, i.e. a product of two folded polynomials.
template <class Poly>
void fold(Poly& p, long r) {
    const long len = p.rep.length();
    if (len <= r) return;
    for (long i = r; i < len; ++i) p.rep[i - r] += p.rep[i];
    p.rep.SetLength(r);
    p.normalize();
}

// The first a in a0..a1 whose congruence fails, or 0. The caller has set the modulus to n.
template <class Poly>
long first_failure(const NTL::ZZ& n, long r, long a0, long a1) {
    const long n_mod_r = NTL::rem(n, r);
    Poly p, t, linear, want;
    for (long a = a0; a <= a1; ++a) {
        NTL::clear(linear);
        NTL::SetCoeff(linear, 1);
        NTL::SetCoeff(linear, 0, -a);
        NTL::set(p);
        for (long b = NTL::NumBits(n) - 1; b >= 0; --b) {
            NTL::sqr(t, p);
            fold(t, r);
            NTL::swap(p, t);
            if (NTL::bit(n, b)) {
                NTL::mul(t, p, linear);
                fold(t, r);
                NTL::swap(p, t);
            }
        }
        NTL::clear(want);
        NTL::SetCoeff(want, n_mod_r);
        want -= a;
        if (p != want) return a;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long r = argc == 5 ? yardstick::parse(argv[2], 1) : -1;
    const long a0 = argc == 5 ? yardstick::parse(argv[3], 1) : -1;
    const long a1 = argc == 5 ? yardstick::parse(argv[4], a0) : -1;
    NTL::ZZ n;
    if (argc == 5 && yardstick::digits(argv[1])) {
        n = NTL::conv<NTL::ZZ>(argv[1]);
    }
    if (n < 2 || r < 0 || a0 < 0 || a1 < 0) return yardstick::usage(argv[0]);

    const auto start = std::chrono::steady_clock::now();
    long failed;
    if (n < NTL_SP_BOUND) {
        NTL::zz_p::init(NTL::conv<long>(n));
        failed = first_failure<NTL::zz_pX>(n, r, a0, a1);
    } else {
        NTL::ZZ_p::init(n);
        failed = first_failure<NTL::ZZ_pX>(n, r, a0, a1);
    }
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;

    yardstick::report(failed, a0, a1, ms.count());
    return 0;
}
