// The command line: checks every argument before any test, then tests each N with the pipeline
// the console uses, writing the same texts (the answers for 1, 2 and 3, the time line), or one
// JSON object per N with --format json. "-" reads more numbers from standard input, each answered
// as it is read; --estimate times a few values of a instead of the whole congruence stage. With
// --checkpoint the congruence stage of the one N keeps its progress in a file and resumes from it.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a flag (signals.hpp): the waiting thread sees it
// within a tenth of a second, saves the checkpoint and raises the signal again with its default
// action, so that whoever started us sees the status of a process ended by that signal; the
// workers' values in progress are simply not recorded. Before the congruences the flag is looked
// at as well, by the walk of r and the other forms' choices, by the check of a checkpoint's
// failing a, by --estimate's timed values and while standard input is read; a pipe on standard
// output whose reader is gone sets it too, as SIGPIPE.
//
// What can go wrong around a long proof is reported, never passed over: a failed write to standard
// output stops the run (status 4), memory or threads that run out end it after saving (status 3),
// and a checkpoint whose last save failed makes the status 5.
#include "cli.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iomanip>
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
// --progress always without a terminal: a line every half minute, a few hundred in a long night.
constexpr std::chrono::milliseconds default_progress_interval{30000};

// Exit statuses beyond 0 (all prime), 1 (some composite or neither) and 2 (usage).
constexpr int out_of_resources = exit_out_of_resources;
constexpr int output_failed = exit_output_failed;
constexpr int last_save_failed = 5;
// --estimate projected some N and proved no N composite: nothing was proved of the projected ones,
// so the status must not be 0, which says every N is prime.
constexpr int estimated = 6;

}  // namespace

