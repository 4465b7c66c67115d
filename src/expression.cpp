// Expressions by recursive descent, one function per level of precedence:
//   sum     = ["+" | "-"] product {("+" | "-") product}     (the sign only at the very start)
//   product = power {"*" power}
//   power   = primary ["^" power]                           (right-associative)
//   primary = digits | "(" sum ")"
// Every operation checks the size of its result before computing it, from the operands' bit
// lengths, so that no value past most_bits is ever built: a power's exponent above most_bits, or
// whose result would have more than most_bits bits by the lower bound (bits(a) - 1) * e + 1, is
// refused at once; what the bounds leave open is at most twice the limit and checked once computed.
// The descent recurses once per parenthesis and per "^" of a chain; past most_depth of them
// together the text is refused, so that no input can exhaust the stack. A number's size is that of
// its digits after any leading zeros, inside parentheses as outside.
#include "expression.hpp"

#include <gmpxx.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "checkpoint.hpp"

namespace expression {

namespace {

struct Invalid {
    std::string reason;
};
struct TooLarge {};

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    mpz_class whole() {
        mpz_class value = sum(true);
        if (at_end()) return value;
        if (peek() == ')') invalid("a ')' without its '('");
        // Escaped as the text itself is quoted: it may be any byte.
        invalid("'" + checkpoint::escaped(text_.substr(at_, 1), true) +
                "' where an operator was expected");
    }

  private:
    // The reason, and where unless at the end.
    [[noreturn]] void invalid(const std::string& reason) const {
        if (at_end()) throw Invalid{reason};
        throw Invalid{reason + " at character " + std::to_string(at_ + 1)};
    }
    static void fits(const mpz_class& value) {
        if (mpz_sizeinbase(value.get_mpz_t(), 2) > most_bits) throw TooLarge{};
    }
    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    bool take(char c) {
        if (at_end() || peek() != c) return false;
        ++at_;
        return true;
    }

    mpz_class sum(bool signed_start) {
        const bool negative = signed_start && take('-');
        if (signed_start && !negative) take('+');
        mpz_class value = product();
        if (negative) value = -value;
        for (;;) {
            if (take('+')) {
                value += product();
            } else if (take('-')) {
                value -= product();
            } else {
                return value;
            }
            fits(value);
        }
    }

    mpz_class product() {
        mpz_class value = power();
        while (take('*')) {
            const mpz_class factor = power();
            if (value != 0 && factor != 0 &&
                mpz_sizeinbase(value.get_mpz_t(), 2) + mpz_sizeinbase(factor.get_mpz_t(), 2) - 1 >
                    most_bits)
                throw TooLarge{};
            value *= factor;
            fits(value);
        }
        return value;
    }

    // One level deeper for the call it is held across: a parenthesis or a "^".
    class Deeper {
      public:
        explicit Deeper(Parser& parser) : parser_(parser) {
            if (++parser_.depth_ <= most_depth) return;
            --parser_.at_;  // to name the '(' or '^' just taken
            parser_.invalid("parentheses and powers nested more than " +
                            std::to_string(most_depth) + " deep");
        }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
        ~Deeper() { --parser_.depth_; }

      private:
        Parser& parser_;
    };

    mpz_class power() {
        mpz_class base = primary();
        if (!take('^')) return base;
        const Deeper deeper(*this);
        const mpz_class exponent = power();
        if (exponent < 0) invalid("a negative exponent");
        // 0, 1 and -1 keep their size whatever the exponent.
        if (mpz_cmpabs_ui(base.get_mpz_t(), 1) <= 0) {
            if (base == -1 && mpz_odd_p(exponent.get_mpz_t()) == 0) return 1;
            return exponent == 0 ? mpz_class(1) : base;
        }
        if (exponent > static_cast<unsigned long>(most_bits)) throw TooLarge{};
        const unsigned long e = exponent.get_ui();
        if ((mpz_sizeinbase(base.get_mpz_t(), 2) - 1) * e + 1 > most_bits) throw TooLarge{};
        mpz_class value;
        mpz_pow_ui(value.get_mpz_t(), base.get_mpz_t(), e);
        fits(value);
        return value;
    }

    mpz_class primary() {
        if (take('(')) {
            const Deeper deeper(*this);
            mpz_class value = sum(false);
            if (!take(')')) invalid(at_end() ? "a '(' without its ')'" : "a ')' missing");
            return value;
        }
        const std::size_t start = at_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++at_;
        if (at_ == start) invalid(at_end() ? "a number missing at the end" : "a number missing");
        const std::string digits(text_.substr(start, at_ - start));
        // log2(10) < 3.33: more digits than this, after the leading zeros, are past the limit
        // whatever they say.
        const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
        if (digits.size() - zeros > most_bits * 10 / 33 + 2) throw TooLarge{};
        mpz_class value(digits, 10);
        fits(value);
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;  // parentheses and "^" open around the descent's place
};

}  // namespace

std::variant<Value, Refusal> evaluate(std::string_view text) {
    mpz_class value;
    try {
        value = Parser(text).whole();
    } catch (const Invalid& invalid) {
        return Refusal{Refusal::Kind::invalid, invalid.reason};
    } catch (const TooLarge&) {
        return Refusal{Refusal::Kind::too_large,
                       "a value in it would have more than " + std::to_string(most_bits) + " bits"};
    }
    Value result;
    result.negative = value < 0;
    const mpz_class magnitude = abs(value);
    std::vector<std::uint64_t> limbs((mpz_sizeinbase(magnitude.get_mpz_t(), 2) + 63) / 64);
    std::size_t count = 0;
    mpz_export(limbs.data(), &count, -1, sizeof(std::uint64_t), 0, 0, magnitude.get_mpz_t());
    limbs.resize(count);
    result.magnitude = Natural::from_limbs(std::move(limbs));
    return result;
}

}  // namespace expression
