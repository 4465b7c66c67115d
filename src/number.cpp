// Reading N: plain decimal integers by hand (so that every 64-bit value, and -2^63, is read
// without GMP), larger ones and expressions exactly with GMP.
#include "number.hpp"

#include <limits>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "checkpoint.hpp"

#ifdef AKS_HAVE_GMP
#include "expression.hpp"
#endif

namespace aks::core {

namespace {

#if !defined(AKS_HAVE_GMP)
constexpr std::string_view range_text =
    "an integer from -9223372036854775808 to 18446744073709551615";
#endif

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 80;
    // Built by appending: GCC 12 warns falsely on "'" + a string (-Wrestrict).
    std::string result(1, '\'');
    if (text.size() <= shown) return result.append(checkpoint::escaped(text, true)).append("'");
    return result.append(checkpoint::escaped(text.substr(0, shown), true))
        .append("...' (")
        .append(std::to_string(text.size()))
        .append(" characters)");
}

std::ostream& operator<<(std::ostream& out, const Number& x) {
    if (x.negative) out << '-';
    return out << x.magnitude;
}

namespace {

// An optional sign and at least one digit.
bool looks_like_number(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::optional<Number> to_number(std::string_view text) {
    if (!looks_like_number(text)) return std::nullopt;
    Number x;
    x.text = text;
    if (text.front() == '-' || text.front() == '+') {
        x.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::uint64_t limit =
        x.negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    x.magnitude = magnitude;
    if (magnitude == 0) x.negative = false;  // -0 is 0, as the console reads it
    return x;
}

// Whether an argument is meant as an expression rather than a plain number: it has * ^ ( or ), or a
// + or - right after a digit or a closing parenthesis. Anything else that is not a number keeps the
// plain message.
bool looks_like_expression(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '^' || c == '(' || c == ')') return true;
        if ((c == '+' || c == '-') && i > 0 && (is_digit(text[i - 1]) || text[i - 1] == ')'))
            return true;
    }
    return false;
}

// An N of 2^64 and above, plain or as an expression: read exactly with GMP, or refused by a
// build without it. The message is the usage error's, without the hint to --help.
std::variant<Number, std::string> to_large_number(const std::string& text) {
#ifdef AKS_HAVE_GMP
    std::optional<expression::Value> value;
    if (looks_like_expression(text)) {
        auto evaluated = expression::evaluate(text);
        if (const auto* refusal = std::get_if<expression::Refusal>(&evaluated)) {
            if (refusal->kind == expression::Refusal::Kind::invalid)
                return quoted(text) + " is not a valid expression: " + refusal->reason;
            return quoted(text) + " is too large: " + refusal->reason;
        }
        value = std::get<expression::Value>(std::move(evaluated));
    } else {
        std::string_view digits = text;
        if (digits.front() == '+') digits.remove_prefix(1);
        // Refused like an expression of that size, before the walk of r spends time on it.
        const std::optional<Natural> magnitude = Natural::from_decimal(digits);
        if (magnitude.value().bit_length() > expression::most_bits) {
            return quoted(text) + " is too large: it has more than " +
                   std::to_string(expression::most_bits) + " bits";
        }
        value = expression::Value{false, magnitude.value()};
    }
    if (value->magnitude == 0) value->negative = false;
    return Number{value->negative, std::move(value->magnitude), text};
#else
    return quoted(text) + " needs GMP for numbers from 2^64 up and for expressions, which this " +
           "build lacks; it takes " + std::string(range_text);
#endif
}

}  // namespace

std::variant<Number, std::string> read_number(const std::string& text) {
    if (std::optional<Number> x = to_number(text)) return *std::move(x);
    const bool large = looks_like_number(text) && text.front() != '-';
    if (large || looks_like_expression(text)) return to_large_number(text);
#if defined(AKS_HAVE_GMP)
    return quoted(text) + " is neither an integer from -9223372036854775808 up nor an expression " +
           "of integers with + - * ^ and parentheses";
#else
    return quoted(text) + " is not " + std::string(range_text);
#endif
}

}  // namespace aks::core
