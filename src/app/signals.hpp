// The stop signals of the command lines: SIGINT, SIGTERM, SIGHUP and SIGQUIT (the first two on
// Windows) set a flag instead of ending the process, so that a long proof saves its checkpoint
// first; then the process ends by the same signal, with its default action, so that whoever
// started it sees the status of a process ended by that signal.
#pragma once

#include <atomic>

namespace signals {

// Catches the stop signals (a signal ignored from the start stays ignored) and returns the flag
// they set.
const std::atomic<bool>& catch_stop();

// Sets the flag as the signal would have: another process of a job asks for the stop.
void request_stop(int signal);

// The signal that set the flag; 0 while it is not set.
int caught();

// Ends the process by the signal that set the flag, with the signal's default action.
int end_by_signal();

}  // namespace signals
