// Powers of (x - a) in the ring (Z/n)[x]/(x^r - 1).
//
// Square-and-multiply over the bits of n: a square goes to the transform (schoolbook while the
// polynomial is short), a step by (x - a) is a shift and a scaled subtraction in O(r). Every result
// is folded by x^r - 1 and reduced mod n at once, so an element never holds more than r residues.
#pragma once

#include <cstdint>
#include <vector>

#include "transform.hpp"

namespace ring {

// One per thread; reuses its buffers from one power to the next.
class PowerRing {
  public:
    // 2 <= n < 2^31, 1 <= r <= transform::max_r.
    PowerRing(std::uint32_t n, std::uint32_t r);

    // (x - a)^n mod (x^r - 1, n): returns its r coefficients (constant term first), valid until the
    // next call.
    const std::vector<std::uint32_t>& power_of_linear(std::uint32_t a);

    // True when (x - a)^n == x^(n mod r) - a in this ring: the AKS congruence for one a.
    bool congruence_holds(std::uint32_t a);

  private:
    void square();
    void times_linear(std::uint32_t w, std::uint32_t w_shoup);  // times (x - a), w = -a mod n

    std::uint32_t n_;
    std::uint32_t r_;
    std::size_t len_ = 0;  // coefficients in use; below r until the first fold
    std::vector<std::uint32_t> p_;
    std::vector<std::uint32_t> next_;  // where times_linear writes, then swapped with p_
    transform::Squarer squarer_;
};

}  // namespace ring
