// The public API (include/aks/aks.hpp) over the pipeline: numbers read as the command line reads
// them, the outcome turned into a Result, a std::stop_token bridged to the search's stop flag.
#include <aks/aks.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>

#include "pipeline.hpp"
#include "transform/registry.hpp"
#include "transform/squarer.hpp"

#ifndef AKS_VERSION
#error "AKS_VERSION must be defined by the build (CMake's project version)"
#endif

namespace aks {

namespace {

// core::read_number hands back either a message or a number; the message becomes the text of the
// std::invalid_argument, so callers of the public API see the reader's own wording.
core::Number number(std::string_view text) {
    auto read = core::read_number(std::string(text));
    if (auto* problem = std::get_if<std::string>(&read)) throw std::invalid_argument(*problem);
    return std::get<core::Number>(std::move(read));
}

// n >= 2, for the stages on their own.
Natural at_least_two(std::string_view text) {
    core::Number x = number(text);
    // The size test has to come before low(): 2^64 has a low word of 0 and would otherwise be
    // refused as below 2.
    if (x.negative || (x.magnitude.fits_u64() && x.magnitude.low() < 2))
        throw std::invalid_argument("'" + std::string(text) + "' is below 2");
    // The explicit move matters: x.magnitude is a member of a local, which a plain return would
    // copy.
    return std::move(x.magnitude);
}

// Checked at every entry that takes options, before n is read: a stop already requested ends the
// call whatever n is, and threads beyond the limit are refused.
void check(const Options& options) {
    // A default-constructed std::stop_token never reports a stop, so options without one pass
    // here.
    if (options.stop.stop_requested()) throw Stopped("stopped before the call");
    if (options.threads > max_threads)
        throw std::invalid_argument("Options::threads is " + std::to_string(options.threads) +
                                    ", more than the limit of " + std::to_string(max_threads) +
                                    " (0 takes every CPU this process may use)");
}

// r as the congruences take it.
void check_degree(std::uint32_t r) {
    // r comes straight from the caller here, unlike in prove_number, where the pipeline picks it;
    // both ends of the range are accepted.
    if (r < 2 || r > transform::max_r)
        throw std::invalid_argument("r=" + std::to_string(r) + " is outside 2.." +
                                    std::to_string(transform::max_r));
}

// Runs f and returns its result by value, turning only core::BeyondTransforms into the public
// Untestable. Other exceptions pass through, and prove_number relies on that to catch
// core::StopRequested outside this call.
template <class F>
auto testable(F&& f) {
    try {
        return f();
    } catch (const core::BeyondTransforms& beyond) {
        throw Untestable(beyond.what());
    }
}

// A stop flag that follows a stop token for as long as it lives.
class StopFlag {
  public:
    // If the token was already stopped, std::stop_callback runs the lambda inside this
    // constructor, so the flag is set before anyone can read it.
    explicit StopFlag(const std::stop_token& token)
        : callback_(token, [this] { flag_.store(true); }) {}
    // The callback holds this object's address, so a copy's callback would go on setting the
    // original's flag.
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;
    // The pointer is valid only while this object lives, so the StopFlag must outlast the work
    // that polls it.
    const std::atomic<bool>* get() const { return &flag_; }

