// The registry of kernels: one row per instruction-set variant of the transform, with its name, its
// prime family, the test of whether this CPU runs it, the smallest transform it runs and its entry
// point. The kernel names, the choice of kernel and the fallback for short transforms all read it.
#pragma once

#include <cstddef>

#include "job.hpp"
#include "kernels.hpp"

namespace transform {

enum class Family { primes30, primes50 };

struct Target {
    Kernel kernel;
    const char* name;
    Family family;
    bool baseline;  // plain C++ that every CPU runs; measured only where no other kernel runs
    // The rest is null where the kernel is not built (the x86 kernels on other CPUs).
    bool (*supported)();        // whether this CPU runs it
    std::size_t (*min_size)();  // smallest transform it runs
    // buf[i] <- N c R^-1 mod p_i, c the linear square, then the lift into out: the entry point of
    // its family (the other one is null).
    void (*run30)(const Job<Primes30>&);
    void (*run50)(const Job<Primes50>&);
    // The 50-bit family's squares of residues modulo primes outside its list (null for the
    // 30-bit family).
    void (*residues50)(const ResidueJob&);

    void run(const Job<Primes30>& job) const { run30(job); }
    void run(const Job<Primes50>& job) const { run50(job); }
};

const Target& target(Kernel k);
// What runs k's transforms of `size` points: k itself, or, for a transform too short for it, the
// nearest supported kernel of its family before it in the registry that runs one this short.
const Target& target_for(Kernel k, std::size_t size);
// log2 of the shortest transform that k or the kernels it falls back to run: where its plans start.
unsigned min_log(Kernel k);

}  // namespace transform
