// The console's test of one n: the pipeline's stages with their texts, and the globals r and q.
#include "console.hpp"

#include <ostream>

#include "pipeline.hpp"
#include "texts.hpp"

std::int32_t r = 0;
std::int32_t q = 0;

namespace {

aks::core::Number number(std::int32_t n) {
    const auto magnitude = n < 0 ? -static_cast<std::int64_t>(n) : n;
    return {n < 0, static_cast<std::uint64_t>(magnitude), {}};
}

}  // namespace

bool isformofa2b(std::int32_t n, std::ostream& out) {
    if (n < 4) return false;
    aks::core::Outcome o;
    o.n = number(n);
    o.power = aks::core::perfect_power(static_cast<std::uint64_t>(n));
    if (!o.power) return false;
    o.stage = 1;
    texts::stages(out, o);
    return true;
}

std::int32_t gcd(std::int32_t a, std::int32_t b) {
    while (b != 0) {
        const std::int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool isprime(std::int32_t x) {
    return x >= 1 && aks::core::is_prime(static_cast<std::uint32_t>(x));
}

std::int32_t largestprimefactor(std::int32_t n) {
    return n <= 1 ? 1
                  : static_cast<std::int32_t>(
                        aks::core::largest_prime_factor(static_cast<std::uint32_t>(n)));
}

bool preliminary_stages(const Natural& n, std::ostream& out, Choice& walk) {
    const aks::core::Outcome o =
        aks::core::prepare({false, n, {}}, static_cast<std::uint32_t>(walk.q), false);
    if (o.stage >= 2)
        walk = {static_cast<std::int32_t>(o.walk.r), static_cast<std::int32_t>(o.walk.q)};
    texts::stages(out, o);
    return o.pending;
}

namespace {

// Stages 0 to 2 for the console's n with their texts; the walk's r and q go to the globals.
aks::core::Outcome console_stages(std::int32_t n, std::ostream& out) {
    aks::core::Outcome o = aks::core::prepare(number(n), static_cast<std::uint32_t>(q), false);
    if (o.stage >= 2) {
        r = static_cast<std::int32_t>(o.walk.r);
        q = static_cast<std::int32_t>(o.walk.q);
    }
    texts::stages(out, o);
    return o;
}

}  // namespace

std::optional<Choice> preliminary_tests(std::int32_t n, std::ostream& out) {
    if (!console_stages(n, out).pending) return std::nullopt;
    return Choice{r, q};
}

int run_aks(std::int32_t n, std::ostream& out, const ProgressFn& progress) {
    aks::core::Outcome o = console_stages(n, out);
    // A verdict that cannot be written is not worth the long stage.
    if (!o.pending || !out) return -1;
    aks::core::conclude(o, {0, progress});
    texts::verdict(out, o);
    return o.verdict == aks::Verdict::prime ? 0 : -1;
}
