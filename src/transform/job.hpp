// What the squarer hands to a kernel: one squaring, over the primes of the kernel's family.
//
// Every kernel is the same level code (levels-inl.hpp) with its family's fill and lift
// (kernel30-inl.hpp, kernel50-inl.hpp) compiled for one instruction set, in a file of its own
// (kernel_*.cpp), and listed in the registry (registry.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "plan.hpp"
#include "tables.hpp"

namespace transform {

// The operand (a32 or a64), its linear square modulo `primes` primes of family F in buf by the
// transforms of the plan, and the lift of the folded square to out32 or out64 (the same width as
// the operand). With `wide` set, out64 holds wide->n.limbs() words per coefficient, the operand
// comes as `halves` = 2 limbs planes of its 32-bit halves (plane t: half t of every coefficient,
// `stride` values apart, zero from len up to the stride, which leaves plan_align of them at
// least), and `mod`
// is unused.
// What one call of a kernel runs of a square: the whole of it, the transforms of some of its
// primes alone (the calls for several threads, each with scratch of its own), or the lift alone
// once they are all done.
enum class Part { all, transforms, lift };

template <class F>
struct Job {
    using word = typename F::word;
    const u32* a32 = nullptr;
    const u64* a64 = nullptr;
    std::size_t len = 0;
    const Plan* plan = nullptr;
    unsigned log_n = 0;  // the plan's first transform: 2^log_n points
    std::size_t r = 0;
    u32* out32 = nullptr;
    u64* out64 = nullptr;
    const ModN<F>* mod = nullptr;
    const WideModN<F>* wide = nullptr;
    const u32* planes = nullptr;
    unsigned halves = 0;
    std::size_t stride = 0;
    // With step set (a 64-bit or wide operand), the square times (x - a): per prime the Shoup
    // multiplier of a and the scaled multiple w of n that the lift takes.
    bool step = false;
    std::array<Shoup<F>, F::max_count> step_a{};
    std::array<word, F::max_count> step_w{};
    // Or, with lift_step set (primes too few for the step's values), the square times (x - a)
    // taken in the lift: -a times the lift's places.
    const WideStep<F>* lift_step = nullptr;
    // The constants of the lift in 52-bit lanes, for odd n (wide or mod).
    const Places52<F>* places52 = nullptr;
    unsigned primes = 0;
    Part part = Part::all;
    unsigned from = 0, to = 0;  // the primes whose transforms this call runs: [from, to)
    // The lift's share of this call: part lift_part of lift_parts (several threads lift a shared
    // square's coefficients side by side).
    unsigned lift_part = 0, lift_parts = 1;
    std::array<word*, F::max_count> buf{};  // plan->room(0) values each
    word* scratch = nullptr;                // plan->scratch() values, shared by the primes in turn

    // The coefficients [begin, end) of the `count` that the lift writes which are this call's:
    // cut at multiples of 64, whole vectors and pairs of them for every kernel.
    std::pair<std::size_t, std::size_t> lift_range(std::size_t count) const {
        const auto cut = [&](unsigned g) {
            return g >= lift_parts ? count : count * g / lift_parts / 64 * 64;
        };
        return {cut(lift_part), cut(lift_part + 1)};
    }
};

// A square of residues modulo 50-bit primes from outside the family's list (the squares modulo many
// primes of crt_squarer.hpp), prime by prime: residues + i stride holds len values below 2p_i
// (primes[i].p), and gets back the min(2 len - 1, r) coefficients of their square folded by
// x^r - 1, times scale[i], below p_i; scale[i] takes the transform's N R^-1 out with it.
struct ResidueJob {
    const Plan* plan = nullptr;  // for len coefficients, in transforms the kernel runs itself
    std::size_t len = 0, r = 0, stride = 0;
    unsigned count = 0;
    const PrimeTables<Primes50>* primes = nullptr;
    const Shoup<Primes50>* scale = nullptr;
    u64* residues = nullptr;
    u64* buf = nullptr;      // plan->room(0) values
    u64* scratch = nullptr;  // plan->scratch() values
};

}  // namespace transform
