// Powers of (x - a) in (Z/n)[x]/(x^r - 1) by left-to-right square-and-multiply.
//
// Starting from 1, each bit of n squares the element (the transform does it exactly and folds by
// x^r - 1) and, for a set bit, multiplies by (x - a). The latter shifts the coefficients up by one,
// wrapping the top one round to the constant term once the element is r long, and subtracts a times
// the old coefficients; with Shoup's precomputed quotient that costs one high product and two low
// products per coefficient, no division: for 32-bit words in a loop the compiler vectorises.
#include "ring.hpp"

#include <algorithm>
#include <bit>

#include "modular.hpp"
#include "transform/choice.hpp"

namespace ring {

template <class Word>
Power<Word>::Power(std::uint64_t n, std::uint32_t r, transform::Kernel kernel)
    : n_(static_cast<Word>(n)), r_(r), p_(r), next_(r), squarer_(n, kernel, 0, r) {}

template <class Word>
void Power<Word>::square() {
    len_ = squarer_.square(p_.data(), len_, r_, p_.data());
}

template <class Word>
void Power<Word>::times_linear(Word w, Word w_shoup) {
    const Word n = n_;
    const std::size_t len = len_;
    // Written to a second buffer, so that the loop has no dependence and vectorises.
    const Word* __restrict from = p_.data();
    Word* __restrict to = next_.data();
    auto step = [=](Word c, Word below) {
        // c w mod n with w' = floor(w 2^bits / n): the quotient estimate (c w') >> bits is at most
        // one short.
        if constexpr (sizeof(Word) == 4) {
            // c w minus the estimate times n, taken mod 2^32, lies in [0, 2n); 2n < 2^32 as
            // n < 2^31. Unsigned: wraps by design.
            const auto qt = static_cast<Word>((std::uint64_t{c} * w_shoup) >> 32);
            const Word t = c * w - qt * n;
            const Word product = t >= n ? t - n : t;
            const Word sum = product + below;
            return sum >= n ? sum - n : sum;
        } else {
            // The same in 128 bits, where [0, 2n) fits for n up to 2^64 - 1; both reductions by
            // mask, since the data decide them at random and a branch would be mispredicted half
            // the time.
            const Word product = modular::Shoup64::reduce(c, w, w_shoup, n);
            return modular::reduce_once(modular::u128{product} + below, n);
        }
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

template <class Word>
const std::vector<Word>* Power<Word>::of_linear(std::uint64_t a, const GiveUp& give_up) {
    // The factor -a mod n and its Shoup quotient, once for all the steps by (x - a).
    const std::uint64_t n = n_;
    const auto w = static_cast<Word>((n - a % n) % n);
    constexpr unsigned bits = 8 * sizeof(Word);
    const auto w_shoup = static_cast<Word>((modular::u128{w} << bits) / n);
    p_[0] = static_cast<Word>(1 % n);
    len_ = 1;
    for (int bit = static_cast<int>(std::bit_width(n)) - 1; bit >= 0; --bit) {
        if (give_up && give_up()) return nullptr;
        square();
        if ((n >> bit) & 1) times_linear(w, w_shoup);
    }
    // Only the first len_ coefficients are kept up to date; the rest of the buffer is stale.
    std::fill(p_.begin() + static_cast<std::ptrdiff_t>(len_), p_.end(), 0);
    return &p_;
}

template <class Word>
std::optional<bool> Power<Word>::congruence_holds(std::uint64_t a, const GiveUp& give_up) {
    const std::vector<Word>* power = of_linear(a, give_up);
    if (power == nullptr) return std::nullopt;
    const std::vector<Word>& p = *power;
    // The right side x^(n mod r) - a, with -a taken mod n; 1 - a when n mod r = 0.
    const std::uint64_t n = n_;
    const std::uint64_t top = n % r_;
    const std::uint64_t minus_a = (n - a % n) % n;
    for (std::uint32_t i = 0; i < r_; ++i) {
        std::uint64_t want = i == 0 ? minus_a : 0;
        if (i == top) want = want == n - 1 ? 0 : want + 1;
        if (p[i] != want) return false;
    }
    return true;
}

template class Power<std::uint32_t>;
template class Power<std::uint64_t>;

namespace {

using Variant = std::variant<Power<std::uint32_t>, Power<std::uint64_t>>;

Variant make_power(std::uint64_t n, std::uint32_t r, transform::Kernel kernel) {
    return n < (std::uint64_t{1} << 31)
               ? Variant(std::in_place_type<Power<std::uint32_t>>, n, r, kernel)
               : Variant(std::in_place_type<Power<std::uint64_t>>, n, r, kernel);
}

}  // namespace

PowerRing::PowerRing(std::uint64_t n, std::uint32_t r, std::optional<transform::Kernel> kernel)
    : power_(make_power(n, r, kernel ? *kernel : transform::kernel_for(n, r))) {}

std::vector<std::uint64_t> PowerRing::power_of_linear(std::uint64_t a) {
    return std::visit(
        [a](auto& power) {
            const auto& p = *power.of_linear(a);
            return std::vector<std::uint64_t>(p.begin(), p.end());
        },
        power_);
}

bool PowerRing::congruence_holds(std::uint64_t a) {
    return *congruence_holds(a, {});
}

std::optional<bool> PowerRing::congruence_holds(std::uint64_t a, const GiveUp& give_up) {
    return std::visit([&](auto& power) { return power.congruence_holds(a, give_up); }, power_);
}

}  // namespace ring
