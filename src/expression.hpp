// Integers written as expressions on the command line ("2^127-1", "(2^64+1)*3"), evaluated
// exactly with GMP (built only where GMP is found).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "natural.hpp"

namespace expression {

// No value, not even one along the way, may have more bits than this: "2^2^64" is refused
// before it is computed.
inline constexpr std::size_t most_bits = 4096;

// Parentheses and "^" of a chain nested around any part of an expression, at most: "((1))" and
// "2^2^2" are 2 deep. Deeper is refused as invalid.
inline constexpr std::size_t most_depth = 1000;

struct Value {
    bool negative = false;
    Natural magnitude;
};

// Why a text has no value.
struct Refusal {
    enum class Kind { invalid, too_large } kind;
    std::string reason;
};

// Decimal numbers with + - * ^ and parentheses, the usual precedence, ^ right-associative, a sign
// only at the very start (it applies as a unary minus of the usual precedence: -2^2 is -4), no
// spaces, parentheses and powers nested at most most_depth deep.
std::variant<Value, Refusal> evaluate(std::string_view text);

}  // namespace expression
