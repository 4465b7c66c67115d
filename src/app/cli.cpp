// The command line: checks every argument before any test, then tests each N with the stages the
// console uses, writing the same texts (the answers for 1, 2 and 3, the time line) through the
// functions the console writes them with. With --checkpoint the congruence stage of the one N
// keeps its progress in a file and resumes from it.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a flag: the waiting thread sees it within a tenth
// of a second, saves the checkpoint and raises the signal again with its default action, so that
// whoever started us sees the status of a process ended by that signal; the workers' values in
// progress are simply not recorded.
//
// What can go wrong around a long proof is reported, never passed over: a failed write to standard
// output stops the run (status 4), memory or threads that run out end it after saving (status 3),
// and a checkpoint whose last save failed makes the status 5.
#include "cli.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "checkpoint.hpp"
#include "frontend.hpp"
#include "memory.hpp"
#include "platform.hpp"
#include "signals.hpp"
#include "texts.hpp"

namespace cli {

namespace {

constexpr unsigned most_threads = 1024;
constexpr std::chrono::milliseconds default_save_interval{5000};
// Saves cost a sync to disk each: not more often than ten times a second.
constexpr std::chrono::milliseconds least_save_interval{100};
constexpr std::chrono::milliseconds most_save_interval{86400 * 1000};

// Exit statuses beyond 0 (all prime), 1 (some composite or neither) and 2 (usage).
constexpr int out_of_resources = exit_out_of_resources;
constexpr int output_failed = exit_output_failed;
constexpr int last_save_failed = 5;

}  // namespace

const char* const usage_text =
    "Usage: aks                   the interactive console\n"
    "       aks [options] N...    test each N and write what the console writes for it\n"
    "\n"
    "Tells whether N is prime by the Agrawal-Kayal-Saxena test. N is an integer, in decimal\n"
    "(-9223372036854775808 and up; \"-5\" is a number, not an option) or as an expression\n"
    "with + - * ^ and parentheses, such as 2^127-1, 10^30+57 or (2^64+1)*3, evaluated exactly\n"
    "(a sign only at the start; no value along the way above 4096 bits). N from 2^64 up needs\n"
    "a build with GMP and is tested as far as the transforms reach: the r of its walk at most\n"
    "2097152, and no more bits than they hold exactly at that r (past that it is refused).\n"
    "\n"
    "Options:\n"
    "  --threads K             check the congruences on K threads (default: every CPU this\n"
    "                          process may use, as far as memory allows)\n"
    "  --checkpoint FILE       keep the verified values of a in FILE and resume from it; with\n"
    "                          exactly one N. A finished run leaves its verdict there.\n"
    "  --checkpoint-every S    rewrite the checkpoint every S seconds (default 5; 0.1 to\n"
    "                          86400, with up to three decimals)\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Exit status: 0 when every N is prime, 1 when any is composite or neither, 2 for a usage\n"
    "error (also a checkpoint refused or in use by another run, or threads that do not fit in\n"
    "memory), 3 when memory or threads ran out, 4 when standard output could not be written,\n"
    "5 when the last save of the checkpoint failed. SIGINT, SIGTERM, SIGHUP or SIGQUIT ends a\n"
    "long test within about a second, after saving the checkpoint.\n";

namespace {

using aks::core::BeyondTransforms;
using aks::core::congruence_bound;
using aks::core::congruence_memory;
using aks::core::Outcome;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool looks_like_option(std::string_view text) {
    return text.size() >= 2 && text.front() == '-' && !is_digit(text[1]) && text[1] != '+';
}

struct Options {
    std::vector<Number> numbers;
    unsigned threads = 0;  // as many as the process may use
    std::optional<std::string> checkpoint;
    std::chrono::milliseconds save_interval = default_save_interval;
};

// False, after saying so on err, when standard output has failed: a full disk, a closed
// descriptor, a reader gone while SIGPIPE is ignored.
bool written(const Environment& env) {
    return output_intact(env.out, &env.err, "the run");
}

int usage_error(std::ostream& err, const std::string& what) {
    err << "aks: " << what << "; see aks --help\n";
    return 2;
}

int error(std::ostream& err, const std::string& what, int status) {
    err << "aks: " << what << "\n";
    return status;
}

// A whole number lo..hi given to an option.
std::optional<unsigned> option_value(std::string_view text, unsigned lo, unsigned hi) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < lo ||
        value > hi)
        return std::nullopt;
    return value;
}

