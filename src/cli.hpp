// The command line: `aks [options] N...` tests each N (any integer from -2^63 to 2^64 - 1) and
// writes exactly what the console writes for it, without the dialogue around it, so that scripts
// can use the exit status and long proofs can run unattended, with a checkpoint to resume from.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "aks.hpp"

namespace cli {

// What a run needs from outside; the real ones are wired by cli::main, tests pass their own.
struct Environment {
    std::ostream& out;
    std::ostream& err;
    std::function<std::uint32_t()> ticks;     // millisecond tick counter, for the time lines
    ProgressFn progress = {};                 // the congruence stage's progress, if shown
    const std::atomic<bool>* stop = nullptr;  // set to end the run between values of a
};

// Returned by run when the stop flag ended it: the checkpoint, if any, is saved, and nothing
// further was written; the caller ends the process as the signal asked.
constexpr int stopped = -1;

// Runs the command line with its arguments (without the program's name). Returns the exit
// status: 0 when every N is prime, 1 when any is composite or neither, 2 for a usage error (after
// a message on err and with nothing on out), or `stopped`.
int run(const std::vector<std::string>& args, const Environment& env);

// The process's command line: standard streams, the tick counter, the progress line on a terminal,
// and SIGINT and SIGTERM turned into a stop, after which the process ends by that signal.
int main(int argc, char** argv);

}  // namespace cli
