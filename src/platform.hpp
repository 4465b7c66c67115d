// The services the console needs from the operating system: a millisecond tick counter, a single
// key press read straight from the console, and what standard output and standard error are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, as a 32-bit value that wraps.
std::uint32_t GetTickCount();

// Waits for one key press on the console, without echo and without going through standard input;
// returns at once when there is no console. The whole key is taken, so that nothing of it is left
// for whoever reads the terminal next: the rest of an escape sequence (an arrow key sends
// ESC [ A) or of a character of several bytes. A signal that ends the program during the wait
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first restores the terminal's settings; SIGTSTP (Ctrl-Z from
// another program, kill -TSTP) restores them before the program stops, and SIGCONT switches them
// again, so that after fg one key still ends the wait.
int _getch();

// True when standard output is a terminal: only then is there a screen to read the closing text.
bool stdout_is_terminal();

// True when file descriptor `fd` is open (0, 1 and 2 may have been closed by whoever started us).
bool descriptor_open(int fd);

// True when standard error is a terminal (the progress line goes there only then).
bool stderr_is_terminal();

// Columns of the terminal on standard error, read anew at every call so that a resized window
// counts at once; 0 when unknown.
std::size_t stderr_columns();

}  // namespace platform