std::string usage(std::string_view program) {
    std::string text;
    if (program != "aks") {
        const std::string p(program);
        text = "Usage: mpiexec [-n RANKS] " + p + " [options] N...\n" +
               "   or: mpiexec [-n RANKS] " + p + " [options] -\n" +
               "\n"
               "Tells whether N is prime by the Agrawal-Kayal-Saxena test, as aks does, with the\n"
               "congruences of each N shared out over the ranks of the MPI job (each on its own\n"
               "threads). Rank 0 writes everything. There is no console: without N this text goes\n"
               "to standard error and the status is 2.\n"
               "\n";
        text +=
            "Threads: each rank takes --threads K, or by default its share of the CPUs it is\n"
            "bound to: the ranks of one host bound to the same CPUs share them out (mpiexec\n"
            "--bind-to none: CPUs / ranks each), a rank bound to CPUs of its own takes them all.\n"
            "OpenMPI binds each of 2 ranks to one core: add --bind-to none, or --map-by\n"
            "node:PE=N for N cores per rank. Several machines: --hostfile FILE (lines \"HOST\n"
            "slots=1\") --map-by node --bind-to none. Slurm: SLURM_CPUS_PER_TASK caps the\n"
            "share, and srun takes no --cpus-per-task from the allocation: srun\n"
            "--cpus-per-task=$SLURM_CPUS_PER_TASK (or export SRUN_CPUS_PER_TASK).\n"
            "\n";
    } else {
        text =
            "Usage: aks                   the interactive console\n"
            "       aks [options] N...    test each N and write what the console writes for it\n"
            "       aks [options] -       the same for each N read from standard input\n"
            "\n"
            "Tells whether N is prime by the Agrawal-Kayal-Saxena test.\n"
            "\n";
    }
    const bool mpi = program != "aks";
    text +=
        "N is an integer, in decimal (-9223372036854775808 and up; \"-5\" is a number, not an\n"
        "option) or as an expression with + - * ^ and parentheses, such as 2^127-1, 10^30+57 or\n"
        "(2^64+1)*3, evaluated exactly (a sign only at the start; no value along the way above\n"
        "4096 bits; parentheses and powers nested at most 1000 deep). N from 2^64 up needs a\n"
        "build with GMP and is tested as long as its r is at most 2097152 (past that it is\n"
        "refused).\n"
        "\n"
        "Options (an option's value is the next argument or follows '=', as in --threads=4):\n"
        "  --form 2002|2004|fast   the form of the test (docs/forms.md states and proves each):\n"
        "                          2002 (the default, as the console runs it): as first\n"
        "                          published, r near 16 (log2 N)^2, hours for N of 64 bits;\n"
        "                          2004: as published in the Annals of Mathematics, r just above\n"
        "                          (log2 N)^2; fast: r and ell chosen for the least time, with\n"
        "                          trial division below ell^2 and Fermat checks, milliseconds to\n"
        "                          seconds for N of 64 to 256 bits (the 2004 and fast forms need "
        "a\n"
        "                          build with GMP)\n"
        "  -j K, --threads K       check the congruences on K threads, 1 to 1024 (default: " +
        std::string(mpi ? "each\n"
                          "                          rank's share of its CPUs, as above, as far as "
                          "memory allows)\n"
                        : "every\n"
                          "                          CPU this process may use, as far as memory "
                          "allows)\n") +
        "  --checkpoint FILE       keep the verified values of a in FILE and resume from it; with\n"
        "                          exactly one N. A finished run leaves its verdict there.\n"
        "  --checkpoint-every S    rewrite the checkpoint every S seconds (default 5; 0.1 to\n"
        "                          86400, with up to three decimals)\n"
        "  --progress auto|always|never\n"
        "                          auto (the default): the progress lines below, on a\n"
        "                          terminal's standard error only; always: without a terminal\n"
        "                          too, as plain lines on standard error for a log, one every\n"
        "                          30 seconds (\"" +
        std::string(program) +
        ": progress: D of B values of a (P%), T elapsed,\n"
        "                          about T left\"); never: none\n"
        "  --progress-every S      write those plain lines every S seconds (default 30; 0.1 to\n"
        "                          86400)\n"
        "  --format text|json      text (the default): the Polish lines below; json: one JSON\n"
        "                          object per N per line, with the keys n, input (N as given),\n"
        "                          form, verdict (prime, composite, neither), stage (0-3),\n"
        "                          divisor, base and exponent, r, q (2002), order (2004), K,\n"
        "                          ell, d, i, j, trial_limit and fermat_base (fast), bound,\n"
        "                          failing_a (each where its stage gives it) and ms\n"
        "  --estimate              run stages 1 and 2 and time a few values of a, then show, for\n"
        "                          each form side by side (the chosen one marked), r, the values\n"
        "                          of a, the trial division and the projected time of the whole\n"
        "                          proof on the threads given" +
        std::string(mpi ? " on each rank" : "") +
        ", without running it (exit\n"
        "                          status 6: nothing is proved; 1 when some N is composite or\n"
        "                          neither)\n"
        "  -                       read the numbers from standard input, separated by white "
        "space,\n"
        "                          answering each as it is read; an invalid one is reported with\n"
        "                          its position and skipped, and the status is then 2, as when\n"
        "                          there is none at all\n"
        "  --                      every argument after it is a number, even one starting with -\n"
        "  -h, --help              show this text, wherever it stands on the line\n"
        "  --version               show the version and the transform kernel this CPU runs\n"
        "\n"
        "The lines written for N (in Polish, without diacritics):\n"
        "  N - liczba pierwsza                      N is 2 or 3: prime, without a test\n"
        "  N - ani liczba pierwsza, ani zlozona     N below 2: neither prime nor composite\n"
        "  test #1 a^b=n => A^B=N => liczba zlozona\n"
        "                                           stage 1: N is a perfect power: composite\n"
        "  test #2 NWD: Liczba n=N ma dzielnik r=R, N/R=M => liczba zlozona\n"
        "                                           stage 2: the walk of r met a divisor R\n"
        "  r=R | q=Q                                stage 2 chose r=R (Q: largest prime of R-1)\n"
        "  test #3: n=N to liczba zlozona           stage 3: a congruence fails: composite\n"
        "  n=N to liczba pierwsza                   stage 3: every congruence holds: prime\n"
        "The 2004 form's lines instead of the r and q line and those after it:\n"
        "  r=R | ord_r(n)=O | a<=B                  stage 2 chose r=R, N's order O mod R, and the\n"
        "                                           congruences (x+a)^N = x^N+a for a = 1..B\n"
        "  test #2 NWD: Liczba n=N ma dzielnik a=A, N/A=M => liczba zlozona\n"
        "                                           stage 2: a divisor A <= R: composite\n"
        "  test #2: n=N <= r=R => liczba pierwsza   stage 2: N <= R: prime\n"
        "  test #3: n=N, a=A => liczba zlozona      stage 3: the congruence for A fails\n"
        "The fast form's lines instead:\n"
        "  r=R | K=K | l=L | d=D, i=I, j=J          its parameters: a = 1..L, Fermat bases 2..L\n"
        "  test #2 dzielenie probne: Liczba n=N ma dzielnik p=P, N/P=M => liczba zlozona\n"
        "                                           the trial division below L^2 found P\n"
        "  test #2 dzielenie probne: n=N nie ma dzielnika do T => liczba pierwsza\n"
        "                                           no divisor up to T = floor(sqrt N): prime\n"
        "  test #2 Fermat: n=N, b=B: b^(n-1) mod n != 1 => liczba zlozona\n"
        "                                           Fermat's test to base B fails: composite\n"
        "  test #3: n=N, a=A => liczba zlozona      stage 3: the congruence for A fails\n"
        "  n=N to liczba pierwsza                   every congruence holds: prime\n"
        "  Testy wstepne: P%, pozostalo ok. T       on a terminal's standard error: progress of\n"
        "                                           the trial division and the Fermat checks\n"
        "  Czas: T ms = ... s = ... min.            the time the test took\n"
        "  Sprawdzono a: D z B (P%), pozostalo ok. T\n"
        "                                           on a terminal's standard error: progress\n"
        "\n"
        "Exit status: 0 when every N is prime, 1 when any is composite or neither, 2 for a usage\n"
        "error (also an invalid N read from standard input, a checkpoint refused or in use by\n"
        "another run, or threads that do not fit in memory), 3 when memory or threads ran out, 4\n"
        "when standard output could not be written, 5 when the last save of the checkpoint "
        "failed,\n"
        "6 when --estimate projected some N (and found none composite): nothing is proved of it.\n"
        "--help and --version exit with 0.\n"
        "SIGINT, SIGTERM, SIGHUP or SIGQUIT ends a long test within about a second, after saving\n"
        "the checkpoint, and the process ends by that signal: a shell shows 128 + its number,\n"
        "130 after SIGINT (Ctrl-C), 143 after SIGTERM, 129 after SIGHUP, 131 after SIGQUIT.\n";
    return text;
}

