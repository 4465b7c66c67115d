// Dense integer polynomial: the value type of the congruence check in its direct form, where
// (x - a)^n is formed in full by n - 1 products with (x - a) and then divided by x^r - 1.
//
// Coefficients are 64-bit: a product of two coefficients reduced mod n < 2^31 is below 2^62, and
// the sums the operations form stay far from 2^63 for the degrees this form can reach.
#pragma once

#include <cstdint>
#include <memory>

class polynomial {
  public:
    explicit polynomial(std::int32_t d);  // degree d >= 0, all coefficients 0
    polynomial(const polynomial& other);
    polynomial& operator=(const polynomial& other);
    polynomial(polynomial&&) noexcept = default;
    polynomial& operator=(polynomial&&) noexcept = default;
    ~polynomial() = default;

    std::int32_t degree() const;  // largest i <= deg with coef[i] != 0, or 0
    void normalize();
    void modcoef(std::int64_t n);
    void multiplymod(const polynomial& b, std::int64_t n);
    void remainder(const polynomial& d);

    std::int64_t& operator[](std::int32_t i) { return coef[static_cast<std::size_t>(i)]; }
    std::int64_t operator[](std::int32_t i) const { return coef[static_cast<std::size_t>(i)]; }

    std::unique_ptr<std::int64_t[]> coef;
    std::int32_t deg;
};

// Three-way comparison by stored degree, then coefficients from the top: 0 when equal.
int compare(const polynomial& a, const polynomial& b);

// The congruence check done literally, about n^2 steps, as a reference for the fast ring:
// (x - a)^n formed by n - 1 products modulo n, then divided by x^r - 1, with coefficients in [0,
// n).
polynomial literal_power(std::int32_t n, std::int32_t r, std::int32_t a);
// True when that power and x^n - a, divided the same way, are equal as residues mod n.
bool literal_congruence_holds(std::int32_t n, std::int32_t r, std::int32_t a);
