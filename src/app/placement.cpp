// The default threads of a rank of an MPI job from its CPUs and Slurm's CPUs per task
// (placement.hpp).
#include "placement.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

namespace placement {

std::optional<unsigned> cpus_per_task(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view value(text);
    unsigned count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // The end check refuses trailing text, so "8x" gives nothing rather than 8; a sign, a leading
    // space or a value too big for unsigned is refused too.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || count == 0)
        return std::nullopt;
    return count;
}

namespace {

unsigned share(Cpus cpus) {
    // The inner max keeps a sharing of 0 from dividing by zero. The division rounds down: 64 CPUs
    // among 3 ranks give 21 each, and 2 among 4 give 0, raised to 1.
    return std::max(1u, cpus.usable / std::max(1u, cpus.sharing));
}

}  // namespace

unsigned rank_threads(Cpus cpus, std::optional<unsigned> per_task) {
    const unsigned mine = share(cpus);
    // Slurm's count can only lower the share: 8 against 21 gives 8, 32 gives 21.
    return per_task ? std::min(*per_task, mine) : mine;
}

std::string per_task_warning(Cpus cpus, std::optional<unsigned> per_task) {
    const unsigned mine = share(cpus);
    // Past this test rank_threads returns mine, the number the message quotes.
    if (!per_task || *per_task <= mine) return {};
    return "Slurm gives each task " + std::to_string(*per_task) +
           " CPUs (SLURM_CPUS_PER_TASK), but rank 0 may use only " + std::to_string(mine) +
           " and searches on as many threads; start the ranks with srun "
           "--cpus-per-task=$SLURM_CPUS_PER_TASK (or export "
           "SRUN_CPUS_PER_TASK=$SLURM_CPUS_PER_TASK before srun)";
}

}  // namespace placement
