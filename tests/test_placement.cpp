// The default threads of a rank of an MPI job: a table of hosts (the CPUs a rank may use, the
// ranks bound to the same set) with and without Slurm's CPUs per task, the reading of
// SLURM_CPUS_PER_TASK, and the warning when Slurm promised more CPUs than a rank has.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "placement.hpp"

namespace {

using placement::Cpus;

TEST(Placement, RanksShareTheCpusTheyAreBoundTo) {
    const struct {
        Cpus cpus;
        std::optional<unsigned> per_task;
        unsigned threads;
    } cases[] = {
        {{15, 1}, {}, 15},  // alone on its host, or bound to CPUs of its own
        {{15, 2}, {}, 7},   // mpiexec --bind-to none: 2 ranks on 15 CPUs
        {{15, 3}, {}, 5},   // 3 ranks bound to one socket
        {{1, 1}, {}, 1},    // bound to a core
        {{2, 5}, {}, 1},    // more ranks than CPUs: one thread each, never 0
        {{15, 0}, {}, 15},  // no count of ranks known
        {{64, 1}, 16, 16},  // Slurm's CPUs per task cap a rank that sees the whole node
        {{32, 4}, 8, 8},    // mpiexec --bind-to none in an allocation of 4 tasks of 8 CPUs
        {{1, 1}, 8, 1},     // srun without --cpus-per-task: bound to one CPU all the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cpus.usable) + " CPUs shared by " +
                     std::to_string(c.cpus.sharing) + ", per task " +
                     (c.per_task ? std::to_string(*c.per_task) : "unset"));
        EXPECT_EQ(placement::rank_threads(c.cpus, c.per_task), c.threads);
        // Slurm is told of only when its CPUs are more than the rank may use.
        const std::string warning = placement::per_task_warning(c.cpus, c.per_task);
        EXPECT_EQ(warning.empty(), !c.per_task || *c.per_task <= c.threads) << warning;
    }
    const std::string warning = placement::per_task_warning({1, 1}, 8);
    EXPECT_NE(warning.find("srun --cpus-per-task=$SLURM_CPUS_PER_TASK"), std::string::npos)
        << warning;
    EXPECT_NE(warning.find("SRUN_CPUS_PER_TASK"), std::string::npos) << warning;
}

TEST(Placement, ReadsSlurmCpusPerTask) {
    EXPECT_EQ(placement::cpus_per_task(nullptr), std::nullopt);
    EXPECT_EQ(placement::cpus_per_task("8"), 8u);
    EXPECT_EQ(placement::cpus_per_task("1"), 1u);
    // What is no count of CPUs is as if unset.
    for (const char* text : {"", "0", "-4", "8x", " 8", "8 ", "2(x3)", "99999999999"})
        EXPECT_EQ(placement::cpus_per_task(text), std::nullopt) << text;
}

}  // namespace
