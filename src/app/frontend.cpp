// The console dialogue and the progress line of long tests.
//
// The loop reads numbers with the stream's own integer extraction, so whatever follows a number on
// its line is left for the next read, exactly as a user typing "17 t" expects. Input that the
// extraction refuses is reported and the rest of its line dropped (with ignore(), which keeps no
// copy of the line, however long). End of input always leads to the closing text, so the loop
// never spins on a stream that can deliver nothing more.
#include "frontend.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>

#include <csignal>
#endif

#include "modular.hpp"
#include "platform.hpp"
#include "texts.hpp"

namespace {

enum class Read { number, bad, end };

Read read_number(std::istream& in, std::int32_t& n) {
    // Skip white space first so that the end of input is told apart from a bad token at the very
    // end (a lone "-" also fails with end of file set).
    in >> std::ws;
    if (in.peek() == std::istream::traits_type::eof()) return Read::end;
    if (in >> n) return Read::number;
    in.clear();
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return Read::bad;
}

bool intact(Console& console) {
    return output_intact(console.out, console.err, "the console");
}

int finish(Console& console) {
    console.out << texts::press_enter << std::flush;
    // Nobody waits for a key in front of a text that never arrived.
    if (!intact(console)) return exit_output_failed;
    console.key();
    return 0;
}

}  // namespace

int run_console(Console& console) {
    std::istream& in = console.in;
    std::ostream& out = console.out;
    // The answer after the most recent timed test decides whether the loop goes on; before the
    // first one it counts as 't'. Since the loop only comes back to the prompt on 't', a pass for
    // 1, 2 or 3 always leads to the prompt again.
    for (;;) {
        out << texts::prompt << std::flush;
        if (!intact(console)) return exit_output_failed;
        std::int32_t n = 0;
        switch (read_number(in, n)) {
            case Read::end:
                out << '\n';
                return finish(console);
            case Read::bad:
                out << texts::invalid_number;
                continue;
            case Read::number:
                break;
        }
        if (n > 0 && texts::answer_without_test(out, static_cast<std::uint64_t>(n))) continue;
        timed_test(out, console.ticks, [&console, &out, n] { return console.test(n, out); });
        if (!intact(console)) return exit_output_failed;
        char answer = 0;
        if (!(in >> answer) || answer != 't') return finish(console);
    }
}

bool standard_output_open(std::ostream& err, std::string_view program) {
    if (platform::descriptor_open(1)) return true;
    err << program << ": standard output is closed; give the program somewhere to write\n";
    return false;
}

bool output_intact(std::ostream& out, std::ostream* err, const char* what_stops,
                   std::string_view program) {
    if (out.good()) return true;
    const int code = errno;
    if (err != nullptr) {
        *err << program << ": cannot write to standard output"
             << (code != 0 ? ": " + std::error_code(code, std::generic_category()).message() : "")
             << "; " << what_stops << " stops here\n";
    }
    return false;
}

int timed_test(std::ostream& out, const std::function<std::uint32_t()>& ticks,
               const std::function<int()>& test, std::uint32_t earlier_ms) {
    const std::uint32_t before = ticks() - earlier_ms;
    const int result = test();
    const std::uint32_t after = ticks();
    // Unsigned subtraction wraps modulo 2^32, so a wrap of the counter between the readings
    // still gives the right span; the conversion to signed is modular as well.
    const auto elapsed = static_cast<std::int32_t>(after - before);
    texts::time_line(out, elapsed);
    return result;
}

namespace {

constexpr std::uint32_t show_after_ms = 1000;  // short stages never show a line
constexpr std::uint32_t refresh_ms = 250;

// What takes the cursor back to the start of the row and clears the whole row, however long the
// line was and whatever the terminal still holds of it beyond a narrowed window, which a new line
// would otherwise show again once the window is widened. The Windows console takes no escape
// sequences unless switched to them: there blanks cover the old line, as far as the row reaches.
#ifdef _WIN32
constexpr bool clears_by_escape = false;
#else
constexpr bool clears_by_escape = true;
#endif
constexpr char clear_row[] = "\r\x1b[K";

// A line of the terminal's kind is on screen: what a stop signal erases (erase_on_stop_signals).
std::atomic<bool> line_on_screen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct ProgressState {
    std::ostream& err;
    std::function<std::uint32_t()> ticks;
    std::function<std::size_t()> columns;
    // The line's text for done of total and the milliseconds left (negative: no estimate yet).
    std::string (*text)(std::uint32_t, std::uint32_t, std::int64_t) = texts::progress;
    bool running = false;          // a stage is under way
    std::uint32_t start = 0;       // tick of its first report
    std::uint32_t first_done = 0;  // values done at its first report
    std::uint32_t last_draw = 0;
    std::size_t width = 0;  // characters of the line now on screen, 0 when there is none

    // The widest line that fits on one row. A character in the last column moves the cursor on
    // to the next row on many terminals, so that column stays free.
    std::size_t room() const {
        const std::size_t known = columns ? columns() : 0;
        return known == 0 ? std::string::npos : known - 1;
    }

    void report(std::uint32_t done, std::uint32_t total) {
        const std::uint32_t now = ticks();
        if (done >= total) {
            if (width > 0) {
                if (clears_by_escape)
                    err << clear_row;
                else
                    err << '\r' << std::string(std::min(width, room()), ' ') << '\r';
                err << std::flush;
                line_on_screen.store(false);
            }
            running = false;
            width = 0;
            return;
        }
        if (!running) {
            running = true;
            start = now;
            first_done = done;
        }
        const std::uint32_t ran = now - start;
        if (ran < show_after_ms || (width > 0 && now - last_draw < refresh_ms)) return;
        last_draw = now;
        // The rate so far, measured from the first report, gives the estimate.
        const std::int64_t left =
            done > first_done
                ? static_cast<std::int64_t>(std::uint64_t{total - done} * ran / (done - first_done))
                : -1;
        std::string line = text(done, total, left);
        // Cut to the terminal as it is now (a window resized since the last draw included).
        const std::size_t fit = room();
        line.resize(std::min(line.size(), fit));
        if (!clears_by_escape) line.resize(std::max(line.size(), std::min(width, fit)), ' ');
        if (line.empty()) return;  // a terminal one column wide
        width = line.size();
        // Marked before the write, so that a signal in the middle of it erases the line too.
        line_on_screen.store(true);
        err << (clears_by_escape ? clear_row : "\r") << line << std::flush;
    }
};

}  // namespace

