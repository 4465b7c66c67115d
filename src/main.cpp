// Entry point: wires the standard streams, the operating system's tick counter and key read, and
// the progress line (only when standard error is a terminal) into the console dialogue.
#include <iostream>

#include "frontend.hpp"
#include "platform.hpp"

int main() {
    // The streams' own buffers rather than C stdio's character-at-a-time path: a 100 MB line of
    // junk is dropped in a fraction of a second instead of several.
    std::ios::sync_with_stdio(false);
    // Every text reaches the screen the moment it is written, and reading flushes what came
    // before, so a program talking to us through a pipe sees the prompt before it answers.
    std::cout << std::unitbuf;
    std::cin.tie(&std::cout);
    const ProgressFn progress =
        progress_line(std::cerr, platform::GetTickCount, platform::stderr_is_terminal());
    Console console{
        std::cin, std::cout, platform::GetTickCount, platform::_getch,
        [&progress](std::int32_t n, std::ostream& out) { return aks(n, out, progress); }};
    return run_console(console);
}
