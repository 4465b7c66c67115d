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
#ifdef AKS_HAVE_GMP
#include "expression.hpp"
#endif
#include "frontend.hpp"
#include "memory.hpp"
#include "platform.hpp"
#include "ring.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

#ifndef AKS_VERSION
#error "AKS_VERSION must be defined by the build (CMake's project version)"
#endif

namespace cli {

namespace {

#if !defined(AKS_HAVE_GMP)
constexpr std::string_view range_text =
    "an integer from -9223372036854775808 to 18446744073709551615";
#endif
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

std::ostream& operator<<(std::ostream& out, const Number& x) {
    if (x.negative) out << '-';
    return out << x.magnitude;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign and at least one digit: a number, in range or not, never an option.
bool looks_like_number(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::optional<Number> to_number(std::string_view text) {
    if (!looks_like_number(text)) return std::nullopt;
    Number x;
    x.text = text;
    if (text.front() == '-' || text.front() == '+') {
        x.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::uint64_t limit =
        x.negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    x.magnitude = magnitude;
    if (magnitude == 0) x.negative = false;  // -0 is 0, as the console reads it
    return x;
}

// Whether an argument is meant as an expression rather than a plain number: it has * ^ ( or ), or a
// + or - right after a digit or a closing parenthesis. Anything else that is not a number keeps the
// plain message.
bool looks_like_expression(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '^' || c == '(' || c == ')') return true;
        if ((c == '+' || c == '-') && i > 0 && (is_digit(text[i - 1]) || text[i - 1] == ')'))
            return true;
    }
    return false;
}

// An N of 2^64 and above, plain or as an expression: read exactly with GMP, or refused by a
// build without it. The message is the usage error's, without the hint to --help.
std::variant<Number, std::string> to_large_number(const std::string& text) {
#ifdef AKS_HAVE_GMP
    std::optional<expression::Value> value;
    if (looks_like_expression(text)) {
        auto evaluated = expression::evaluate(text);
        if (const auto* refusal = std::get_if<expression::Refusal>(&evaluated)) {
            if (refusal->kind == expression::Refusal::Kind::invalid)
                return "'" + text + "' is not a valid expression: " + refusal->reason;
            return "'" + text + "' is too large: " + refusal->reason;
        }
        value = std::get<expression::Value>(std::move(evaluated));
    } else {
        std::string_view digits = text;
        if (digits.front() == '+') digits.remove_prefix(1);
        // Refused like an expression of that size, before the walk of r spends time on it.
        const std::optional<Natural> magnitude = Natural::from_decimal(digits);
        if (magnitude.value().bit_length() > expression::most_bits) {
            return "'" + text + "' is too large: it has more than " +
                   std::to_string(expression::most_bits) + " bits";
        }
        value = expression::Value{false, magnitude.value()};
    }
    if (value->magnitude == 0) value->negative = false;
    return Number{value->negative, std::move(value->magnitude), text};
#else
    return "'" + text + "' needs GMP for numbers from 2^64 up and for expressions, which this " +
           "build lacks; it takes " + std::string(range_text);
#endif
}

}  // namespace

std::variant<Number, std::string> read_number(const std::string& arg) {
    if (std::optional<Number> x = to_number(arg)) return *std::move(x);
    const bool large = looks_like_number(arg) && arg.front() != '-';
    if (large || looks_like_expression(arg)) return to_large_number(arg);
#if defined(AKS_HAVE_GMP)
    return "'" + arg + "' is neither an integer from -9223372036854775808 up nor an expression " +
           "of integers with + - * ^ and parentheses";
#else
    return "'" + arg + "' is not " + std::string(range_text);
#endif
}

namespace {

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
            env.out << "aks " << AKS_VERSION << '\n' << std::flush;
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

int refuse(const Environment& env, const std::string& file, const std::string& problem) {
    env.err << "aks: checkpoint '" << checkpoint::escaped(file) << "' " << problem
            << "; remove it or choose another file name\n";
    return 2;
}

int cannot_write(const Environment& env, const std::string& file, const std::string& problem) {
    env.err << "aks: cannot write checkpoint '" << checkpoint::escaped(file) << "': " << problem
            << "; check the path, the folder's permissions and the free space, or choose another "
               "file name\n";
    return 2;
}

// The r of N's congruence stage, or nothing when N is decided before it. Stages 1 and 2 take
// milliseconds; their texts are written when the test itself runs them again.
// BeyondTransforms for an N this build cannot test.
std::optional<std::uint32_t> degree_of(const Number& x) {
    Choice walk{0, 0};
    std::ostringstream unused;
    if (x.negative || (x.magnitude.fits_u64() && x.magnitude.low() < 4) ||
        !preliminary_stages(x.magnitude, unused, walk))
        return std::nullopt;
    return static_cast<std::uint32_t>(walk.r);
}

// The threads of every N's congruence stage, checked against the memory this process may still
// take before any test starts: an explicit --threads K that does not fit is refused with the
// figures, as is a default when not even one thread fits. The default is capped where it runs.
std::optional<int> check_memory(const Options& options,
                                const std::vector<std::optional<std::uint32_t>>& degrees,
                                const Environment& env) {
    const memory::Headroom room = memory::headroom();
    if (!room.physical && !room.address_space) return std::nullopt;
    for (std::size_t i = 0; i < options.numbers.size(); ++i) {
        const Number& x = options.numbers[i];
        const std::optional<std::uint32_t> degree = degrees[i];
        if (!degree) continue;
        const std::uint32_t r = *degree;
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

// The checkpoint of the one N, whose r is `degree` (none when N is decided before the
// congruences): locked for this run, checked against the number and written once before any test
// starts, so that a file that does not fit, a file in use and a place that cannot be written are
// all refused with nothing written to standard output. Sets `start` to the state the congruence
// stage starts from (none when N is decided before it); a status to exit with when the file is
// refused.
std::optional<int> take_checkpoint(const Options& options,
                                   const std::optional<std::uint32_t>& degree,
                                   const Environment& env, std::optional<checkpoint::Lock>& lock,
                                   std::optional<checkpoint::State>& start) {
    const std::string& file = *options.checkpoint;
    auto taken = checkpoint::Lock::take(file);
    if (const auto* problem = std::get_if<std::string>(&taken)) {
        if (problem->starts_with("is in use")) {
            env.err << "aks: checkpoint '" << checkpoint::escaped(file) << "' " << *problem
                    << "; wait for that run to end or choose another file name\n";
            return 2;
        }
        return cannot_write(env, file, *problem);
    }
    lock.emplace(std::move(std::get<checkpoint::Lock>(taken)));

    const Number& x = options.numbers.front();
    std::ostringstream n_text;
    n_text << x;
    const bool congruences = degree.has_value();
    const std::uint32_t r = degree.value_or(0);
    const std::uint32_t bound = congruences ? congruence_bound(x.magnitude, r) : 0;

    checkpoint::Found found = checkpoint::read(file);
    if (found.kind == checkpoint::Found::Kind::refused) return refuse(env, file, found.problem);
    if (found.kind == checkpoint::Found::Kind::state) {
        const checkpoint::State& state = found.state;
        if (x.negative || x.magnitude != state.n) {
            return refuse(env, file,
                          "was made for n=" + state.n.decimal() + ", not for n=" + n_text.str());
        }
        if (!congruences) {
            return refuse(
                env, file,
                "is for n=" + n_text.str() + ", which is decided before the congruence stage");
        }
        if (state.r != r || state.bound != bound) {
            return refuse(env, file,
                          "was made for r=" + std::to_string(state.r) + " and bound " +
                              std::to_string(state.bound) + ", but n=" + n_text.str() + " has r=" +
                              std::to_string(r) + " and bound " + std::to_string(bound));
        }
        // Verified values are taken on trust, but a composite verdict from the file costs one
        // congruence to confirm before it is stated.
        if (state.failed != 0 && congruence_ring(x.magnitude, r).congruence_holds(state.failed)) {
            return refuse(env, file,
                          "is inconsistent (failed " + std::to_string(state.failed) +
                              " passes the congruence when checked again)");
        }
        start = std::move(found.state);
    } else if (congruences) {
        start = checkpoint::State{x.magnitude, r, bound, 0, {}, 0};
    }
    if (start && !start->finished()) {
        const std::string problem = checkpoint::write_atomically(file, checkpoint::to_text(*start));
        if (!problem.empty()) return cannot_write(env, file, problem);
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
    Tester(const Options& options, const Environment& env, std::optional<checkpoint::State> start)
        : options_(options), env_(env), start_(std::move(start)) {}

    // The test of one N the console would time: -1 for composite or neither, 0 for prime.
    int test(const Number& x) {
        std::ostream& out = env_.out;
        if (x.negative || (x.magnitude.fits_u64() && x.magnitude.low() < 2)) {
            out << x << " - ani liczba pierwsza, ani zlozona\n";
            return -1;
        }
        const Natural& n = x.magnitude;
        Choice walk{0, 0};
        const bool congruences = preliminary_stages(n, out, walk);
        // Nobody would read the verdict of a long stage whose r and q line was lost.
        check_output(env_);
        if (!congruences) return -1;
        const auto r = static_cast<std::uint32_t>(walk.r);
        const std::uint32_t bound = congruence_bound(n, r);
        if (!options_.checkpoint) {
            const SearchHooks hooks{{}, {}, env_.stop, env_.end};
            const SearchResult result =
                search({n, r, bound, options_.threads, env_.progress, hooks, {}});
            if (result.stopped) throw Stopped{};
            return congruence_verdict(n, result.failed, out);
        }
        return test_with_checkpoint(n, r, bound);
    }

    // Whether the last save of the checkpoint failed.
    bool save_failed() const { return save_failed_; }

  private:
    SearchResult search(const SearchTask& task) const {
        if (env_.search) return env_.search(task);
        return search_congruences(task.n, task.degree, task.bound, task.threads, task.progress,
                                  task.hooks);
    }

    int test_with_checkpoint(const Natural& n, std::uint32_t r, std::uint32_t bound) {
        // Written before the first test; a finished file holds the verdict and nothing is left.
        const checkpoint::State& state = *start_;
        if (state.finished()) return congruence_verdict(n, state.failed, env_.out);
        const std::string& file = *options_.checkpoint;
        std::ostream& err = env_.err;
        const std::string name = checkpoint::escaped(file);
        checkpoint::Keeper keeper(
            file, state, options_.save_interval, [&err, name](const std::string& problem) {
                if (problem.empty()) {
                    err << "aks: checkpoint '" << name << "' saved again\n";
                } else {
                    err << "aks: cannot save checkpoint '" << name << "': " << problem
                        << "; the test goes on and tries again\n";
                }
            });
        const SearchHooks hooks{
            [&keeper](std::uint32_t a) { return keeper.known(a); },
            [&keeper](std::uint32_t a, bool holds) { keeper.checked(a, holds); }, env_.stop,
            [this, &keeper] {
                keeper.save();
                if (env_.end) env_.end();
            }};
        SearchResult result{0, false};
        try {
            result = search({n, r, bound, options_.threads, env_.progress, hooks,
                             [&keeper] { keeper.save(); }});
        } catch (...) {
            // Out of memory or threads: what was verified is kept for the next run.
            keeper.save();
            throw;
        }
        // Finished, the file gets its verdict; stopped, the values verified up to the stop.
        if (const std::string problem = keeper.save(); !problem.empty()) {
            save_failed_ = true;
            err << "aks: the last save of checkpoint '" << name << "' failed: " << problem
                << "; the file holds an earlier state, from which a run resumes\n";
        }
        if (result.stopped) throw Stopped{};
        return congruence_verdict(n, result.failed, env_.out);
    }

    const Options& options_;
    const Environment& env_;
    const std::optional<checkpoint::State> start_;
    bool save_failed_ = false;
};

}  // namespace

int run(const std::vector<std::string>& args, const Environment& env) {
    Options options;
    if (const std::optional<int> status = parse(args, env, options)) return *status;
    // Each N's r, once, for the checks before any test.
    std::vector<std::optional<std::uint32_t>> degrees;
    degrees.reserve(options.numbers.size());
    for (const Number& x : options.numbers) {
        try {
            degrees.push_back(degree_of(x));
        } catch (const BeyondTransforms& beyond) {
            return usage_error(env.err, "'" + x.text + "' cannot be tested: " + beyond.what());
        }
    }
    if (const std::optional<int> status = check_memory(options, degrees, env)) return *status;
    std::optional<checkpoint::Lock> lock;  // held until the run ends
    std::optional<checkpoint::State> start;
    if (options.checkpoint) {
        if (const std::optional<int> status =
                take_checkpoint(options, degrees.front(), env, lock, start))
            return *status;
    }
    Tester tester(options, env, std::move(start));
    int status = 0;
    for (const Number& x : options.numbers) {
        if (stop_requested(env)) return stopped;
        bool prime = false;
        try {
            if (!x.negative && x.magnitude.fits_u64() &&
                answer_without_test(env.out, x.magnitude.low())) {
                prime = x.magnitude != 1;
            } else {
                prime =
                    timed_test(env.out, env.ticks, [&tester, &x] { return tester.test(x); }) == 0;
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

namespace {

// Written by the signal handler: lock-free atomics are safe there.
std::atomic<bool> stop_flag{false};
std::atomic<int> stop_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void request_stop_on(int signal) {
    stop_signal.store(signal);
    stop_flag.store(true);
}

#ifdef _WIN32

void catch_signals() {
    for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, request_stop_on);
}

int end_by(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
}

#else

void catch_signals() {
    // A closed terminal (SIGHUP) and Ctrl-\\ (SIGQUIT) save what was verified as well.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // A signal ignored from the start (nohup, a background job of a script) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = request_stop_on;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

int end_by(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t set{};
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    return 128 + signal;  // only should the signal not end the process after all
}

#endif

}  // namespace

const std::atomic<bool>& catch_stop_signals() {
    catch_signals();
    return stop_flag;
}

void request_stop(int signal) {
    request_stop_on(signal);
}

int caught_signal() {
    return stop_signal.load();
}

int end_by_signal() {
    return end_by(stop_signal.load());
}

int run_process(const std::vector<std::string>& args, Search search) {
    // Every line reaches a reader at once: the r and q line before the long stage in particular.
    std::cout << std::unitbuf;
    const ProgressFn progress =
        progress_line(std::cerr, platform::GetTickCount, platform::stderr_is_terminal(),
                      platform::stderr_columns);
    if (!standard_output_open(std::cerr)) return output_failed;
    const std::atomic<bool>& stop = catch_stop_signals();
    // After the stop the checkpoint is saved and the process ends by the signal at once.
    const Environment env{std::cout, std::cerr,         platform::GetTickCount, progress,
                          &stop,     std::move(search), [] { end_by_signal(); }};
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
    return status == stopped ? end_by_signal() : status;
}

}  // namespace cli
