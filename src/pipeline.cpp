// The test of one N: the stages in order, each ending the test once it decides, then the search
// of the congruences with the checkpoint's hooks around it.
#include "pipeline.hpp"

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "trial.hpp"

namespace aks::core {

namespace {

// Stage 2 and the choice of r for the 2004 and fast forms.
void choose(Outcome& o, const std::atomic<bool>* stop) {
    const Natural& n = o.n.magnitude;
    if (o.form == Form::aks2004) {
        o.aks2004 = choose_2004(n, stop);
        o.walk.r = o.aks2004.r;
        // 1 < gcd(a, n) < n for some a <= r: the smallest such a is n's smallest prime factor.
        const std::uint64_t below_n = n.fits_u64() ? n.low() - 1 : o.aks2004.r;
        const std::uint64_t limit = std::min<std::uint64_t>(o.aks2004.r, below_n);
        const TrialResult trial = trial_division(n, limit, 1, {}, stop);
        if (trial.stopped) throw StopRequested{};
        o.factor = trial.divisor;
        if (o.factor != 0) return;
        if (n.fits_u64() && n.low() <= o.aks2004.r) {
            o.verdict = Verdict::prime;
            return;
        }
        o.bound = o.aks2004.bound;
    } else {
        o.fast = choose_fast(n, stop);
        o.walk.r = o.fast.r;
        o.bound = o.fast.ell;
    }
    o.stage = 3;
    o.pending = true;
}

}  // namespace

std::string parameters_text(const Outcome& o) {
    if (o.form != Form::fast) return {};
    const FastParameters& f = o.fast;
    return "K " + std::to_string(f.K) + " ell " + std::to_string(f.ell) + " d " +
           std::to_string(f.d) + " i " + std::to_string(f.i) + " j " + std::to_string(f.j);
}

Outcome prepare(const Number& x, std::uint32_t q_before, bool answer_small, Form form,
                const std::atomic<bool>* stop) {
    Outcome o;
    o.n = x;
    o.form = form;
    const Natural& n = x.magnitude;
    if (x.negative || (n.fits_u64() && n.low() < 2)) return o;
    if (answer_small && n.fits_u64() && n.low() < 4) {
        o.verdict = Verdict::prime;
        return o;
    }
    o.verdict = Verdict::composite;
    o.stage = 1;
    o.power = perfect_power(n);
    if (o.power) return o;
    o.stage = 2;
    if (form != Form::aks2002) {
        choose(o, stop);
        return o;
    }
    o.walk = walk_of_r(n, q_before, stop);
    if (o.walk.divisor != 0) return o;
    o.stage = 3;
    o.pending = true;
    o.bound = congruence_bound(n, o.walk.r);
    return o;
}

std::variant<Resume, Resume::Refusal> Resume::open(const std::string& file, const Outcome& prepared,
                                                   const std::atomic<bool>* stop) {
    using Kind = Refusal::Kind;
    auto taken = checkpoint::Lock::take(file);
    if (const auto* problem = std::get_if<std::string>(&taken))
        return Refusal{problem->starts_with("is in use") ? Kind::in_use : Kind::cannot_write,
                       *problem};
    checkpoint::Lock lock = std::move(std::get<checkpoint::Lock>(taken));

    const Number& x = prepared.n;
    std::ostringstream n_text;
    n_text << x;
    const std::uint32_t r = prepared.walk.r;
    std::optional<checkpoint::State> start;
    checkpoint::Found found = checkpoint::read(file);
    if (found.kind == checkpoint::Found::Kind::refused)
        return Refusal{Kind::refused, found.problem};
    if (found.kind == checkpoint::Found::Kind::state) {
        const checkpoint::State& state = found.state;
        if (x.negative || x.magnitude != state.n) {
            return Refusal{Kind::refused,
                           "was made for n=" + state.n.decimal() + ", not for n=" + n_text.str()};
        }
        if (!prepared.pending) {
            return Refusal{Kind::refused, "is for n=" + n_text.str() +
                                              ", which is decided before the congruence stage"};
        }
        const std::string form = to_string(prepared.form);
        const std::string parameters = parameters_text(prepared);
        if (state.form != form || state.parameters != parameters) {
            const auto described = [](const std::string& f, const std::string& p) {
                return "the " + f + " form" + (p.empty() ? "" : " (" + p + ")");
            };
            return Refusal{Kind::refused,
                           "was made for " + described(state.form, state.parameters) +
                               ", but this run takes " + described(form, parameters)};
        }
        if (state.r != r || state.bound != prepared.bound) {
            return Refusal{Kind::refused,
                           "was made for r=" + std::to_string(state.r) + " and bound " +
                               std::to_string(state.bound) + ", but n=" + n_text.str() + " has r=" +
                               std::to_string(r) + " and bound " + std::to_string(prepared.bound)};
        }
        // A composite verdict from the file costs one congruence to confirm before it is
        // stated (seconds to hours, so the stop is looked at between its squarings); conclude
        // checks the rest of what the file claims.
        if (state.failed != 0) {
            const bool plus = prepared.form == Form::aks2004;
            const std::optional<bool> holds =
                congruence_ring(x.magnitude, r, plus).congruence_holds(state.failed, [stop] {
                    return stop != nullptr && stop->load(std::memory_order_relaxed);
                });
            if (!holds) throw StopRequested{};
            if (*holds) {
                return Refusal{Kind::refused, "is inconsistent (failed " +
                                                  std::to_string(state.failed) +
                                                  " passes the congruence when checked again)"};
            }
        }
        start = std::move(found.state);
    } else if (prepared.pending) {
        start =
            checkpoint::State{x.magnitude, r, prepared.bound,           0,
                              {},          0, to_string(prepared.form), parameters_text(prepared)};
    }
    if (start && !start->finished()) {
        const std::string problem = checkpoint::write_atomically(file, checkpoint::to_text(*start));
        if (!problem.empty()) return Refusal{Kind::cannot_write, problem};
    }
    return Resume(file, std::move(lock), std::move(start));
}

std::string Resume::describe(const Refusal& refusal, const std::string& file) {
    const std::string name = checkpoint::escaped(file);
    switch (refusal.kind) {
        case Refusal::Kind::in_use:
            return "checkpoint '" + name + "' " + refusal.problem +
                   "; wait for that run to end or choose another file name";
        case Refusal::Kind::cannot_write:
            // Something under the lock's name that is not a lock file of aks: the user's to judge.
            if (refusal.problem.find("' is in the way: ") != std::string::npos)
                return "cannot write checkpoint '" + name + "': " + refusal.problem +
                       "; move it away or choose another file name";
            return "cannot write checkpoint '" + name + "': " + refusal.problem +
                   "; check the path, the folder's permissions and the free space, or choose "
                   "another file name";
        case Refusal::Kind::refused:
            break;
    }
    return "checkpoint '" + name + "' " + refusal.problem +
           "; remove it or choose another file name";
}

namespace {

SearchResult search(const Run& run, const SearchTask& task) {
    if (run.search) return run.search(task);
    return search_congruences(task.n, task.degree, task.bound, task.threads, task.progress,
                              task.hooks, task.plus);
}

// The values of a that a checkpoint lists as verified and a run checks again before it trusts
// the rest: a = 1, where a composite n almost always fails, and 8 others at random (every one
// when there are at most 16), so that a file listing values it never verified is caught unless
// every value it lied about escapes the sample.
std::set<std::uint32_t> sample_of(const checkpoint::State& state) {
    constexpr std::size_t drawn = 8, all_below = 16;
    const std::vector<std::uint32_t> above(state.done_above.begin(), state.done_above.end());
    const std::size_t count = state.done_below + above.size();
    const auto listed = [&](std::size_t i) {
        return i < state.done_below ? static_cast<std::uint32_t>(i + 1)
                                    : above[i - state.done_below];
    };
    std::set<std::uint32_t> sample;
    if (state.passes(1)) sample.insert(1);
    if (count <= all_below) {
        for (std::size_t i = 0; i < count; ++i) sample.insert(listed(i));
        return sample;
    }
    std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, count - 1);
    for (std::size_t taken = 0; taken < drawn;) taken += sample.insert(listed(pick(random))).second;
    return sample;
}

void settle(Outcome& o, std::uint32_t failed) {
    o.pending = false;
    o.failing_a = failed;
    o.verdict = failed != 0 ? Verdict::composite : Verdict::prime;
}

// Decided at stage 2 after all.
void settle_early(Outcome& o, Verdict verdict) {
    o.pending = false;
    o.stage = 2;
    o.verdict = verdict;
}

// The fast form's trial division and Fermat checks: true when they leave the congruences to run,
// false when they decided n or the stop ended them (`stopped`).
bool preliminaries(Outcome& o, const Run& run, bool& stopped) {
    if (o.form != Form::fast) return true;
    const Natural& n = o.n.magnitude;
    const auto stop_seen = [&run] { return run.stop != nullptr && run.stop->load(); };
    const TrialResult trial =
        trial_division(n, o.fast.trial_limit, run.threads, run.stage_progress, run.stop);
    if (trial.stopped || stop_seen()) {
        stopped = true;
        return false;
    }
    if (trial.divisor != 0) {
        o.factor = trial.divisor;
        settle_early(o, Verdict::composite);
        return false;
    }
    if (o.fast.trial_decides) {
        settle_early(o, Verdict::prime);
        return false;
    }
    const FermatResult fermat =
        fermat_failure(n, o.fast.ell, run.threads, run.stage_progress, run.stop);
    if (fermat.stopped) {
        stopped = true;
        return false;
    }
    if (fermat.base != 0) {
        o.fermat_base = static_cast<std::uint32_t>(fermat.base);
        settle_early(o, Verdict::composite);
        return false;
    }
    return true;
}

}  // namespace

