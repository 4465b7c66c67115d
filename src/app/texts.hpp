// Every Polish text the programs write, in one place: the lines of each stage's outcome, the
// answers given without a test, the time line, the console's dialogue and the progress line; and
// the plain progress lines written for a log.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pipeline.hpp"

namespace texts {

// What stages 0 to 2 decided: the line for n below 2 (or for 2 and 3), the test #1 line, the
// test #2 line; or, for a pending outcome, the r and q line, flushed, since the long stage follows.
void stages(std::ostream& out, const aks::core::Outcome& o);

// The congruence stage's verdict line.
void verdict(std::ostream& out, const aks::core::Outcome& o);

// The answers given without a test, for 1, 2 and 3; false, with nothing written, for any other n.
bool answer_without_test(std::ostream& out, std::uint64_t n);

// The time line after a test of `elapsed` milliseconds.
void time_line(std::ostream& out, std::int32_t elapsed);

// The console's dialogue.
inline constexpr const char* prompt = "Podaj liczbe: ";
inline constexpr const char* invalid_number =
    "Niepoprawna liczba: podaj liczbe calkowita od -2147483648 do 2147483647\n";
inline constexpr const char* press_enter = "Wcisnij enter by zakonczyc";

// The progress line's text: values of a checked, of the total, and the time left in milliseconds
// once there is an estimate (negative: none yet).
std::string progress(std::uint32_t done, std::uint32_t total, std::int64_t ms_left);

// The same for the fast form's trial division and Fermat checks, done of total thousandths.
std::string preliminary_progress(std::uint32_t done, std::uint32_t total, std::int64_t ms_left);

// The lines of --progress always where standard error is no terminal, one a line, for a log; in
// English, as the program's other messages there: "aks: progress: 5065 of 15381 values of a
// (32.9%), 2 min 5 s elapsed, about 4 min 14 s left", and for the fast form's checks before the
// congruences "aks: progress: trial division and Fermat checks 25.0%, 3 s elapsed, about 9 s
// left". No time left before there is an estimate (ms_left negative).
std::string progress_log(std::string_view program, std::uint32_t done, std::uint32_t total,
                         std::uint64_t elapsed_ms, std::int64_t ms_left);
std::string preliminary_log(std::string_view program, std::uint32_t done, std::uint32_t total,
                            std::uint64_t elapsed_ms, std::int64_t ms_left);

}  // namespace texts
