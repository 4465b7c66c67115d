// How many threads one rank of an MPI job (aks_mpi) searches on by default. A rank may use the CPUs
// it is bound to; ranks of one host bound to the same CPUs (OpenMPI's --bind-to none, or its
// binding to a whole socket for more than two ranks) share them out evenly, so that the host's
// CPUs are neither left idle nor oversubscribed; ranks bound to CPUs of their own each take all of
// theirs. Under Slurm, SLURM_CPUS_PER_TASK says how many CPUs a task was given, which also caps a
// rank that sees more (a node without CPU binding).
#pragma once

#include <optional>
#include <string>

namespace placement {

// What a rank knows of its CPUs: how many it may use, and how many ranks of its host (itself
// included) are bound to the very same set.
struct Cpus {
    unsigned usable;
    unsigned sharing;
};

// SLURM_CPUS_PER_TASK's value (`text`, null when unset) as a count; nothing when unset, or not a
// whole number from 1 up.
std::optional<unsigned> cpus_per_task(const char* text);

// The default threads of a rank: its share of its CPUs, at least 1, no more than Slurm's CPUs per
// task when that is given.
unsigned rank_threads(Cpus cpus, std::optional<unsigned> per_task);

// Why Slurm's CPUs per task are more than rank 0 may use, as a sentence for rank 0 to write;
// empty when they are not. Since Slurm 22.05 srun does not take --cpus-per-task from the
// allocation, so its tasks are bound to one CPU each unless told.
std::string per_task_warning(Cpus cpus, std::optional<unsigned> per_task);

}  // namespace placement