// Seconds with up to three decimals ("5", "0.25"), as milliseconds within the allowed range.
std::optional<std::chrono::milliseconds> interval_value(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string fraction(point == std::string_view::npos ? "" : text.substr(point + 1));
    if (whole.empty() || whole.size() > 6 || fraction.size() > 3 ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    fraction.resize(3, '0');
    const std::optional<unsigned> seconds = option_value(whole, 0, 999999);
    const std::optional<unsigned> thousandths = option_value(fraction, 0, 999);
    if (!seconds || !thousandths) return std::nullopt;
    const std::chrono::milliseconds interval{std::int64_t{*seconds} * 1000 + *thousandths};
    if (interval < least_save_interval || interval > most_save_interval) return std::nullopt;
    return interval;
}

// Reads the arguments into `options`; a status to exit with at once (help, version, a usage
// error), or nothing when the tests are to run.
std::optional<int> parse(const std::vector<std::string>& args, const Environment& env,
                         Options& options) {
    bool only_numbers = false;  // after "--"
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_numbers || !looks_like_option(arg)) {
            auto x = read_number(arg);
            if (const auto* problem = std::get_if<std::string>(&x))
                return usage_error(env.err, *problem);
            options.numbers.push_back(std::get<Number>(std::move(x)));
            continue;
        }
        if (arg == "--") {
            only_numbers = true;
            continue;
        }
        if (arg == "--help") {
            env.out << usage_text << std::flush;
            return written(env) ? 0 : output_failed;
        }
        if (arg == "--version") {
            env.out << "aks " << aks::version() << '\n' << std::flush;
            return written(env) ? 0 : output_failed;
        }
        // The options with a value take it as the next argument or after '='.
        const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
        if (name != "--threads" && name != "--checkpoint" && name != "--checkpoint-every")
            return usage_error(env.err, "unknown option '" + arg + "'");
        std::string value;
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error(env.err, "option '" + arg + "' needs a value");
        }
        if (name == "--checkpoint") {
            if (value.empty()) return usage_error(env.err, "--checkpoint needs a file name");
            options.checkpoint = value;
            continue;
        }
        if (name == "--checkpoint-every") {
            const auto interval = interval_value(value);
            if (!interval) {
                return usage_error(env.err,
                                   "--checkpoint-every takes seconds from 0.1 to 86400, "
                                   "not '" +
                                       value + "'");
            }
            options.save_interval = *interval;
            continue;
        }
        const std::optional<unsigned> count = option_value(value, 1, most_threads);
        if (!count) {
            return usage_error(env.err, "--threads takes a whole number from 1 to " +
                                            std::to_string(most_threads) + ", not '" + value + "'");
        }
        options.threads = *count;
    }
    if (options.numbers.empty()) return usage_error(env.err, "no number to test");
    if (options.checkpoint && options.numbers.size() != 1) {
        return usage_error(env.err, "--checkpoint keeps the progress of exactly one number, not " +
                                        std::to_string(options.numbers.size()));
    }
    return std::nullopt;
}

// Stages 0 to 2 of each N, once, before any test: an N this build cannot test is a usage error.
std::variant<std::vector<Outcome>, int> prepare_all(const Options& options,
                                                    const Environment& env) {
    std::vector<Outcome> prepared;
    prepared.reserve(options.numbers.size());
    for (const Number& x : options.numbers) {
        try {
            prepared.push_back(aks::core::prepare(x));
        } catch (const BeyondTransforms& beyond) {
            return usage_error(env.err, "'" + x.text + "' cannot be tested: " + beyond.what());
        }
    }
    return prepared;
}

// The threads of every N's congruence stage, checked against the memory this process may still
// take before any test starts: an explicit --threads K that does not fit is refused with the
// figures, as is a default when not even one thread fits. The default is capped where it runs.
std::optional<int> check_memory(const Options& options, const std::vector<Outcome>& prepared,
                                const Environment& env) {
    const memory::Headroom room = memory::headroom();
    if (!room.physical && !room.address_space) return std::nullopt;
    for (const Outcome& o : prepared) {
        if (!o.pending) continue;
        const Number& x = o.n;
        const std::uint32_t r = o.walk.r;
        const memory::Estimate need = congruence_memory(x.magnitude, r);
        const unsigned fit = memory::threads_that_fit(need, room);
        const unsigned wanted =
            options.threads == 0 ? 1 : std::min(options.threads, congruence_bound(x.magnitude, r));
        if (wanted <= fit) continue;
        const std::string each = memory::megabytes(need.per_thread) + " per thread (" +
                                 memory::megabytes(need.per_thread_address_space) +
                                 " of address space) and " + memory::megabytes(need.shared) +
                                 " shared";
        if (fit == 0) {
            env.err << "aks: testing " << x << " takes about " << each
                    << ", more than this process may take now; free some memory or raise the "
                       "limit (ulimit -v, the memory cgroup)\n";
        } else {
            env.err << "aks: --threads " << options.threads << " does not fit in memory for " << x
                    << ": it takes about " << each << ", and at most " << fit
                    << " threads fit; use --threads " << fit << " or fewer\n";
        }
        return 2;
    }
    return std::nullopt;
}

// Thrown out of a test that the stop flag ended, past the time line it would otherwise get.
struct Stopped {};

// Thrown out of a test once standard output has failed, after the message.
struct OutputFailed {};

bool stop_requested(const Environment& env) {
    return env.stop != nullptr && env.stop->load();
}

void check_output(const Environment& env) {
    if (!written(env)) throw OutputFailed{};
}