  private:
    // Must stay declared before callback_: it is then initialised before a callback can fire
    // during construction, and destroyed only after callback_'s destructor has waited for one
    // running on another thread.
    std::atomic<bool> flag_{false};
    std::stop_callback<std::function<void()>> callback_;
};

// Copies only what the stage reached makes meaningful; fields skipped here keep Result's defaults.
Result to_result(const core::Outcome& o, std::chrono::steady_clock::duration elapsed) {
    std::ostringstream n;
    n << o.n;
    Result result;
    result.n = n.str();
    result.verdict = o.verdict;
    result.stage = o.stage;
    if (o.power) {
        result.base = o.power->base.decimal();
        result.exponent = o.power->exponent;
    }
    if (o.stage >= 2) {
        result.r = o.walk.r;
        result.q = o.walk.q;
    }
    if (o.walk.divisor != 0) result.divisor = std::to_string(o.walk.divisor);
    // Comes second so that it wins: with a walk divisor of 3 and a factor of 7, the result reports
    // 7.
    if (o.factor != 0) result.divisor = std::to_string(o.factor);
    result.bound = o.bound;
    result.failing_a = o.failing_a;
    result.form = o.form;
    // Undoes the q copied above for stage 2 and later: only the 2002 form reports one.
    if (o.form != Form::aks2002) result.q = 0;
    result.order = o.aks2004.order;
    if (o.form == Form::fast && o.stage >= 2) {
        result.K = o.fast.K;
        result.d = o.fast.d;
        result.i = o.fast.i;
        result.j = o.fast.j;
        result.trial_limit = o.fast.trial_limit;
        result.fermat_base = o.fermat_base;
    }
    // duration_cast truncates, so 1.9 ms is reported as 1 ms.
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    return result;
}

// Prepares the outcome, opens the checkpoint if one is named, and runs the search only if the
// outcome is still pending. A stop arrives in two ways, as StopRequested from the first two steps
// and as a flag from conclude; both leave as the same Stopped.
Result prove_number(const core::Number& x, const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    // The stop is honoured from the start: the walk of r, the choice of r of the other forms and
    // the check of a checkpoint's failing a take seconds at large n.
    const StopFlag stop(options.stop);
    const auto stopped = [&x] { return Stopped("the proof of " + x.text + " was stopped"); };
    core::Outcome o;
    std::optional<core::Resume> resume;
    try {
        o = testable([&] { return core::prepare(x, 0, true, options.form, stop.get()); });
        if (!options.checkpoint.empty()) {
            // Needs the prepared outcome, so it follows prepare. It runs even when nothing is
            // pending, so a refused checkpoint throws although the verdict may already be known.
            auto opened = core::Resume::open(options.checkpoint, o, stop.get());
            if (const auto* refusal = std::get_if<core::Resume::Refusal>(&opened))
                throw std::runtime_error(core::Resume::describe(*refusal, options.checkpoint));
            resume.emplace(std::move(std::get<core::Resume>(opened)));
        }
    } catch (const core::StopRequested&) {
        throw stopped();
    }
    if (o.pending) {
        core::Run run;
        run.threads = options.threads;
        run.progress = options.progress;
        run.stop = stop.get();
        // Points into the local optional, which outlives the conclude call below.
        run.resume = resume ? &*resume : nullptr;
        const core::Concluded concluded = core::conclude(o, run);
        if (concluded.stopped) throw stopped();
    }
    return to_result(o, std::chrono::steady_clock::now() - start);
}

}  // namespace

Result prove(std::string_view n, const Options& options) {
    check(options);
    return prove_number(number(n), options);
}

// For n = -5 the cast gives 2^64 - 5, and 0 minus that wraps to 5; the sign travels separately,
// and negative n is not refused here.
Result prove_signed(std::int64_t n, const Options& options) {
    check(options);
    // The magnitude of -2^63 in unsigned arithmetic, without signed overflow.
    const std::uint64_t magnitude =
        n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return prove_number({n < 0, magnitude, std::to_string(n)}, options);
}

Result prove_unsigned(std::uint64_t n, const Options& options) {
    check(options);
    return prove_number({false, n, std::to_string(n)}, options);
}

std::optional<Power> perfect_power(std::string_view n) {
    const Natural x = at_least_two(n);
    const std::optional<core::Power> found = testable([&x] { return core::perfect_power(x); });
    if (!found) return std::nullopt;
    return Power{found->base.decimal(), found->exponent};
}

// When the walk meets a divisor, the bound is left at 0 and congruence_bound is not called.
Choice choose_r(std::string_view n) {
    const Natural x = at_least_two(n);
    const core::Walk walk = testable([&x] { return core::walk_of_r(x); });
    return {walk.r, walk.q, walk.divisor,
            walk.divisor != 0 ? 0 : core::congruence_bound(x, walk.r)};
}

// Builds a ring for this one a, so testing many values for the same n and r is better left to
// first_failing_a. Form::fast and Form::aks2002 give the same test; only aks2004 changes it.
bool congruence_holds(std::string_view n, std::uint32_t r, std::uint32_t a, Form form) {
    const Natural x = at_least_two(n);
    check_degree(r);
    // With a = 0 both sides are x^n, equal modulo x^r - 1, so the test could tell nothing about n.
    if (a == 0) throw std::invalid_argument("a=0: the congruence holds for every n there");
    return core::congruence_ring(x, r, form == Form::aks2004).congruence_holds(a);
}

// Uses the stop, threads, progress and form from the options; a checkpoint named there is not
// opened.
std::uint32_t first_failing_a(std::string_view n, std::uint32_t r, std::uint32_t bound,
                              const Options& options) {
    check(options);
    const Natural x = at_least_two(n);
    check_degree(r);
    const StopFlag stop(options.stop);
    const core::SearchResult result =
        core::search_congruences(x, r, bound, options.threads, options.progress,
                                 {{}, {}, stop.get(), {}}, options.form == Form::aks2004);
    // Tested before failed is read, so an interrupted search throws instead of passing for a
    // finished one.
    if (result.stopped)
        throw Stopped("the search of the congruences for " + std::string(n) + " was stopped");
    return result.failed;
}

// The switch has no default label, so compilers can warn when an enumerator is added without a
// name; a value outside the enumerators gives "neither".
std::string to_string(Verdict verdict) {
    switch (verdict) {
        case Verdict::prime:
            return "prime";
        case Verdict::composite:
            return "composite";
        case Verdict::neither:
            break;
    }
    return "neither";
}

std::string to_string(Form form) {
    switch (form) {
        case Form::aks2004:
            return "2004";
        case Form::fast:
            return "fast";
        case Form::aks2002:
            break;
    }
    return "2002";
}

// The inverse of to_string(Form): the three names must be kept in step. The match is exact, so
// "Fast" or " 2004" gives nullopt.
std::optional<Form> form_named(std::string_view name) {
    if (name == "2002") return Form::aks2002;
    if (name == "2004") return Form::aks2004;
    if (name == "fast") return Form::fast;
    return std::nullopt;
}

std::string version() {
    return AKS_VERSION;
}

// Names the kernel best_kernel() returns regardless of n and r; a ring without a given kernel asks
// kernel_for(n, r) instead.
std::string kernel() {
    return transform::target(transform::best_kernel()).name;
}

}  // namespace aks
