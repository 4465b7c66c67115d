// The kernel that squares a run's polynomials, chosen by measurement on the CPU at hand.
//
// No fixed rule picks the fastest kernel everywhere: the 32-bit kernels need three to five primes
// where IFMA needs two or three, and what a prime's transform costs in each depends on the CPU and
// on the transform size. So the first ring of each class of work (the word size, the primes each
// kernel family needs, the transform size) times one square of its length in every candidate
// kernel and keeps the fastest for the rest of the process. Short polynomials are not measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "squarer.hpp"

namespace transform {

// From this r on the choice is measured; below it best_kernel() squares. A square of 2^12
// coefficients (a 2^13-point transform) takes about 0.1 ms with the vector kernels: shorter ones
// are too brief to time reliably against the noise of a shared machine, and so are the runs that
// use them, where the choice could save little.
inline constexpr std::size_t measured_from = std::size_t{1} << 12;

// The kernels set against each other for polynomials of r coefficients: every one this CPU
// supports but the portable one, which is never faster than a vector kernel; best_kernel() alone
// below measured_from.
std::vector<Kernel> candidates(std::size_t r);

// The kernel for squares of up to r coefficients mod n. Measured on the first call for each class
// of (n, r), from any thread: one thread measures while the others wait for its answer; later
// calls read it. best_kernel() when r is below measured_from or outside 1..max_r, or n below 2
// (the squarer refuses those itself).
Kernel kernel_for(std::uint64_t n, std::size_t r);
// The same for n >= 2 in limbs without leading zero limbs. Above 2^64 the candidates square
// polynomials of min(r, wide_measured_r) coefficients over the primes that r needs: the cost per
// point of each prime's transform and lift at that size ranks the kernels as at r, while the root
// tables of a transform of up to 2^22 points (tens of megabytes per prime) are built only for the
// kernel chosen.
Kernel kernel_for(std::span<const std::uint64_t> n, std::size_t r);
inline constexpr std::size_t wide_measured_r = std::size_t{1} << 15;

// Bytes that one thread holds while it measures for (n, r): a squarer with its transform buffers
// per candidate, and the polynomial and its square. 0 when kernel_for(n, r) does not measure.
std::size_t measuring_bytes(std::uint64_t n, std::size_t r);
std::size_t measuring_bytes(std::span<const std::uint64_t> n, std::size_t r);

// How many times this process has measured: once per class of (n, r).
std::size_t measurements();

}  // namespace transform
