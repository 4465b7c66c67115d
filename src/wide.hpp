// Stage 1 for n at or above 2^64, exact with GMP (built only where GMP is found).
#pragma once

#include <optional>
#include <utility>

#include "natural.hpp"

namespace wide {

// The smallest base b, with its exponent e >= 2, for which n = b^e, or nothing.
std::optional<std::pair<Natural, unsigned>> perfect_power(const Natural& n);

}  // namespace wide
