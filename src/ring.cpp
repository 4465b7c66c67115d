// Powers of (x - a) in (Z/n)[x]/(x^r - 1) by left-to-right square-and-multiply.
//
// Starting from 1, each bit of n squares the element (the transform does it exactly and folds by
// x^r - 1) and, for a set bit, multiplies by (x - a). The latter shifts the coefficients up by one,
// wrapping the top one round to the constant term once the element is r long, and subtracts a times
// the old coefficients; with Shoup's precomputed quotient that costs one 64-bit product high half
// and two low products per coefficient, no division, in a loop the compiler vectorises.
#include "ring.hpp"

#include <algorithm>
#include <bit>

namespace ring {

PowerRing::PowerRing(std::uint32_t n, std::uint32_t r)
    : n_(n), r_(r), p_(r), next_(r), squarer_(n) {}

void PowerRing::square() {
    len_ = squarer_.square(p_.data(), len_, r_, p_.data());
}

void PowerRing::times_linear(std::uint32_t w, std::uint32_t w_shoup) {
    // c * w mod n: with w' = floor(w 2^32 / n) the quotient estimate (c w') >> 32 is at most one
    // short, so c w minus it times n, taken mod 2^32, lies in [0, 2n); 2n < 2^32 as n < 2^31.
    const std::uint32_t n = n_;
    const std::size_t len = len_;
    // Written to a second buffer, so that the loop has no dependence and vectorises.
    const std::uint32_t* __restrict from = p_.data();
    std::uint32_t* __restrict to = next_.data();
    auto reduce = [n](std::uint32_t v) { return v >= n ? v - n : v; };  // [0, 2n) to [0, n)
    auto step = [=](std::uint32_t c, std::uint32_t below) {
        const auto qt = static_cast<std::uint32_t>((std::uint64_t{c} * w_shoup) >> 32);
        return reduce(reduce(c * w - qt * n) + below);  // unsigned: wraps by design
    };
    for (std::size_t i = 1; i < len; ++i) to[i] = step(from[i], from[i - 1]);
    // The top coefficient moves up one place, or round to the constant term once the element is r
    // long (x^r = 1).
    if (len < r_) {
        to[0] = step(from[0], 0);
        to[len] = from[len - 1];
        ++len_;
    } else {
        to[0] = step(from[0], from[len - 1]);
    }
    p_.swap(next_);
}

const std::vector<std::uint32_t>& PowerRing::power_of_linear(std::uint32_t a) {
    // The factor -a mod n and its Shoup quotient, once for all the steps by (x - a).
    const std::uint32_t w = (n_ - a % n_) % n_;
    const auto w_shoup = static_cast<std::uint32_t>((std::uint64_t{w} << 32) / n_);
    p_[0] = 1 % n_;
    len_ = 1;
    for (int bit = static_cast<int>(std::bit_width(n_)) - 1; bit >= 0; --bit) {
        square();
        if ((n_ >> bit) & 1) times_linear(w, w_shoup);
    }
    // Only the first len_ coefficients are kept up to date; the rest of the buffer is stale.
    std::fill(p_.begin() + static_cast<std::ptrdiff_t>(len_), p_.end(), 0);
    return p_;
}

bool PowerRing::congruence_holds(std::uint32_t a) {
    const std::vector<std::uint32_t>& p = power_of_linear(a);
    // The right side x^(n mod r) - a, with -a taken mod n.
    const std::uint32_t top = n_ % r_;
    const std::uint32_t minus_a = (n_ - a % n_) % n_;
    for (std::uint32_t i = 0; i < r_; ++i) {
        std::uint64_t want = (i == top ? 1 : 0) + (i == 0 ? minus_a : 0);
        if (want >= n_) want -= n_;
        if (p[i] != want) return false;
    }
    return true;
}

}  // namespace ring
