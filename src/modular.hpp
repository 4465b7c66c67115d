// Modular arithmetic on 64-bit words, shared by the stages of the test and the transform.
//
// Products are taken in 128 bits, so every function is exact for any modulus below 2^64. They are
// constexpr, so tables and their checks can be built at compile time.
#pragma once

#include <cstdint>
#include <type_traits>

namespace modular {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(u128{a} * b % m);
}

// b^e mod m, for m >= 1.
constexpr std::uint64_t pow_mod(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
    std::uint64_t result = 1 % m;
    b %= m;
    for (; e != 0; e >>= 1, b = mul_mod(b, b, m))
        if (e & 1) result = mul_mod(result, b, m);
    return result;
}

// Deterministic Miller-Rabin: these twelve bases decide every number below 2^64.
constexpr bool is_prime(std::uint64_t n) {
    if (n < 2) return false;
    constexpr std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (const std::uint64_t p : bases)
        if (n % p == 0) return n == p;
    std::uint64_t d = n - 1;
    int s = 0;
    for (; d % 2 == 0; d /= 2) ++s;
    for (const std::uint64_t a : bases) {
        std::uint64_t x = pow_mod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int i = 1; i < s && composite; ++i) {
            x = mul_mod(x, x, n);
            composite = x != n - 1;
        }
        if (composite) return false;
    }
    return true;
}

// x^-1 mod 2^64 for odd x, by Newton's iteration (each step doubles the correct low bits).
constexpr std::uint64_t inverse_mod_2_64(std::uint64_t x) {
    std::uint64_t y = x;
    for (int i = 0; i < 6; ++i) y *= 2 - x * y;
    return y;
}

// x^-1 mod m for 2 <= m, or 0 when gcd(x, m) != 1: the extended Euclidean algorithm, its
// coefficients kept as residues mod m so that nothing overflows.
constexpr std::uint64_t inverse_mod(std::uint64_t x, std::uint64_t m) {
    std::uint64_t a = m, b = x % m;
    std::uint64_t s = 0, t = 1;  // a = s x and b = t x (mod m)
    while (b != 0) {
        const std::uint64_t q = a / b, rest = a % b;
        a = b;
        b = rest;
        // s - q t mod m
        const std::uint64_t qt = static_cast<std::uint64_t>(u128{q % m} * t % m);
        const std::uint64_t next = s >= qt ? s - qt : s + (m - qt);
        s = t;
        t = next;
    }
    return a == 1 ? s : 0;
}

// d mod m for d in [0, 2m), m < 2^64, without a branch on the data: d - m wraps below zero
// exactly when d < m, and its top bit then adds m back.
constexpr std::uint64_t reduce_once(u128 d, std::uint64_t m) {
    const u128 e = d - m;
    const std::uint64_t back = std::uint64_t{0} - static_cast<std::uint64_t>(e >> 127);
    return static_cast<std::uint64_t>(e) + (back & m);
}

// a + b mod m for a, b < m, any m < 2^64, without a branch on the data.
constexpr std::uint64_t add_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return reduce_once(u128{a} + b, m);
}

// A fixed multiplier w < m with Shoup's quotient floor(w 2^64 / m): x w mod m for any 64-bit x by
// one high and two full products, no division.
struct Shoup64 {
    std::uint64_t w = 0, wq = 0, m = 1;

    constexpr Shoup64() = default;
    constexpr Shoup64(std::uint64_t c, std::uint64_t modulus)
        : w(c % modulus), wq(static_cast<std::uint64_t>((u128{w} << 64) / modulus)), m(modulus) {}

    constexpr std::uint64_t operator()(std::uint64_t x) const { return reduce(x, w, wq, m); }

    // x w mod m in [0, m). The estimate q is at most one short of the true quotient, so the
    // difference lies in [0, 2m), which 128 bits hold even for m near 2^64.
    static constexpr std::uint64_t reduce(std::uint64_t x, std::uint64_t w, std::uint64_t wq,
                                          std::uint64_t m) {
        const auto q = static_cast<std::uint64_t>((u128{x} * wq) >> 64);
        return reduce_once(u128{x} * w - u128{q} * m, m);
    }
};

// Montgomery's products modulo an odd m below 2^bits of Word (R = 2^bits), for data that meet
// many different multipliers: x y R^-1 mod m by three products and no division. With q = t m^-1
// mod R, t - q m is a multiple of R, and (t - q m) / R lies in (-m, m) for t = x y < m^2, so
// the high words' difference, plus m where it is negative, is the product.
template <class Word>
struct Montgomery {
    static_assert(std::is_same_v<Word, std::uint32_t> || std::is_same_v<Word, std::uint64_t>);
    using Wide = std::conditional_t<sizeof(Word) == 4, std::uint64_t, u128>;
    static constexpr unsigned bits = 8 * sizeof(Word);
    Word m = 1, inv = 1;  // inv = m^-1 mod R

    constexpr explicit Montgomery(Word modulus)
        : m(modulus), inv(static_cast<Word>(inverse_mod_2_64(modulus))) {}

    // x y R^-1 mod m in [0, m), for x, y < m.
    constexpr Word mul(Word x, Word y) const {
        const Wide t = Wide{x} * y;
        const Word q = static_cast<Word>(static_cast<Word>(t) * inv);
        const auto high = static_cast<Word>(t >> bits);
        const auto qm = static_cast<Word>((Wide{q} * m) >> bits);
        const Word d = high - qm;  // unsigned: wraps when negative, and m brings it back
        return high < qm ? d + m : d;
    }
    // x R mod m, x < m: the form whose products with y give x y mod m.
    constexpr Word to(Word x) const { return static_cast<Word>((Wide{x} << bits) % m); }
    constexpr Word add(Word x, Word y) const {
        const Word d = x - (m - y);
        return x < m - y ? d + m : d;
    }
};

}  // namespace modular
