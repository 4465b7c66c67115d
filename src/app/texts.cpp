// The Polish texts, written from the outcome of a test.
#include "texts.hpp"

#include <ostream>
#include <string>

namespace texts {

namespace {

using aks::Form;

// The lines of the 2004 and fast forms at and after the choice of r.
void form_lines(std::ostream& out, const aks::core::Outcome& o, bool after) {
    const aks::core::Number& x = o.n;
    // Pending is tested before the stage, so an undecided outcome gives its parameter line
    // whichever of stages and verdict asked for it.
    if (o.pending) {
        if (o.form == Form::aks2004) {
            out << "r=" << o.walk.r << " | ord_r(n)=" << o.aks2004.order << " | a<=" << o.bound
                << "\n";
        } else {
            const aks::core::FastParameters& f = o.fast;
            out << "r=" << f.r << " | K=" << f.K << " | l=" << f.ell << " | d=" << f.d
                << ", i=" << f.i << ", j=" << f.j << "\n";
        }
        out << std::flush;
        return;
    }
    // A decision at stage 3 reads the same for both forms. Here failing_a of 0 means that no a
    // failed, so n is reported prime.
    if (o.stage == 3) {
        if (o.failing_a != 0)
            out << "test #3: n=" << x << ", a=" << o.failing_a << " => liczba zlozona\n";
        else
            out << "n=" << x << " to liczba pierwsza\n";
        return;
    }
    // This branch ignores `after`: a 2004 outcome decided at stage 2 is written by whichever entry
    // point gets it, and passing it to both would write the line twice.
    if (o.form == Form::aks2004) {
        if (o.factor != 0) {
            out << "test #2 NWD: Liczba n=" << x << " ma dzielnik a=" << o.factor << ", " << x
                << "/" << o.factor << "=" << aks::core::quotient(x.magnitude, o.factor)
                << " => liczba zlozona\n";
        } else {
            // With no factor found and n <= r, the gcd checks have covered every value below n,
            // which in the AKS algorithm proves n prime.
            out << "test #2: n=" << x << " <= r=" << o.walk.r << " => liczba pierwsza\n";
        }
        return;
    }
    // The fast form decides at stage 2 only after its r line: by the trial division or Fermat.
    if (!after) return;
    // A known divisor takes precedence over a Fermat base, since it lets the line show the
    // division itself.
    if (o.factor != 0) {
        out << "test #2 dzielenie probne: Liczba n=" << x << " ma dzielnik p=" << o.factor << ", "
            << x << "/" << o.factor << "=" << aks::core::quotient(x.magnitude, o.factor)
            << " => liczba zlozona\n";
    } else if (o.fermat_base != 0) {
        // By Fermat's little theorem a prime n would give 1 here, so the base alone proves n
        // composite and no divisor can be named.
        out << "test #2 Fermat: n=" << x << ", b=" << o.fermat_base
            << ": b^(n-1) mod n != 1 => liczba zlozona\n";
    } else {
        // Reached when both factor and fermat_base are 0, so the outcome must already be decided
        // as prime.
        out << "test #2 dzielenie probne: n=" << x << " nie ma dzielnika do " << o.fast.trial_limit
            << " => liczba pierwsza\n";
    }
}

}  // namespace

void stages(std::ostream& out, const aks::core::Outcome& o) {
    const aks::core::Number& x = o.n;
    // Stages 0 and 1 share their wording across the forms and fall through to the lines below;
    // only from stage 2 on do the other forms have lines of their own.
    if (o.stage >= 2 && o.form != Form::aks2002) {
        form_lines(out, o, false);
        return;
    }
    if (o.stage == 0) {
        if (o.verdict == aks::Verdict::prime)
            out << x << " - liczba pierwsza\n";
        else
            out << x << " - ani liczba pierwsza, ani zlozona\n";
    } else if (o.stage == 1) {
        // At stage 1 the outcome must carry the power, as it is dereferenced without a test.
        out << "test #1 a^b=n => " << o.power->base << "^" << o.power->exponent << "=" << x
            << " => liczba zlozona\n";
    } else if (o.stage == 2) {
        const std::uint32_t k = o.walk.divisor;
        out << "test #2 NWD: Liczba n=" << x << " ma dzielnik r=" << k << ", " << x << "/" << k
            << "=" << aks::core::quotient(x.magnitude, k) << " => liczba zlozona\n";
    } else {
        // For the 2002 form this takes every stage above 2; `pending` is not looked at.
        out << "r=" << o.walk.r << " | q=" << o.walk.q << "\n" << std::flush;
    }
}

void verdict(std::ostream& out, const aks::core::Outcome& o) {
    if (o.form != Form::aks2002) {
        form_lines(out, o, true);
        return;
    }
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
    // A double keeps the fractions that integer division would drop: 1500 ms gives 1.5 s and 0.025
    // min.
    const double ms = elapsed;
    out << "Czas: " << elapsed << " ms = " << ms / 1000 << " s = " << ms / 60000 << " min.\n";
}

namespace {

std::string seconds_text(std::uint64_t s) {
    // Only the two largest units are kept, the rest is cut off: 3725 s becomes "1 h 2 min",
    // without its 5 s.
    if (s >= 3600) return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
    if (s >= 60) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s) + " s";
}

// What is left is rounded up: "0 s" only at the end.
std::string time_left(std::uint64_t ms) {
    return seconds_text((ms + 999) / 1000);
}

std::string percent(std::uint64_t done, std::uint64_t total) {
    // Works in whole thousandths, rounded down, so 100.0% appears only when done reaches total:
    // 15380 of 15381 gives 999, shown as 99.9%. The total must not be 0.
    const std::uint64_t permille = done * 1000 / total;
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// Elapsed time is rounded down, unlike the time left: 125999 ms reads "2 min 5 s elapsed".
std::string times(std::uint64_t elapsed_ms, std::int64_t ms_left) {
    std::string text = seconds_text(elapsed_ms / 1000) + " elapsed";
    // The sign is tested before the cast, because a negative value would turn into a huge unsigned
    // one.
    if (ms_left >= 0) text += ", about " + time_left(static_cast<std::uint64_t>(ms_left)) + " left";
    return text;
}

}  // namespace

std::string preliminary_progress(std::uint32_t done, std::uint32_t total, std::int64_t ms_left) {
    std::string line = "Testy wstepne: " + percent(done, total);
    if (ms_left >= 0) line += ", pozostalo ok. " + time_left(static_cast<std::uint64_t>(ms_left));
    return line;
}

// The counts widen to 64 bits inside percent, so multiplying by 1000 cannot overflow even for the
// largest 32-bit done.
std::string progress(std::uint32_t done, std::uint32_t total, std::int64_t ms_left) {
    std::string line = "Sprawdzono a: " + std::to_string(done) + " z " + std::to_string(total) +
                       " (" + percent(done, total) + ")";
    if (ms_left >= 0) line += ", pozostalo ok. " + time_left(static_cast<std::uint64_t>(ms_left));
    return line;
}

std::string progress_log(std::string_view program, std::uint32_t done, std::uint32_t total,
                         std::uint64_t elapsed_ms, std::int64_t ms_left) {
    return std::string(program) + ": progress: " + std::to_string(done) + " of " +
           std::to_string(total) + " values of a (" + percent(done, total) + "), " +
           times(elapsed_ms, ms_left);
}

std::string preliminary_log(std::string_view program, std::uint32_t done, std::uint32_t total,
                            std::uint64_t elapsed_ms, std::int64_t ms_left) {
    return std::string(program) + ": progress: trial division and Fermat checks " +
           percent(done, total) + ", " + times(elapsed_ms, ms_left);
}

}  // namespace texts
