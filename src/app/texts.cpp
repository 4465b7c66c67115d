// The Polish texts, written from the outcome of a test.
#include "texts.hpp"

#include <ostream>
#include <string>

namespace texts {

// The stage selects which part of the outcome is read: power is dereferenced for stage 1 alone, so
// it must be set there, and walk supplies the divisor for stage 2 or r and q for any later stage.
void stages(std::ostream& out, const aks::core::Outcome& o) {
    const aks::core::Number& x = o.n;
    if (o.stage == 0) {
        if (o.verdict == aks::Verdict::prime)
            out << x << " - liczba pierwsza\n";
        else
            out << x << " - ani liczba pierwsza, ani zlozona\n";
    } else if (o.stage == 1) {
        out << "test #1 a^b=n => " << o.power->base << "^" << o.power->exponent << "=" << x
            << " => liczba zlozona\n";
    } else if (o.stage == 2) {
        const std::uint32_t k = o.walk.divisor;
        out << "test #2 NWD: Liczba n=" << x << " ma dzielnik r=" << k << ", " << x << "/" << k
            << "=" << aks::core::quotient(x.magnitude, k) << " => liczba zlozona\n";
    } else {
        out << "r=" << o.walk.r << " | q=" << o.walk.q << "\n" << std::flush;
    }
}

// A zero failing_a prints the prime line, so call this only once the congruence stage has
// finished.
void verdict(std::ostream& out, const aks::core::Outcome& o) {
    if (o.failing_a != 0)
        out << "test #3: n=" << o.n << " to liczba zlozona\n";
    else
        out << "n=" << o.n << " to liczba pierwsza\n";
}

bool answer_without_test(std::ostream& out, std::uint64_t n) {
    if (n == 1) {
        out << "1 - ani liczba pierwsza, ani zlozona\n";
        return true;
    }
    if (n == 2 || n == 3) {
        out << n << " - liczba pierwsza\n";
        return true;
    }
    return false;
}

void time_line(std::ostream& out, std::int32_t elapsed) {
    // Converted to double so that the divisions keep their fractions: 1500 ms gives 1.5 s and
    // 0.025 min.
    const double ms = elapsed;
    out << "Czas: " << elapsed << " ms = " << ms / 1000 << " s = " << ms / 60000 << " min.\n";
}

namespace {

std::string time_left(std::uint64_t ms) {
    // Rounds up, so 1 ms left still shows as 1 s and only zero shows as 0 s.
    const std::uint64_t s = (ms + 999) / 1000;
    // Leftover seconds are dropped here: 3725 s gives 1 h 2 min.
    if (s >= 3600) return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
    if (s >= 60) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s) + " s";
}

}  // namespace

std::string progress(std::uint32_t done, std::uint32_t total, std::int64_t ms_left) {
    // Widened before multiplying, since done * 1000 overflows 32 bits from 4294968 on; total must
    // not be zero. Truncation keeps 9999 of 10000 at 99.9%.
    const std::uint64_t permille = std::uint64_t{done} * 1000 / total;
    std::string line = "Sprawdzono a: " + std::to_string(done) + " z " + std::to_string(total) +
                       " (" + std::to_string(permille / 10) + "." + std::to_string(permille % 10) +
                       "%)";
    if (ms_left >= 0) line += ", pozostalo ok. " + time_left(static_cast<std::uint64_t>(ms_left));
    return line;
}

}  // namespace texts
