// The command line: `aks [options] N...` tests each N (an integer from -2^63 up, in decimal or as
// an expression; from 2^64 up with GMP) and writes exactly what the console writes for it, without
// the dialogue around it, so that scripts can use the exit status and long proofs can run
// unattended, with a checkpoint to resume from.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "number.hpp"
#include "pipeline.hpp"

namespace cli {

using aks::core::Number;
using aks::core::ProgressFn;
using aks::core::read_number;
using aks::core::Search;
using aks::core::SearchTask;

// What a run needs from outside; the real ones are wired by cli::main, tests pass their own.
struct Environment {
    std::ostream& out;
    std::ostream& err;
    std::function<std::uint32_t()> ticks;  // millisecond tick counter, for the time lines
    // The congruence stage's progress line on a terminal; empty where standard error is none, and
    // --progress always then writes plain lines for a log instead.
    ProgressFn progress = {};
    const std::atomic<bool>* stop = nullptr;  // set to end the run
    Search search = {};                       // empty: search_congruences
    // Once the stop is seen and the checkpoint saved: ends the process at once, without waiting
    // for the values in progress. Empty: the run waits for them and returns `stopped`.
    std::function<void()> end = {};
    std::istream* in = nullptr;                   // where "-" reads numbers from; none: nothing
    std::string_view program = "aks";             // the name in messages and the usage text
    unsigned ranks = 1;                           // processes that search at once (aks_mpi's job)
    aks::core::RangeProgressFn preliminary = {};  // the same for the fast form's checks
    // The CPUs a search's default threads take (aks_mpi: one rank's share of its host); 0 for
    // every CPU the process may use.
    unsigned cpus = 0;
};

// Returned by run when the stop flag ended it: the checkpoint, if any, is saved, and nothing
// further was written; the caller ends the process as the signal asked.
constexpr int stopped = -1;

// Runs the command line with its arguments (without the program's name). Returns the exit
// status: 0 when every N is prime, 1 when any is composite or neither, 2 for a usage error or a
// refused checkpoint (after a message on err and with nothing on out, but for the stage lines
// before the test that finds a checkpoint forged) or for a token of `in` that
// is no number (after every valid one is answered), 3 when memory or threads ran
// out, 4 when out could not be written, 5 when the last save of the checkpoint failed, 6 when
// --estimate projected some N and none was found composite (nothing proved of those), or
// `stopped`.
int run(const std::vector<std::string>& args, const Environment& env);

// A duration for people: 3 significant digits in ms below 1 s, s below 2 min, min below 2 h, h
// below 2 days, then days ("8.69 h"); "0 ms" below half a microsecond.
std::string duration_text(double ms);

// The text of --help for the program (aks, or aks_mpi: no console, runs under mpiexec).
std::string usage(std::string_view program);

// run, wired to the process: standard streams, the tick counter, the progress line on a terminal,
// and the stop flag of signals::catch_stop. Returns the exit status, or `stopped`.
int run_process(const std::vector<std::string>& args, Search search,
                std::string_view program = "aks", unsigned ranks = 1, unsigned cpus = 0);

// Ends the process after a run its stop ended: by the signal that asked for it; or, when the stop
// came from standard output's reader going away (signals::OutputWatch) while SIGPIPE is ignored,
// as a failed write ends it, with the message and status 4. Returns the status to exit with.
int end_stopped(std::string_view program = "aks");

// The process's command line: run_process with the congruences on this process's threads, and
// after a stop the end by that signal.
int main(int argc, char** argv);

}  // namespace cli