class Tester {
  public:
    Tester(const Options& options, const Environment& env, aks::core::Resume* resume)
        : options_(options), env_(env), resume_(resume) {}

    // The test of one prepared N the console would time, with its texts; true for prime.
    bool test(Outcome& o) {
        std::ostream& out = env_.out;
        texts::stages(out, o);
        // Nobody would read the verdict of a long stage whose r and q line was lost.
        check_output(env_);
        if (!o.pending) return false;
        std::ostream& err = env_.err;
        const std::string name = resume_ ? checkpoint::escaped(resume_->file()) : std::string();
        aks::core::Run run{options_.threads,
                           env_.progress,
                           env_.stop,
                           env_.end,
                           env_.search,
                           resume_,
                           options_.save_interval,
                           [&err, name](const std::string& problem) {
                               if (problem.empty()) {
                                   err << "aks: checkpoint '" << name << "' saved again\n";
                               } else {
                                   err << "aks: cannot save checkpoint '" << name
                                       << "': " << problem
                                       << "; the test goes on and tries again\n";
                               }
                           }};
        const aks::core::Concluded concluded = aks::core::conclude(o, run);
        if (!concluded.last_save_problem.empty()) {
            save_failed_ = true;
            err << "aks: the last save of checkpoint '" << name
                << "' failed: " << concluded.last_save_problem
                << "; the file holds an earlier state, from which a run resumes\n";
        }
        if (concluded.stopped) throw Stopped{};
        texts::verdict(out, o);
        return o.verdict == aks::Verdict::prime;
    }

    // Whether the last save of the checkpoint failed.
    bool save_failed() const { return save_failed_; }

  private:
    const Options& options_;
    const Environment& env_;
    aks::core::Resume* const resume_;
    bool save_failed_ = false;
};

}  // namespace

int run(const std::vector<std::string>& args, const Environment& env) {
    Options options;
    if (const std::optional<int> status = parse(args, env, options)) return *status;
    auto all = prepare_all(options, env);
    if (const int* status = std::get_if<int>(&all)) return *status;
    std::vector<Outcome>& prepared = std::get<std::vector<Outcome>>(all);
    if (const std::optional<int> status = check_memory(options, prepared, env)) return *status;
    std::optional<aks::core::Resume> resume;  // holds the checkpoint's lock until the run ends
    if (options.checkpoint) {
        auto opened = aks::core::Resume::open(*options.checkpoint, prepared.front());
        if (const auto* refusal = std::get_if<aks::core::Resume::Refusal>(&opened))
            return error(env.err, aks::core::Resume::describe(*refusal, *options.checkpoint), 2);
        resume.emplace(std::move(std::get<aks::core::Resume>(opened)));
    }
    Tester tester(options, env, resume ? &*resume : nullptr);
    int status = 0;
    for (Outcome& o : prepared) {
        if (stop_requested(env)) return stopped;
        const Number& x = o.n;
        bool prime = false;
        try {
            if (!x.negative && x.magnitude.fits_u64() &&
                texts::answer_without_test(env.out, x.magnitude.low())) {
                prime = x.magnitude != 1;
            } else {
                prime = timed_test(env.out, env.ticks,
                                   [&tester, &o] { return tester.test(o) ? 0 : -1; }) == 0;
            }
            check_output(env);
        } catch (const Stopped&) {
            return stopped;
        } catch (const OutputFailed&) {
            return output_failed;
        } catch (const std::bad_alloc&) {
            env.err << "aks: out of memory while testing " << x
                    << "; try fewer threads (--threads) or free some memory\n";
            return out_of_resources;
        } catch (const std::system_error& error) {
            env.err << "aks: cannot start the threads to test " << x << ": " << error.what()
                    << "; try fewer threads (--threads)\n";
            return out_of_resources;
        }
        if (!prime) status = 1;
    }
    // A signal that came during the last short test still ends the process as it asks.
    if (stop_requested(env)) return stopped;
    return tester.save_failed() ? last_save_failed : status;
}

int run_process(const std::vector<std::string>& args, Search search) {
    // Every line reaches a reader at once: the r and q line before the long stage in particular.
    std::cout << std::unitbuf;
    const ProgressFn progress =
        progress_line(std::cerr, platform::GetTickCount, platform::stderr_is_terminal(),
                      platform::stderr_columns);
    if (!standard_output_open(std::cerr)) return output_failed;
    const std::atomic<bool>& stop = signals::catch_stop();
    // After the stop the checkpoint is saved and the process ends by the signal at once.
    const Environment env{std::cout, std::cerr,         platform::GetTickCount,          progress,
                          &stop,     std::move(search), [] { signals::end_by_signal(); }};
    try {
        return run(args, env);
    } catch (const std::bad_alloc&) {
        // Outside a test: checking a checkpoint's failing a, say.
        std::cerr << "aks: out of memory; free some memory and start again\n";
        return out_of_resources;
    }
}

int main(int argc, char** argv) {
    const int status = run_process({argv + 1, argv + argc}, {});
    return status == stopped ? signals::end_by_signal() : status;
}

}  // namespace cli
