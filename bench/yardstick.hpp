// What the yardsticks (ntl_congruence, flint_congruence) share: their arguments N R A0 A1 and the
// line they print, which bench/compare.sh reads:
//   pass  <count> values  <ms> ms  <ms per a> ms/a          or   fail a=<first failing a>  ...
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yardstick {

// A whole decimal number >= min, or -1.
inline long parse(const char* s, long min) {
    if (*s < '0' || *s > '9') return -1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    return (*end != '\0' || errno != 0 || v < min) ? -1 : v;
}

// Whether s is a nonempty string of decimal digits (N, which may exceed any machine word).
inline bool digits(const char* s) {
    return s[0] != '\0' && std::strspn(s, "0123456789") == std::strlen(s);
}

inline int usage(const char* program) {
    std::fprintf(stderr, "usage: %s N R A0 A1    (N >= 2, R >= 1, 1 <= A0 <= A1)\n", program);
    return 2;
}

// The result line: `failed` the first failing a (0 if none), over a0..a1 in `ms` milliseconds.
inline void report(long failed, long a0, long a1, double ms) {
    const long count = (failed != 0 ? failed : a1) - a0 + 1;
    if (failed != 0)
        std::printf("fail a=%ld", failed);
    else
        std::printf("pass");
    std::printf("  %ld values  %.1f ms  %.3f ms/a\n", count, ms, ms / double(count));
}

}  // namespace yardstick
