// Entry point: with arguments, the command line (cli.hpp); without, the console dialogue, wired to
// the standard streams, the operating system's tick counter and key read (only when standard
// output is a terminal), and the progress line (only when standard error is one, cut to its width,
// and erased by a stop signal before it ends the program). Large blocks are mapped on their own,
// as the memory estimate that caps the threads counts them.
#include <iostream>
#include <new>
#include <system_error>

#include "cli.hpp"
#include "frontend.hpp"
#include "memory.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
    memory::map_large_blocks();
    if (argc > 1) return cli::main(argc, argv);
    if (!standard_output_open(std::cerr)) return exit_output_failed;
    // The streams' own buffers rather than C stdio's character-at-a-time path: a 100 MB line of
    // junk is dropped in a fraction of a second instead of several.
    std::ios::sync_with_stdio(false);
    // Every text reaches the screen the moment it is written, and reading flushes what came
    // before, so a program talking to us through a pipe sees the prompt before it answers.
    std::cout << std::unitbuf;
    std::cin.tie(&std::cout);
    const ProgressFn progress =
        progress_line(std::cerr, platform::GetTickCount, platform::stderr_is_terminal(),
                      platform::stderr_columns);
#ifndef _WIN32
    erase_progress_on_stop_signals();
#endif
    // The closing text asks for a key only where someone can read it: with standard output in a
    // file or a pipe it is not on any screen, and a wait would hang the program unexplained.
    const auto key = [] { return platform::stdout_is_terminal() ? platform::_getch() : -1; };
    Console console{
        std::cin,
        std::cout,
        platform::GetTickCount,
        key,
        [&progress](std::int32_t n, std::ostream& out) { return run_aks(n, out, progress); },
        &std::cerr};
    try {
        return run_console(console);
    } catch (const std::bad_alloc&) {
        std::cerr << "aks: out of memory; free some memory and start again\n";
    } catch (const std::system_error& error) {
        std::cerr << "aks: cannot start the threads of a test: " << error.what()
                  << "; free some memory or lower the process limits and start again\n";
    }
    return exit_out_of_resources;
}
