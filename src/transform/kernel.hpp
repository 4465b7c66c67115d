// What the squarer hands to a 32-bit kernel, and the kernels' entry points.
//
// Every kernel is the same level code (kernel-inl.hpp) compiled for one instruction set: portable
// scalar code everywhere, AVX2 and AVX-512F on x86-64, each in a file of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plan.hpp"
#include "tables.hpp"

namespace transform {

// One squaring: the operand (a32, or a64 for moduli from 2^31 up), its linear square modulo
// `primes` primes in buf by the transforms of the plan, and the lift of the folded square to out32
// (n < 2^31, three primes) or out64.
struct Job {
    const u32* a32 = nullptr;
    const u64* a64 = nullptr;
    std::size_t len = 0;
    const Plan* plan = nullptr;
    unsigned log_n = 0;  // the plan's first transform: 2^log_n points
    std::size_t r = 0;
    u32* out32 = nullptr;
    u64* out64 = nullptr;
    const ModN* mod = nullptr;
    const ModN64* mod64 = nullptr;
    unsigned primes = 0;
    std::array<u32*, max_primes> buf{};  // plan->room(0) values each
    u32* scratch = nullptr;              // plan->scratch() values, shared by the primes in turn
};

namespace portable_kernel {
std::size_t min_size();    // smallest transform it runs
void run(const Job& job);  // buf[i] <- N c R^-1 mod p_i, c the linear square; then the lift
// The lift of [begin, end) (those below `folded` with index + r folded in): the vector kernels'
// tails.
void lift(const Job& job, std::size_t begin, std::size_t end, std::size_t folded);
}  // namespace portable_kernel
#if defined(__x86_64__)
namespace avx2_kernel {
std::size_t min_size();    // smallest transform it runs
void run(const Job& job);  // buf[i] <- N c R^-1 mod p_i, c the linear square; then the lift
}  // namespace avx2_kernel
namespace avx512_kernel {
std::size_t min_size();    // smallest transform it runs
void run(const Job& job);  // buf[i] <- N c R^-1 mod p_i, c the linear square; then the lift
}  // namespace avx512_kernel
#endif

}  // namespace transform
