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
#include <stdexcept>
#include <string>
#include <variant>

#include "checkpoint.hpp"
#include "forms.hpp"
#include "number.hpp"
#include "stages.hpp"
#include "trial.hpp"

namespace aks::core {

// What the stages came to for one N.
struct Outcome {
    Number n;
    Form form = Form::aks2002;
    Verdict verdict = Verdict::neither;
    int stage = 0;               // the deciding stage, as in aks::Result; 3 while pending
    bool pending = false;        // prepared, with the congruences still to run
    std::optional<Power> power;  // stage 1
    Walk walk;                   // stage 2's r and q (and its divisor); the r of stage 3
    std::uint32_t bound = 0;     // stage 3: the values of a (ell in the fast form)
    std::uint32_t failing_a = 0;
    Parameters2004 aks2004;  // the 2004 form's r, order and bound
    FastParameters fast;     // the fast form's parameters
    // Stage 2 of the 2004 form: the smallest a <= r with 1 < gcd(a, n) < n; of the fast form: the
    // smallest prime divisor below ell^2 (up to sqrt n). 0 for none.
    std::uint64_t factor = 0;
    std::uint32_t fermat_base = 0;  // fast, stage 2: the b with b^(n-1) != 1 mod n
    // Milliseconds stages 0 to 2 took, by the clock of whoever ran them ahead of the test; the
    // time line counts them with the congruences.
    std::uint32_t prepare_ms = 0;
};

// Stages 0 to 2 of `form`: n below 2 is neither, and with `answer_small` 2 and 3 are prime at
// once; then a perfect power; then the choice of r. In the 2002 form the walk of r, whose divisor
// proves n composite; in the 2004 form a divisor a <= r of n proves it composite and n <= r prime;
// otherwise the outcome is pending with r and the bound (for the fast form with its trial division
// and Fermat checks too, which conclude runs). `q_before` is the q a walk that meets no prime r
// leaves. BeyondTransforms for an n this build cannot test; StopRequested once `stop` is set.
Outcome prepare(const Number& x, std::uint32_t q_before = 0, bool answer_small = true,
                Form form = Form::aks2002, const std::atomic<bool>* stop = nullptr);

// The parameters of a pending outcome's form beyond r and the bound, as its checkpoint records
// them (empty for the 2002 and 2004 forms).
std::string parameters_text(const Outcome& o);

// One search of the congruences, as a run asks for it.
struct SearchTask {
    Natural n;
    std::uint32_t degree;
    std::uint32_t bound;
    bool plus;         // (x + a)^n == x^n + a, the 2004 form's congruence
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
    // For the prepared outcome of the one N (decided or pending). StopRequested once `stop` is
    // set while the file's failing a is checked again.
    static std::variant<Resume, Refusal> open(const std::string& file, const Outcome& prepared,
                                              const std::atomic<bool>* stop = nullptr);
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
    // The fast form's trial division and Fermat checks, as they go: done of total.
    RangeProgressFn stage_progress = {};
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

// Thrown by conclude when a value of a that the checkpoint lists as verified fails when checked
// again: the file was not written by a run for this n, and nothing it says is used. what() is
// the message for the user, as Resume::describe words it.
struct ForgedCheckpoint : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Concluded {
    bool stopped = false;           // ended by the stop before the verdict
    std::string last_save_problem;  // why the last save of the checkpoint failed; empty if none
};

// What is left of a pending outcome: the fast form's trial division and Fermat checks, then the
// congruences; sets its verdict (and the stage, factor, base or failing a that decided), unless
// the stop ended it. A checkpoint's claims are checked before a verdict rests on them: a = 1 and
// a random sample of the values it lists as verified, and every value below its failing a, so
// that the failing a stated is the smallest (ForgedCheckpoint when a listed value fails).
Concluded conclude(Outcome& outcome, const Run& run);

}  // namespace aks::core