#ifndef _WIN32
namespace {

extern "C" void erase_and_end(int signal) {
    if (line_on_screen.load()) {
        const int saved_errno = errno;
        const ssize_t written = ::write(2, clear_row, sizeof clear_row - 1);
        static_cast<void>(written);  // nothing more can be done about a failed write here
        errno = saved_errno;
    }
    // SA_RESETHAND has put the default action back; the signal, blocked while this runs, ends the
    // process as soon as it returns.
    ::raise(signal);
}

}  // namespace

void erase_progress_on_stop_signals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // nohup: stays ignored
        struct sigaction action {};
        action.sa_handler = erase_and_end;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}
#endif

ProgressFn progress_line(std::ostream& err, std::function<std::uint32_t()> ticks, bool enabled,
                         std::function<std::size_t()> columns) {
    if (!enabled) return {};
    // Shared, so that copies of the reporter still draw and erase one and the same line.
    auto state =
        std::make_shared<ProgressState>(ProgressState{err, std::move(ticks), std::move(columns)});
    return [state](std::uint32_t done, std::uint32_t total) { state->report(done, total); };
}

aks::core::RangeProgressFn preliminary_line(std::ostream& err, std::function<std::uint32_t()> ticks,
                                            bool enabled, std::function<std::size_t()> columns) {
    if (!enabled) return {};
    auto state = std::make_shared<ProgressState>(
        ProgressState{err, std::move(ticks), std::move(columns), texts::preliminary_progress});
    // The range in thousandths, which the line shows to a tenth of a percent.
    return [state](std::uint64_t done, std::uint64_t total) {
        const auto part = static_cast<std::uint32_t>(
            total == 0 ? 1000 : static_cast<modular::u128>(done) * 1000 / total);
        state->report(part, 1000);
    };
}

namespace {

// The log's lines: one every `interval` once a stage has run that long, the rate measured from
// its first report, as the terminal's line does.
struct LogState {
    std::ostream& err;
    std::function<std::uint32_t()> ticks;
    std::uint32_t interval;
    std::string program;
    std::string (*text)(std::string_view, std::uint32_t, std::uint32_t, std::uint64_t,
                        std::int64_t) = texts::progress_log;
    bool running = false;
    std::uint32_t start = 0;
    std::uint32_t first_done = 0;
    std::uint32_t last_line = 0;  // the tick of the last line, or of the start

    void report(std::uint32_t done, std::uint32_t total) {
        const std::uint32_t now = ticks();
        if (done >= total) {
            running = false;
            return;
        }
        if (!running) {
            running = true;
            start = last_line = now;
            first_done = done;
            return;
        }
        if (now - last_line < interval) return;
        last_line = now;
        const std::uint32_t ran = now - start;
        const std::int64_t left =
            done > first_done
                ? static_cast<std::int64_t>(std::uint64_t{total - done} * ran / (done - first_done))
                : -1;
        err << text(program, done, total, ran, left) << '\n' << std::flush;
    }
};

}  // namespace

ProgressFn progress_log(std::ostream& err, std::function<std::uint32_t()> ticks,
                        std::uint32_t interval_ms, std::string_view program) {
    auto state = std::make_shared<LogState>(
        LogState{err, std::move(ticks), interval_ms, std::string(program)});
    return [state](std::uint32_t done, std::uint32_t total) { state->report(done, total); };
}

aks::core::RangeProgressFn preliminary_log(std::ostream& err, std::function<std::uint32_t()> ticks,
                                           std::uint32_t interval_ms, std::string_view program) {
    auto state = std::make_shared<LogState>(
        LogState{err, std::move(ticks), interval_ms, std::string(program), texts::preliminary_log});
    // In thousandths, as the terminal's line.
    return [state](std::uint64_t done, std::uint64_t total) {
        const auto part = static_cast<std::uint32_t>(
            total == 0 ? 1000 : static_cast<modular::u128>(done) * 1000 / total);
        state->report(part, 1000);
    };
}
