// One N as the front ends and the library take it: read from its decimal text or, with GMP, from
// an expression ("2^127-1"), an integer from -2^63 up. No built-in type holds both -2^63 and
// 2^64 - 1, so N is a sign and a magnitude.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "natural.hpp"

namespace aks::core {

// One N: a sign and a magnitude, with the text it was read from.
struct Number {
    bool negative = false;
    Natural magnitude;
    std::string text;
};

// The N a text gives, or why it gives none (a sentence without the program's name): an integer
// from -2^63 to 2^64 - 1 as always; a larger one, or an expression, exactly with GMP (refused by
// a build without it), up to expression::most_bits bits.
std::variant<Number, std::string> read_number(const std::string& text);

std::ostream& operator<<(std::ostream& out, const Number& x);

// A text read from the user as messages quote it: in single quotes, control bytes and bytes
// outside ASCII written as \xHH, and a text longer than 80 bytes cut there, with its length
// ("'((((...' (116001 characters)"), so that no input can fill or garble a terminal.
std::string quoted(std::string_view text);

}  // namespace aks::core