std::string duration_text(double ms) {
    // Each unit up to where the next reads better (its upper end in this unit); days take the rest.
    static constexpr struct {
        const char* name;
        double ms;
        double below;
    } units[] = {{"ms", 1, 1000}, {"s", 1e3, 120}, {"min", 6e4, 120}, {"h", 3.6e6, 48}};
    // Three significant digits in plain decimals (a whole number from 100 up), with the unit.
    const auto in = [ms](double unit) {
        const double value = ms / unit;
        const int magnitude = value > 0 ? static_cast<int>(std::floor(std::log10(value))) : 0;
        std::ostringstream text;
        text << std::fixed << std::setprecision(std::max(0, 2 - magnitude)) << value;
        std::string digits = text.str();
        if (digits.find('.') != std::string::npos) {
            digits.erase(digits.find_last_not_of('0') + 1);
            if (digits.back() == '.') digits.pop_back();
        }
        return std::pair{digits, std::stod(digits)};
    };
    // Nothing is timed to less than a microsecond.
    if (ms < 0.0005) return "0 ms";
    for (const auto& unit : units) {
        // 999.7 ms rounds to 1000 ms, which reads better as 1 s.
        const auto [digits, value] = in(unit.ms);
        if (value < unit.below) return digits + " " + unit.name;
    }
    return in(8.64e7).first + " days";
}

namespace {

using aks::core::BeyondTransforms;
using aks::core::Outcome;
// Thrown out of the stages, the choice of r, a checkpoint's check and a test once the stop flag
// is set, past the texts and the time line they would otherwise write.
using aks::core::StopRequested;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool looks_like_option(std::string_view text) {
    return text.size() >= 2 && text.front() == '-' && !is_digit(text[1]) && text[1] != '+';
}

enum class Format { text, json };

// --progress: auto, the progress lines on a terminal's standard error only; always, also plain
// lines for a log where it is no terminal; never, none.
enum class Progress { automatic, always, never };

struct Options {
    // The numbers in their order; an empty slot stands for "-", the numbers of standard input.
    std::vector<std::optional<Number>> inputs;
    unsigned threads = 0;  // as many as the process may use
    std::optional<std::string> checkpoint;
    std::chrono::milliseconds save_interval = default_save_interval;
    Format format = Format::text;
    Progress progress = Progress::automatic;
    std::chrono::milliseconds progress_interval = default_progress_interval;
    bool estimate = false;
    aks::Form form = aks::Form::aks2002;
};

// False, after saying so on err, when standard output has failed: a full disk, a closed
// descriptor, a reader gone while SIGPIPE is ignored.
bool written(const Environment& env) {
    return output_intact(env.out, &env.err, "the run", env.program);
}

std::ostream& say(const Environment& env) {
    return env.err << env.program << ": ";
}

int usage_error(const Environment& env, const std::string& what) {
    say(env) << what << "; see " << env.program << " --help\n";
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
// error), or nothing when the tests are to run. -h and --help are honoured wherever they stand
// before "--", even after an argument that is wrong.
std::optional<int> parse(const std::vector<std::string>& args, const Environment& env,
                         Options& options) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") {
            env.out << usage(env.program) << std::flush;
            return written(env) ? 0 : output_failed;
        }
    }
    bool only_numbers = false;  // after "--"
    std::size_t count = 0;      // numbers given as arguments
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!only_numbers && arg == "-") {
            options.inputs.emplace_back();
            continue;
        }
        if (only_numbers || !looks_like_option(arg)) {
            auto x = read_number(arg);
            if (const auto* problem = std::get_if<std::string>(&x))
                return usage_error(env, *problem);
            options.inputs.emplace_back(std::get<Number>(std::move(x)));
            ++count;
            continue;
        }
        if (arg == "--") {
            only_numbers = true;
            continue;
        }
        if (arg == "--version") {
            env.out << env.program << " " << aks::version()
                    << "\ntransform kernel on this CPU: " << aks::kernel() << '\n'
                    << std::flush;
            return written(env) ? 0 : output_failed;
        }
        if (arg == "--estimate") {
            options.estimate = true;
            continue;
        }
        // The options with a value take it as the next argument or after '='.
        const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
        if (name != "--threads" && name != "-j" && name != "--checkpoint" &&
            name != "--checkpoint-every" && name != "--format" && name != "--form" &&
            name != "--progress" && name != "--progress-every")
            return usage_error(env, "unknown option " + aks::core::quoted(arg));
        std::string value;
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error(env, "option " + aks::core::quoted(arg) + " needs a value");
        }
        if (name == "--checkpoint") {
            if (value.empty()) return usage_error(env, "--checkpoint needs a file name");
            options.checkpoint = value;
            continue;
        }
        if (name == "--checkpoint-every" || name == "--progress-every") {
            const auto interval = interval_value(value);
            if (!interval) {
                return usage_error(env, std::string(name) +
                                            " takes seconds from 0.1 to 86400, not " +
                                            aks::core::quoted(value));
            }
            (name == "--checkpoint-every" ? options.save_interval : options.progress_interval) =
                *interval;
            continue;
        }
        if (name == "--progress") {
            if (value != "auto" && value != "always" && value != "never") {
                return usage_error(
                    env, "--progress takes auto, always or never, not " + aks::core::quoted(value));
            }
            options.progress = value == "auto"     ? Progress::automatic
                               : value == "always" ? Progress::always
                                                   : Progress::never;
            continue;
        }
        if (name == "--form") {
            const std::optional<aks::Form> form = aks::form_named(value);
            if (!form)
                return usage_error(
                    env, "--form takes 2002, 2004 or fast, not " + aks::core::quoted(value));
            options.form = *form;
            continue;
        }
        if (name == "--format") {
            if (value != "text" && value != "json")
                return usage_error(env,
                                   "--format takes text or json, not " + aks::core::quoted(value));
            options.format = value == "json" ? Format::json : Format::text;
            continue;
        }
        const std::optional<unsigned> threads = option_value(value, 1, most_threads);
        if (!threads) {
            return usage_error(env, std::string(name) + " takes a whole number from 1 to " +
                                        std::to_string(most_threads) + ", not " +
                                        aks::core::quoted(value));
        }
        options.threads = *threads;
    }
    if (options.inputs.empty()) return usage_error(env, "no number to test");
    if (options.checkpoint && (options.inputs.size() != 1 || count != 1)) {
        if (count != options.inputs.size())
            return usage_error(env,
                               "--checkpoint keeps the progress of exactly one number, not of "
                               "numbers read from standard input");
        return usage_error(env, "--checkpoint keeps the progress of exactly one number, not " +
                                    std::to_string(count));
    }
    return std::nullopt;
}

