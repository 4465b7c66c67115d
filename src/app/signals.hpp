// The stop signals of the command lines: SIGINT, SIGTERM, SIGHUP and SIGQUIT (the first two on
// Windows) set a flag instead of ending the process, so that a long proof saves its checkpoint
// first; then the process ends by the same signal, with its default action, so that whoever
// started it sees the status of a process ended by that signal. Since the handlers restart the
// calls they interrupt, whatever waits on the system (standard input, standard output's reader)
// looks at the flag itself, every tenth of a second.
#pragma once

#include <atomic>
#include <istream>
#include <memory>
#include <streambuf>
#include <thread>

namespace signals {

// Catches the stop signals (a signal ignored from the start stays ignored) and returns the flag
// they set.
const std::atomic<bool>& catch_stop();

// Sets the flag as the signal would have: another process of a job asks for the stop.
void request_stop(int signal);

// The signal that set the flag; 0 while it is not set.
int caught();

// Ends the process by the signal that set the flag, with the signal's default action. A signal
// the process ignores (SIGPIPE set by the watch below, say) is not raised: then it returns
// 128 + the signal, for the caller to end as it sees fit.
int end_by_signal();

// While it lives, looks every tenth of a second whether standard output is a pipe or a socket
// whose reader is gone, and then sets the flag as SIGPIPE, the signal the next write would get: a
// long test writes nothing for hours, and would run on for nobody until then. Files and terminals
// are not watched (a closed terminal is SIGHUP's), nor anything on Windows.
class OutputWatch {
  public:
    OutputWatch();

  private:
    std::jthread thread_;
};

// Standard input as a stream that ends once the flag is set, also while it waits for input (on
// Windows, std::cin as it is).
class Input {
  public:
    explicit Input(const std::atomic<bool>& stop);
    std::istream& stream() { return *stream_; }

  private:
    std::unique_ptr<std::streambuf> buffer_;
    std::unique_ptr<std::istream> own_;
    std::istream* stream_;
};

}  // namespace signals
