// Stages 1 and 2 for n at or above 2^64, exact with GMP (built only where GMP is found).
#pragma once

#include <iosfwd>

#include "aks.hpp"
#include "natural.hpp"

namespace wide {

// Stage 1: writes the test #1 line and returns true when n = a^b with b >= 2, for the smallest
// such a.
bool perfect_power(const Natural& n, std::ostream& out);

// preliminary_stages for n >= 2^64.
bool preliminary_stages(const Natural& n, std::ostream& out, Choice& walk);

}  // namespace wide