// Stages 0 to 2 of one N, timed by the run's clock: they run before the test, and its time line
// counts them. StopRequested once the stop flag is set.
Outcome timed_prepare(const Number& x, const Options& options, const Environment& env) {
    const std::uint32_t before = env.ticks();
    Outcome o = aks::core::prepare(x, 0, true, options.form, env.stop);
    o.prepare_ms = env.ticks() - before;
    return o;
}

// Stages 0 to 2 of one N, or nothing after saying why this build cannot test it.
std::optional<Outcome> prepared(const Number& x, const Options& options, const Environment& env) {
    try {
        return timed_prepare(x, options, env);
    } catch (const BeyondTransforms& beyond) {
        usage_error(env, aks::core::quoted(x.text) + " cannot be tested: " + beyond.what());
        return std::nullopt;
    }
}

// The threads of N's congruence stage, checked against the memory this process may still take
// before its test starts: an explicit --threads K that does not fit is refused with the
// figures, as is a default when not even one thread fits. The default is capped where it runs.
std::optional<int> check_memory(const Options& options, const Outcome& o, const Environment& env) {
    if (!o.pending) return std::nullopt;
    if (const memory::Headroom room = memory::headroom(); !room.physical && !room.address_space)
        return std::nullopt;
    const Number& x = o.n;
    const unsigned wanted = options.threads == 0 ? 1 : std::min(options.threads, o.bound);
    const aks::core::MemoryFit fitting = aks::core::congruence_fit(x.magnitude, o.walk.r, wanted);
    const memory::Estimate& need = fitting.need;
    const memory::Headroom& room = fitting.room;
    const unsigned fit = fitting.threads;
    if (wanted <= fit) return std::nullopt;
    // What `wanted` threads take against what is left, in RAM and in address space where known.
    const std::uint64_t ram = need.shared + need.process + std::uint64_t{wanted} * need.per_thread;
    const std::uint64_t address_space = need.shared_address_space + need.process +
                                        std::uint64_t{wanted} * need.per_thread_address_space;
    std::string takes = memory::megabytes(ram);
    if (room.address_space)
        takes += " and " + memory::megabytes(address_space) + " of address space";
    takes += " (" + memory::megabytes(need.per_thread) + " per thread and " +
             memory::megabytes(need.shared + need.process) + " shared)";
    std::string left;
    if (room.physical) left = memory::megabytes(*room.physical) + " of RAM";
    if (room.address_space)
        left += (left.empty() ? "" : " and ") + memory::megabytes(*room.address_space) +
                " of address space";
    if (fit == 0) {
        say(env) << "testing " << x << " on one thread takes about " << takes
                 << ", more than this process may take now (" << left
                 << "); free some memory or raise the limit (ulimit -v, the memory cgroup)\n";
    } else {
        say(env) << "--threads " << options.threads << " does not fit in memory for " << x << ": "
                 << wanted << " threads take about " << takes << ", and this process may take "
                 << left << " now; at most " << fit << " threads fit; use --threads " << fit
                 << " or fewer, or raise the limit (ulimit -v, the memory cgroup)\n";
    }
    return 2;
}

// Thrown out of a test once standard output has failed, after the message.
struct OutputFailed {};

bool stop_requested(const Environment& env) {
    return env.stop != nullptr && env.stop->load();
}