Concluded conclude(Outcome& o, const Run& run) {
    const Natural& n = o.n.magnitude;
    const std::uint32_t r = o.walk.r;
    const bool plus = o.form == Form::aks2004;
    // Checked again on every run, resumed or not: no file vouches for them.
    bool stopped = false;
    if (!preliminaries(o, run, stopped)) {
        if (stopped && run.stopping) run.stopping();
        return {stopped, {}};
    }
    if (run.resume == nullptr) {
        const SearchHooks hooks{{}, {}, run.stop, run.stopping};
        const SearchResult result =
            search(run, {n, r, o.bound, plus, run.threads, run.progress, hooks, {}});
        if (result.stopped) return {true, {}};
        settle(o, result.failed);
        return {};
    }
    const Resume& resume = *run.resume;
    const checkpoint::State& state = *resume.start();
    const auto forged = [&resume](std::uint32_t a) {
        return ForgedCheckpoint(
            Resume::describe({Resume::Refusal::Kind::refused,
                              "is forged (it lists a=" + std::to_string(a) +
                                  " as verified, but its congruence fails when checked again)"},
                             resume.file()));
    };
    if (state.failed != 0) {
        // The failing a was confirmed as the file was opened, but nothing below it is taken on
        // trust: a smaller one that fails is the one stated, and kept in the file.
        const SearchHooks hooks{{}, {}, run.stop, run.stopping};
        SearchResult below{0, false};
        if (state.failed > 1)
            below =
                search(run, {n, r, state.failed - 1, plus, run.threads, run.progress, hooks, {}});
        if (below.stopped) return {true, {}};
        if (below.failed == 0) {
            settle(o, state.failed);
            return {};
        }
        if (state.passes(below.failed)) throw forged(below.failed);
        settle(o, below.failed);
        checkpoint::State smaller = state;
        smaller.record(below.failed, false);
        return {false, checkpoint::write_atomically(resume.file(), checkpoint::to_text(smaller))};
    }
    // The values the file lists as verified are trusted, but for a sample checked again with
    // the ones left to do; a listed value that fails proves the file forged.
    const std::set<std::uint32_t> sample = sample_of(state);
    const auto trusted = [&state, &sample](std::uint32_t a) {
        return state.passes(a) && !sample.contains(a);
    };
    checkpoint::Keeper keeper(
        resume.file(), state, run.save_interval,
        run.save_warning ? run.save_warning : [](const std::string&) {});
    const SearchHooks hooks{trusted,
                            [&state, &keeper](std::uint32_t a, bool holds) {
                                // A sampled value tells the file nothing new, whatever its result.
                                if (!state.passes(a)) keeper.checked(a, holds);
                            },
                            run.stop,
                            [&run, &keeper] {
                                keeper.save();
                                if (run.stopping) run.stopping();
                            }};
    SearchResult result{0, false};
    try {
        result = search(run, {n, r, o.bound, plus, run.threads, run.progress, hooks,
                              [&keeper] { keeper.save(); }});
    } catch (...) {
        // Out of memory or threads: what was verified is kept for the next run.
        keeper.save();
        throw;
    }
    if (!result.stopped && result.failed != 0) {
        if (state.passes(result.failed)) throw forged(result.failed);
        // The values below the failing a that were taken on trust, checked before it is stated
        // as the smallest; rarely any, as a composite n almost always fails at a = 1.
        bool any_trusted = false;
        for (std::uint32_t a = 1; a < result.failed && !any_trusted; ++a) any_trusted = trusted(a);
        if (any_trusted) {
            const SearchHooks unchecked{[&trusted](std::uint32_t a) { return !trusted(a); },
                                        {},
                                        run.stop,
                                        [&run, &keeper] {
                                            keeper.save();
                                            if (run.stopping) run.stopping();
                                        }};
            const SearchResult below = search(
                run, {n, r, result.failed - 1, plus, run.threads, run.progress, unchecked, {}});
            if (below.failed != 0) throw forged(below.failed);
            result.stopped = below.stopped;
        }
    }
    // A finished file is left as it was; otherwise it gets the verdict, or, stopped, the values
    // verified up to the stop.
    if (state.finished()) {
        if (!result.stopped) settle(o, 0);
        return {result.stopped, {}};
    }
    Concluded concluded{result.stopped, keeper.save()};
    if (!result.stopped) settle(o, result.failed);
    return concluded;
}

}  // namespace aks::core
