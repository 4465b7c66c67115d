// The test of one N, the same for every front end (the console, aks, aks_mpi and the library's
// API): prepare runs the short stages up to the choice of r, conclude the congruences, through a
// search that a front end may replace (aks_mpi spreads it over the ranks of its job) and with a
// checkpoint to resume from. Nothing here writes text: the front ends write what the outcome says.
#pragma once

#include <aks/aks.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "checkpoint.hpp"
#include "number.hpp"
#include "stages.hpp"

namespace aks::core {

// What the stages came to for one N.
struct Outcome {
    Number n;
    Verdict verdict = Verdict::neither;
    int stage = 0;               // the deciding stage, as in aks::Result; 3 while pending
    bool pending = false;        // prepared, with the congruences still to run
    std::optional<Power> power;  // stage 1
    Walk walk;                   // stage 2's r and q (and its divisor); the r of stage 3
    std::uint32_t bound = 0;     // stage 3
    std::uint32_t failing_a = 0;
    // Milliseconds stages 0 to 2 took, by the clock of whoever ran them ahead of the test; the
    // time line counts them with the congruences.
    std::uint32_t prepare_ms = 0;
};

// Stages 0 to 2: n below 2 is neither, and with `answer_small` 2 and 3 are prime at once; then a
// perfect power, then the walk of r, whose divisor proves n composite; otherwise the outcome is
// pending with r, q and the bound. `q_before` is the q a walk that meets no prime r leaves.
// BeyondTransforms for an n this build cannot test.
Outcome prepare(const Number& x, std::uint32_t q_before = 0, bool answer_small = true);

// One search of the congruences, as a run asks for it.
struct SearchTask {
    Natural n;
    std::uint32_t degree;
    std::uint32_t bound;
    unsigned threads;  // 0 for as many as the process may use
    const ProgressFn& progress;
    const SearchHooks& hooks;
    std::function<void()> save;  // writes the checkpoint at once; empty without one
};

// How the congruences are searched: by default search_congruences on this process's threads.
using Search = std::function<SearchResult(const SearchTask&)>;

// The checkpoint of one N's congruence stage, locked for this run, checked against the number and
// written once before the test starts, so that a file that does not fit, a file in use and a place
// that cannot be written are all refused before anything else happens.
class Resume {
  public:
    struct Refusal {
        enum class Kind { refused, in_use, cannot_write } kind;
        std::string problem;
    };
    // For the prepared outcome of the one N (decided or pending).
    static std::variant<Resume, Refusal> open(const std::string& file, const Outcome& prepared);
    // What a refusal means and what to do, as a sentence without the program's name.
    static std::string describe(const Refusal& refusal, const std::string& file);

    const std::string& file() const { return file_; }
    // The state the congruence stage starts from; none when N is decided before it.
    const std::optional<checkpoint::State>& start() const { return start_; }

  private:
    Resume(std::string file, checkpoint::Lock lock, std::optional<checkpoint::State> start)
        : file_(std::move(file)), lock_(std::move(lock)), start_(std::move(start)) {}

    std::string file_;
    checkpoint::Lock lock_;  // held until the run ends
    std::optional<checkpoint::State> start_;
};

// How stage 3 runs.
struct Run {
    unsigned threads = 0;  // 0 for as many as the process may use
    ProgressFn progress = {};
    const std::atomic<bool>* stop = nullptr;  // set to end the search
    // Called once the stop is seen (and the checkpoint saved): may end the process at once.
    std::function<void()> stopping = {};
    Search search = {};  // empty: search_congruences
    Resume* resume = nullptr;
    std::chrono::milliseconds save_interval{5000};
    // Hears why a save of the checkpoint failed while the search goes on, and an empty text once
    // a save works again.
    std::function<void(const std::string& problem)> save_warning = {};
};

struct Concluded {
    bool stopped = false;           // ended by the stop before the verdict
    std::string last_save_problem;  // why the last save of the checkpoint failed; empty if none
};

// Stage 3 for a pending outcome: sets its verdict and failing a, unless the stop ended it.
Concluded conclude(Outcome& outcome, const Run& run);

}  // namespace aks::core