void check_output(const Environment& env) {
    if (!written(env)) throw OutputFailed{};
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            constexpr char hex[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += hex[(c >> 4) & 0xf];
            quoted += hex[c & 0xf];
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

std::string decimal(const Number& x) {
    std::ostringstream text;
    text << x;
    return text.str();
}

// One line of --format json: N in decimal and as it was given, then the outcome's values, each key
// where its stage gives it.
void write_json(std::ostream& out, const Outcome& o, std::int64_t ms) {
    out << "{\"n\":" << json_string(decimal(o.n)) << ",\"input\":" << json_string(o.n.text)
        << ",\"form\":\"" << aks::to_string(o.form) << "\",\"verdict\":\""
        << aks::to_string(o.verdict) << "\",\"stage\":" << o.stage;
    if (o.power) {
        out << ",\"base\":" << json_string(o.power->base.decimal())
            << ",\"exponent\":" << o.power->exponent;
    }
    if (o.stage >= 2) {
        if (o.form == aks::Form::aks2002) {
            if (o.walk.divisor != 0) out << ",\"divisor\":" << o.walk.divisor;
            out << ",\"r\":" << o.walk.r << ",\"q\":" << o.walk.q;
        } else if (o.form == aks::Form::aks2004) {
            if (o.factor != 0) out << ",\"divisor\":" << o.factor;
            out << ",\"r\":" << o.walk.r << ",\"order\":" << o.aks2004.order;
        } else {
            const aks::core::FastParameters& f = o.fast;
            out << ",\"r\":" << f.r << ",\"K\":" << f.K << ",\"ell\":" << f.ell << ",\"d\":" << f.d
                << ",\"i\":" << f.i << ",\"j\":" << f.j << ",\"trial_limit\":" << f.trial_limit;
            if (o.factor != 0) out << ",\"divisor\":" << o.factor;
            if (o.fermat_base != 0) out << ",\"fermat_base\":" << o.fermat_base;
        }
    }
    if (o.stage == 3) out << ",\"bound\":" << o.bound << ",\"failing_a\":" << o.failing_a;
    out << ",\"ms\":" << ms << "}\n";
}

// --estimate for a pending N, every form side by side: for each, one value of a untimed (it
// builds the tables and chooses the kernel, as a run does once), then some timed on one thread
// (a few for the chosen form, one for the others); the whole proof is that time per value over
// the values of a, shared by the threads (and ranks) that run at once, and for the fast form the
// model's time of its trial division and Fermat checks, shared likewise.
struct FormEstimate {
    aks::Form form;
    std::optional<Outcome> o;  // none: this form cannot test N
    std::string problem;       // why not
    double per_a = 0;          // milliseconds per value of a on one thread
    bool modelled = false;     // per_a from the engine's model, not timed
    double total = 0;          // milliseconds of the whole proof on the threads that run at once
    unsigned threads = 0;
    unsigned cpus = 0;     // the CPUs the threads may run on
    unsigned at_once = 0;  // the threads that run at once: no more than the CPUs or values of a
};

FormEstimate estimate_form(aks::Form form, const Outcome& chosen, const Options& options,
                           const Environment& env) {
    using Clock = std::chrono::steady_clock;
    FormEstimate e{form, {}, {}};
    if (form == chosen.form) {
        e.o = chosen;
    } else {
        try {
            e.o = aks::core::prepare(chosen.n, 0, true, form, env.stop);
        } catch (const BeyondTransforms& beyond) {
            e.problem = beyond.what();
            return e;
        }
    }
    const Outcome& o = *e.o;
    const Natural& n = o.n.magnitude;
    e.cpus = env.cpus != 0 ? env.cpus : aks::core::usable_cpus();
    e.threads = options.threads != 0 ? options.threads
                                     : aks::core::default_threads(n, o.walk.r, o.bound, e.cpus);
    e.at_once = std::max(1u, std::min({e.threads, e.cpus, std::max(o.bound, 1u)}));
    if (!o.pending) return e;
    const auto bits = static_cast<unsigned>(n.bit_length());
    double fixed = 0;  // the fast form's trial division and Fermat checks on one thread
    if (form == aks::Form::fast) {
        fixed = aks::core::predicted_trial_ms(o.fast.trial_limit, bits);
        if (o.fast.trial_decides) {
            e.total = fixed / e.at_once;
            return e;
        }
        fixed += aks::core::predicted_fermat_ms(o.fast.ell, bits);
    }
    const bool chosen_form = form == chosen.form;
    // A form not chosen whose value of a would take seconds is projected by the model alone.
    const double modelled = aks::core::predicted_ms_per_a(o.walk.r, bits);
    if (!chosen_form && modelled > 2000) {
        e.modelled = true;
        e.per_a = modelled;
        e.total = (e.per_a * o.bound + fixed) / e.at_once / env.ranks;
        return e;
    }
    ring::PowerRing ring = aks::core::congruence_ring(n, o.walk.r, form == aks::Form::aks2004);
    // A value of a takes up to minutes: the stop is looked at between its squarings.
    const auto timed_value = [&ring, &env](std::uint32_t a) {
        if (!ring.congruence_holds(a, [&env] { return stop_requested(env); }))
            throw StopRequested{};
    };
    timed_value(1);
    std::uint32_t timed = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    for (std::uint32_t a = 2; a <= o.bound + 1 && timed < 20 &&
                              (timed < (chosen_form ? 3u : 1u) ||
                               (chosen_form && spent < std::chrono::milliseconds(300)));
         ++a) {
        timed_value(a);
        ++timed;
        spent = Clock::now() - start;
    }
    e.per_a = std::chrono::duration<double, std::milli>(spent).count() / timed;
    e.total = (e.per_a * o.bound + fixed) / e.at_once / env.ranks;
    return e;
}

void write_estimate(const Options& options, const Environment& env, const Outcome& chosen) {
    std::vector<FormEstimate> all;
    for (const aks::Form form : {aks::Form::aks2002, aks::Form::aks2004, aks::Form::fast})
        all.push_back(estimate_form(form, chosen, options, env));
    const bool json = options.format == Format::json;
    if (json) {
        env.out << "{\"n\":" << json_string(decimal(chosen.n))
                << ",\"input\":" << json_string(chosen.n.text) << ",\"forms\":[";
    }
    bool first = true;
    for (const FormEstimate& e : all) {
        const std::string name = aks::to_string(e.form);
        const bool is_chosen = e.form == chosen.form;
        if (json) {
            env.out << (first ? "" : ",") << "{\"form\":\"" << name
                    << "\",\"chosen\":" << (is_chosen ? "true" : "false");
            first = false;
            if (!e.o) {
                env.out << ",\"untestable\":" << json_string(e.problem) << "}";
                continue;
            }
            const Outcome& o = *e.o;
            if (!o.pending) {
                env.out << ",\"verdict\":\"" << aks::to_string(o.verdict)
                        << "\",\"stage\":" << o.stage << "}";
                continue;
            }
            env.out << ",\"r\":" << o.walk.r;
            if (e.form == aks::Form::aks2002) env.out << ",\"q\":" << o.walk.q;
            if (e.form == aks::Form::aks2004) env.out << ",\"order\":" << o.aks2004.order;
            if (e.form == aks::Form::fast) {
                env.out << ",\"K\":" << o.fast.K << ",\"ell\":" << o.fast.ell
                        << ",\"d\":" << o.fast.d << ",\"i\":" << o.fast.i << ",\"j\":" << o.fast.j
                        << ",\"trial_limit\":" << o.fast.trial_limit;
            }
            env.out << ",\"bound\":" << o.bound << ",\"ms_per_a\":" << e.per_a;
            if (e.modelled) env.out << ",\"modelled\":true";
            env.out << ",\"threads\":" << e.threads;
            if (env.ranks > 1) env.out << ",\"ranks\":" << env.ranks;
            env.out << ",\"projected_ms\":" << std::llround(e.total) << "}";
            continue;
        }
        env.out << "n=" << chosen.n << ", form " << name << (is_chosen ? " (chosen)" : "") << ": ";
        if (!e.o) {
            env.out << "cannot be tested: " << e.problem << "\n";
            continue;
        }
        const Outcome& o = *e.o;
        if (!o.pending) {
            env.out << "decided at stage " << o.stage << ": " << aks::to_string(o.verdict) << "\n";
            continue;
        }
        if (e.form == aks::Form::aks2002)
            env.out << "r=" << o.walk.r << ", q=" << o.walk.q << ", bound " << o.bound;
        else if (e.form == aks::Form::aks2004)
            env.out << "r=" << o.walk.r << ", ord_r(n)=" << o.aks2004.order << ", bound "
                    << o.bound;
        else
            env.out << "r=" << o.walk.r << ", K=" << o.fast.K << ", l=" << o.fast.ell
                    << ", trial division to " << o.fast.trial_limit;
        if (e.form == aks::Form::fast && o.fast.trial_decides)
            env.out << " (which decides alone)";
        else
            env.out << "; about " << duration_text(e.per_a) << " per value of a"
                    << (e.modelled ? " (by the engine's model, not timed)" : "");
        env.out << ", so about " << duration_text(e.total) << " for the whole proof on "
                << e.threads << " thread" << (e.threads == 1 ? "" : "s");
        if (env.ranks > 1) env.out << " on each of " << env.ranks << " ranks";
        // Fewer run at once when the CPUs or the values of a are fewer than the threads.
        if (e.at_once < e.threads) {
            env.out << ", " << e.at_once << " at a time ("
                    << (e.at_once == e.cpus ? "one per CPU" : "one per value of a") << ")";
        }
        env.out << "\n";
    }
    if (json) env.out << "]}\n";
}

class Tester {
  public:
    Tester(const Options& options, const Environment& env, aks::core::Resume* resume)
        : options_(options), env_(env), resume_(resume) {}

    // The test of one prepared N the console would time, with its texts unless the format is
    // JSON; true for prime.
    bool test(Outcome& o) {
        std::ostream& out = env_.out;
        const bool text = options_.format == Format::text;
        if (text) texts::stages(out, o);
        // Nobody would read the verdict of a long stage whose r and q line was lost.
        check_output(env_);
        if (!o.pending) return o.verdict == aks::Verdict::prime;
        std::ostream& err = env_.err;
        const std::string name = resume_ ? checkpoint::escaped(resume_->file()) : std::string();
        const std::string program(env_.program);
        aks::core::Run run{options_.threads,
                           env_.progress,
                           env_.preliminary,
                           env_.stop,
                           env_.end,
                           env_.search,
                           resume_,
                           options_.save_interval,
                           [&err, name, program](const std::string& problem) {
                               if (problem.empty()) {
                                   err << program << ": checkpoint '" << name << "' saved again\n";
                               } else {
                                   err << program << ": cannot save checkpoint '" << name
                                       << "': " << problem
                                       << "; the test goes on and tries again\n";
                               }
                           }};
        const aks::core::Concluded concluded = aks::core::conclude(o, run);
        if (!concluded.last_save_problem.empty()) {
            save_failed_ = true;
            err << program << ": the last save of checkpoint '" << name
                << "' failed: " << concluded.last_save_problem
                << "; the file holds an earlier state, from which a run resumes\n";
        }
        if (concluded.stopped) throw StopRequested{};
        if (text) texts::verdict(out, o);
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

// The numbers of standard input: tokens separated by white space, counted, with the line each
// starts on. A token longer than any number the program takes is cut, and refused as it is. Input
// that never ends (endless blank lines, a token without end) is read until the stop flag is set:
// it is looked at every few thousand characters, and then the tokens end.
constexpr int end_of_input = std::char_traits<char>::eof();

class Tokens {
  public:
    Tokens(std::istream& in, const std::atomic<bool>* stop) : in_(in), stop_(stop) {}

    bool next(std::string& token) {
        token.clear();
        int c = get();
        while (c != end_of_input && is_space(c)) {
            if (c == '\n') ++line_;
            c = get();
        }
        if (c == end_of_input) return false;
        ++count_;
        start_line_ = line_;
        while (c != end_of_input && !is_space(c)) {
            if (token.size() < longest) token.push_back(static_cast<char>(c));
            if (is_space(in_.peek())) break;
            c = get();
        }
        return !stopped_;  // a token the stop cut short is no token
    }

    std::size_t count() const { return count_; }
    std::size_t line() const { return start_line_; }

  private:
    static constexpr std::size_t longest = 100000;
    static constexpr unsigned look_every = 4096;  // characters between looks at the stop flag

    // The next character, or the end once the stop flag is set.
    int get() {
        if (++since_look_ == look_every) {
            since_look_ = 0;
            stopped_ = stop_ != nullptr && stop_->load(std::memory_order_relaxed);
        }
        return stopped_ ? end_of_input : in_.get();
    }

    static bool is_space(int c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f' ||
               c == end_of_input;
    }

    std::istream& in_;
    const std::atomic<bool>* const stop_;
    unsigned since_look_ = 0;
    bool stopped_ = false;
    std::size_t count_ = 0;
    std::size_t line_ = 1;
    std::size_t start_line_ = 1;
};

// The environment with the progress --progress asks for: the terminal's lines as given, none, or
// for a standard error that is no terminal (no line given) the plain lines for a log.
Environment with_progress(const Environment& given, const Options& options) {
    Environment env = given;
    if (options.progress == Progress::never) {
        env.progress = {};
        env.preliminary = {};
    } else if (options.progress == Progress::always && !given.progress) {
        const auto every = static_cast<std::uint32_t>(options.progress_interval.count());
        env.progress = progress_log(env.err, env.ticks, every, env.program);
        env.preliminary = preliminary_log(env.err, env.ticks, every, env.program);
    }
    return env;
}

}  // namespace

int run(const std::vector<std::string>& args, const Environment& given) {
    Options options;
    if (const std::optional<int> status = parse(args, given, options)) return *status;
    const Environment env = with_progress(given, options);
    // Every number of the arguments is read, prepared and checked against memory before any test.
    std::vector<std::optional<Outcome>> plan;
    for (const std::optional<Number>& x : options.inputs) {
        if (!x) {
            plan.emplace_back();
            continue;
        }
        std::optional<Outcome> o;
        try {
            o = prepared(*x, options, env);
        } catch (const StopRequested&) {
            return stopped;
        }
        if (!o) return 2;
        if (const std::optional<int> status = check_memory(options, *o, env)) return *status;
        plan.push_back(std::move(o));
    }
    std::optional<aks::core::Resume> resume;  // holds the checkpoint's lock until the run ends
    if (options.checkpoint && !options.estimate) {  // an estimate leaves the file alone
        try {
            auto opened = aks::core::Resume::open(*options.checkpoint, *plan.front(), env.stop);
            if (const auto* refusal = std::get_if<aks::core::Resume::Refusal>(&opened)) {
                say(env) << aks::core::Resume::describe(*refusal, *options.checkpoint) << "\n";
                return 2;
            }
            resume.emplace(std::move(std::get<aks::core::Resume>(opened)));
        } catch (const StopRequested&) {  // while the file's failing a was checked again
            return stopped;
        }
    }
    Tester tester(options, env, resume ? &*resume : nullptr);
    int status = 0;
    bool projected = false;  // some N got an estimate, not a verdict
    // The answer for one N; a status to end the run with at once, if any.
    const auto answer = [&](Outcome& o) -> std::optional<int> {
        if (stop_requested(env)) return stopped;
        const Number& x = o.n;
        bool prime = false;
        try {
            const bool small = !x.negative && x.magnitude.fits_u64() && x.magnitude.low() < 4 &&
                               x.magnitude.low() > 0;
            if (options.estimate && o.pending) {
                write_estimate(options, env, o);
                prime = true;
                projected = true;
            } else if (options.format == Format::json) {
                const std::uint32_t before = env.ticks() - o.prepare_ms;
                if (!small) prime = tester.test(o);
                const auto ms = small ? 0 : static_cast<std::int32_t>(env.ticks() - before);
                prime = o.verdict == aks::Verdict::prime;
                write_json(env.out, o, ms);
            } else if (small) {
                texts::answer_without_test(env.out, x.magnitude.low());
                prime = x.magnitude != 1;
            } else {
                prime = timed_test(
                            env.out, env.ticks, [&tester, &o] { return tester.test(o) ? 0 : -1; },
                            o.prepare_ms) == 0;
            }
            check_output(env);
        } catch (const StopRequested&) {
            return stopped;
        } catch (const aks::core::ForgedCheckpoint& forged) {
            say(env) << forged.what() << "\n";
            return 2;
        } catch (const OutputFailed&) {
            return output_failed;
        } catch (const std::bad_alloc&) {
            say(env) << "out of memory while testing " << x
                     << "; try fewer threads (--threads) or free some memory\n";
            return out_of_resources;
        } catch (const std::system_error& error) {
            say(env) << "cannot start the threads to test " << x << ": " << error.what()
                     << "; try fewer threads (--threads)\n";
            return out_of_resources;
        }
        if (!prime) status = 1;
        return std::nullopt;
    };
    bool refused = false;  // a token of standard input was no number this build can test
    // Numbers given, and tokens read from standard input: none of either is a usage error.
    bool any = std::any_of(plan.begin(), plan.end(), [](const auto& o) { return o.has_value(); });
    for (std::optional<Outcome>& o : plan) {
        if (o) {
            if (const std::optional<int> end = answer(*o)) return *end;
            continue;
        }
        if (env.in == nullptr) continue;
        Tokens tokens(*env.in, env.stop);
        std::string token;
        while (tokens.next(token)) {
            auto x = read_number(token);
            const auto* problem = std::get_if<std::string>(&x);
            std::optional<Outcome> next;
            if (problem == nullptr) {
                try {
                    next = timed_prepare(std::get<Number>(x), options, env);
                } catch (const BeyondTransforms& beyond) {
                    x = aks::core::quoted(token) + " cannot be tested: " + beyond.what();
                    problem = std::get_if<std::string>(&x);
                } catch (const StopRequested&) {
                    return stopped;
                }
            }
            if (problem != nullptr) {
                say(env) << "token " << tokens.count() << " of standard input (line "
                         << tokens.line() << "): " << *problem << "; it is skipped\n";
                refused = true;
                continue;
            }
            if (check_memory(options, *next, env)) {
                refused = true;
                continue;
            }
            if (const std::optional<int> end = answer(*next)) return *end;
        }
        any = any || tokens.count() != 0;
    }
    // A signal that came during the last short test still ends the process as it asks.
    if (stop_requested(env)) return stopped;
    if (tester.save_failed()) return last_save_failed;
    if (!any) return usage_error(env, "no number to test");
    if (refused) return 2;
    return status == 0 && projected ? estimated : status;
}

int run_process(const std::vector<std::string>& args, Search search, std::string_view program,
                unsigned ranks, unsigned cpus) {
    // Every line reaches a reader at once: the r and q line before the long stage in particular.
    std::cout << std::unitbuf;
    const ProgressFn progress =
        progress_line(std::cerr, platform::GetTickCount, platform::stderr_is_terminal(),
                      platform::stderr_columns);
    const aks::core::RangeProgressFn preliminary =
        preliminary_line(std::cerr, platform::GetTickCount, platform::stderr_is_terminal(),
                         platform::stderr_columns);
    if (!standard_output_open(std::cerr, program)) return output_failed;
    const std::atomic<bool>& stop = signals::catch_stop();
    const signals::OutputWatch watch;
    signals::Input input(stop);
    // After the stop the checkpoint is saved and the process ends by the signal at once.
    const Environment env{std::cout, std::cerr, platform::GetTickCount, progress, &stop,
                          std::move(search),
                          // Nothing of the progress line is left on the terminal: done == total
                          // erases it.
                          [progress, preliminary] {
                              if (progress) progress(0, 0);
                              if (preliminary) preliminary(0, 0);
                              signals::end_by_signal();
                          },
                          &input.stream(), program, ranks, preliminary, cpus};
    try {
        return run(args, env);
    } catch (const std::bad_alloc&) {
        // Outside a test: checking a checkpoint's failing a, say.
        std::cerr << env.program << ": out of memory; free some memory and start again\n";
        return out_of_resources;
    }
}

int end_stopped(std::string_view program) {
    const int status = signals::end_by_signal();
#ifndef SIGPIPE
    (void)program;  // no pipe's reader to lose
#else
    if (signals::caught() == SIGPIPE) {
        std::cerr << program
                  << ": cannot write to standard output: " << std::generic_category().message(EPIPE)
                  << "; the run stops here\n";
        return output_failed;
    }
#endif
    return status;
}

int main(int argc, char** argv) {
    const int status = run_process({argv + 1, argv + argc}, {});
    return status == stopped ? end_stopped() : status;
}

}  // namespace cli
