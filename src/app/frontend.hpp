// The console loop: prompt, read a number, answer 1, 2 and 3 directly, time the AKS test for every
// other number, and read one character that decides whether to go on. Also the progress line that
// long congruence stages draw on a terminal's standard error, and the plain lines for a log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "console.hpp"
#include "trial.hpp"

// Exit statuses shared by the console and the command line: the memory or the threads a test needs
// could not be had; standard output could not be written.
constexpr int exit_out_of_resources = 3;
constexpr int exit_output_failed = 4;

struct Console {
    std::istream& in;
    std::ostream& out;
    std::function<std::uint32_t()> ticks;  // millisecond tick counter
    std::function<int()> key;              // waits for the final key press
    // The test run for every number but 1, 2 and 3; writes its own verdict.
    std::function<int(std::int32_t, std::ostream&)> test = [](std::int32_t n, std::ostream& o) {
        return run_aks(n, o);
    };
    std::ostream* err = nullptr;  // where a failure of `out` is reported, if anywhere
};

// False, after saying so on `err`, when the process was started with standard output closed: a
// program that went on would hand its descriptor to the next file it opens (a checkpoint, say).
// `program` names the program in the message.
bool standard_output_open(std::ostream& err, std::string_view program = "aks");

// Runs the whole dialogue; returns the process exit status: 0, or exit_output_failed as soon as
// `out` fails (a full disk, a reader gone), after saying so on `err`.
int run_console(Console& console);

// False, after saying so on `err` with the system's reason, when `out` has failed. Called right
// after writing, so that errno still holds the reason of the failed write.
bool output_intact(std::ostream& out, std::ostream* err, const char* what_stops,
                   std::string_view program = "aks");

// Runs `test`, timed by the millisecond counter `ticks`, then writes the time line, counting
// `earlier_ms` spent on the same test beforehand; returns what the test returned.
int timed_test(std::ostream& out, const std::function<std::uint32_t()>& ticks,
               const std::function<int()>& test, std::uint32_t earlier_ms = 0);

// A progress reporter for the congruence stage: once a stage has run about a second it keeps one
// line on err up to date ("Sprawdzono a: ... z ..., pozostalo ok. ..."), clearing the row before
// each draw (ESC [K; blanks on Windows), and erases it when done == total. `ticks` is a millisecond
// counter. `columns` gives the terminal's width at each draw (0 or none: unknown); the line is cut
// to one column less, so that it never wraps. When not enabled the result is empty, so the stage
// can skip reporting altogether and nothing is ever written.
ProgressFn progress_line(std::ostream& err, std::function<std::uint32_t()> ticks, bool enabled,
                         std::function<std::size_t()> columns = {});

// The same line for the fast form's trial division and Fermat checks ("Testy wstepne: ...").
aks::core::RangeProgressFn preliminary_line(std::ostream& err, std::function<std::uint32_t()> ticks,
                                            bool enabled,
                                            std::function<std::size_t()> columns = {});

#ifndef _WIN32
// The console's stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT; not one ignored from the start)
// still end the program at once, by their default action, but first erase a progress line on the
// terminal, so that the shell's prompt does not follow its remains.
void erase_progress_on_stop_signals();
#endif

// The progress for a log, where standard error is no terminal (--progress always): once a stage
// has run `interval_ms`, and every `interval_ms` after, one whole line on err (texts::progress_log,
// named by `program`) with the values done, the total, the share, the time elapsed and the time
// left; nothing at the end, which the verdict shows.
ProgressFn progress_log(std::ostream& err, std::function<std::uint32_t()> ticks,
                        std::uint32_t interval_ms, std::string_view program);

// The same for the fast form's trial division and Fermat checks (texts::preliminary_log).
aks::core::RangeProgressFn preliminary_log(std::ostream& err, std::function<std::uint32_t()> ticks,
                                           std::uint32_t interval_ms, std::string_view program);
