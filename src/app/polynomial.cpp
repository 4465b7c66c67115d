// Dense integer polynomial with truncated remainders, and the congruence check in its direct form.
//
// Remainders keep the sign of the dividend (C++ `%`), so a coefficient reduced mod n lies strictly
// between -n and n. The long division by a monic divisor clears the leading coefficient at every
// step; its remainder is an integer combination of the dividend's coefficients, not reduced mod n.
#include "polynomial.hpp"

#include <algorithm>

polynomial::polynomial(std::int32_t d)
    : coef(std::make_unique<std::int64_t[]>(static_cast<std::size_t>(d) + 1)), deg(d) {}

polynomial::polynomial(const polynomial& other) : polynomial(other.deg) {
    std::copy_n(other.coef.get(), static_cast<std::size_t>(deg) + 1, coef.get());
}

polynomial& polynomial::operator=(const polynomial& other) {
    if (this != &other) *this = polynomial(other);
    return *this;
}

std::int32_t polynomial::degree() const {
    std::int32_t i = deg;
    while (i > 0 && (*this)[i] == 0) --i;
    return i;
}

void polynomial::normalize() {
    const std::int32_t d = degree();
    if (d == deg) return;
    polynomial shrunk(d);
    std::copy_n(coef.get(), static_cast<std::size_t>(d) + 1, shrunk.coef.get());
    *this = std::move(shrunk);
}

void polynomial::modcoef(std::int64_t n) {
    for (std::int32_t i = 0; i <= deg; ++i) (*this)[i] %= n;
}

void polynomial::multiplymod(const polynomial& b, std::int64_t n) {
    // Each term is below n in magnitude and an entry collects at most min(deg, b.deg) + 1 of them.
    polynomial product(deg + b.deg);
    for (std::int32_t i = 0; i <= deg; ++i) {
        for (std::int32_t j = 0; j <= b.deg; ++j) {
            product[i + j] += ((*this)[i] % n) * (b[j] % n) % n;
        }
    }
    *this = std::move(product);
    modcoef(n);
}

void polynomial::remainder(const polynomial& d) {
    const std::int32_t m = d.deg;
    const std::int32_t top = degree();
    if (top < m) return;
    for (std::int32_t k = top; k >= m; --k) {
        const std::int64_t o = (*this)[k] / d[m];
        for (std::int32_t j = k; j >= k - m; --j) (*this)[j] -= o * d[j - (k - m)];
    }
    deg = m - 1;
    normalize();
}

int compare(const polynomial& a, const polynomial& b) {
    if (a.deg != b.deg) return a.deg - b.deg;
    for (std::int32_t i = a.deg; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

namespace {

// Brings every coefficient into [0, n) and normalises, so that equal residues compare equal.
void to_residues(polynomial& p, std::int64_t n) {
    p.modcoef(n);
    for (std::int32_t i = 0; i <= p.deg; ++i) {
        if (p[i] < 0) p[i] += n;
    }
    p.normalize();
}

}  // namespace

polynomial literal_power(std::int32_t n, std::int32_t r, std::int32_t a) {
    polynomial modulus(r);
    modulus[r] = 1;
    modulus[0] = -1;
    polynomial p(1);
    p[0] = -a;
    p[1] = 1;
    const polynomial factor = p;
    for (std::int32_t i = 1; i < n; ++i) p.multiplymod(factor, n);
    p.remainder(modulus);
    to_residues(p, n);
    return p;
}

bool literal_congruence_holds(std::int32_t n, std::int32_t r, std::int32_t a) {
    polynomial modulus(r);
    modulus[r] = 1;
    modulus[0] = -1;
    polynomial s(n);
    s[n] = 1;
    s[0] = -a;
    s.modcoef(n);
    s.remainder(modulus);
    to_residues(s, n);
    return compare(s, literal_power(n, r, a)) == 0;
}
