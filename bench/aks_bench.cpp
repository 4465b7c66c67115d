// aks_bench N A0 A1: times the congruence check for a = A0..A1 on one thread, at the r that the
// walk of r picks for N, and prints "r=<r> a=<A0>..<A1> <ms per a> ms/a".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "aks.hpp"
#include "ring.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s N A0 A1\n", argv[0]);
        return 2;
    }
    const long n = std::atol(argv[1]), a0 = std::atol(argv[2]), a1 = std::atol(argv[3]);
    std::ostringstream stages;
    if (n < 2 || n > 2147483647 || a0 < 1 || a1 < a0 || a1 > 2147483647 ||
        !preliminary_tests(static_cast<std::int32_t>(n), stages)) {
        std::fprintf(stderr,
                     "N must be a number that reaches the congruence stage, 1 <= A0 <= A1\n");
        return 2;
    }
    ring::PowerRing ring(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(r));
    const auto start = std::chrono::steady_clock::now();
    long failed = 0;
    for (long a = a0; a <= a1 && failed == 0; ++a) {
        if (!ring.congruence_holds(static_cast<std::uint32_t>(a))) failed = a;
    }
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    const long count = (failed != 0 ? failed : a1) - a0 + 1;
    std::printf("r=%d a=%ld..%ld %.3f ms/a%s\n", r, a0, a1, ms.count() / double(count),
                failed != 0 ? " (a check failed)" : "");
    return 0;
}
