// aks: primality proofs by the Agrawal-Kayal-Saxena test, as a library, in three forms: as first
// published (2002, the default), as published in the Annals of Mathematics (2004), and `fast`,
// with the sharper counting published since (docs/forms.md states and proves each).
//
//     #include <aks/aks.hpp>
//     const aks::Result result = aks::prove("2^61-1");
//     if (result.verdict == aks::Verdict::prime) ...
//
// A number is given as an integer (any built-in integer type) or as text: a decimal integer from
// -2^63 up, or, in a build with GMP, an expression with + - * ^ and parentheses such as
// "2^127-1". Numbers from 2^64 up need GMP, and are tested as long as their r is at most 2097152.
//
// The test runs in three stages: 1, is n a perfect power; 2, the choice of r and the form's
// preliminary checks (2002: the walk of r, which a small divisor of n ends; 2004: a divisor of n up
// to r, or n <= r; fast: trial division below ell^2 and Fermat checks to base ell); 3, the
// congruences (x - a)^n == x^n - a modulo (x^r - 1, n) for a = 1 .. bound (2004: (x + a)^n ==
// x^n + a). The 2002 form's stages can also be called on their own. Errors are thrown:
// std::invalid_argument for a text that is no number or an option or argument out of its range,
// aks::Untestable for a number this build cannot test, std::runtime_error for a checkpoint refused,
// std::bad_alloc and std::system_error when memory or threads run out.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

namespace aks {

enum class Verdict { prime, composite, neither };
// "prime", "composite", "neither": the verdict's name, as the command line's JSON gives it.
std::string to_string(Verdict verdict);

// The form of the test: 2002 (the default), 2004 or fast.
enum class Form { aks2002, aks2004, fast };
// "2002", "2004", "fast"; and back, nothing for any other name.
std::string to_string(Form form);
std::optional<Form> form_named(std::string_view name);

// What the test of one n came to.
struct Result {
    // n and what stages 1 and 2 find of it (base, divisor) are decimal text, since they grow with
    // n; the parameters of the test (r, q, the bound, ...) are numbers.
    std::string n;  // decimal
    Verdict verdict = Verdict::neither;
    // The stage that decided: 0 before any stage (n below 2 is neither, 2 and 3 are prime), 1 a
    // perfect power, 2 a divisor met by the walk of r, 3 the congruences.
    int stage = 0;
    std::string divisor;          // stage 2: the divisor of n found (the r of the walk in 2002)
    std::string base;             // stage 1: n = base^exponent
    unsigned exponent = 0;        // stage 1
    std::uint32_t r = 0;          // stages 2 and 3: where the walk of r stopped
    std::uint32_t q = 0;          // the largest prime factor of r - 1 for the last prime r met
    std::uint32_t bound = 0;      // stage 3: the values of a checked, 1 .. bound
    std::uint32_t failing_a = 0;  // stage 3: the smallest a whose congruence fails, 0 for none
    std::chrono::milliseconds elapsed{0};

    Form form = Form::aks2002;
    // 2004 (stages 2 and 3): ord_r(n). 2004 stage 2: the smallest a <= r with 1 < gcd(a, n) < n
    // (also in divisor), or none when n <= r proved n prime.
    std::uint32_t order = 0;
    // fast (stages 2 and 3): the exponent K, ell (the bound: a = 1 .. ell, b = 2 .. ell), the
    // split d, i, j, and the primes tried up to trial_limit; stage 2: the divisor found by the
    // trial division (in divisor), or the base b with b^(n-1) != 1 mod n.
    std::uint32_t K = 0, d = 0, i = 0, j = 0;
    std::uint64_t trial_limit = 0;
    std::uint32_t fermat_base = 0;
};

struct Options {
    Form form = Form::aks2002;
    // Threads for the congruences, 1 to max_threads; 0 for every CPU this process may use, as
    // memory allows. More than max_threads is refused (std::invalid_argument).
    unsigned threads = 0;
    // When not empty: the verified values of a are kept in this file, and a later call resumes
    // from it (one number per file). A finished proof leaves its verdict there.
    std::string checkpoint;
    // Called a few times a second from one thread during the congruences, and once at the end:
    // with done == total when the search is decided, with the values done when a stop ended it.
    std::function<void(std::uint32_t done, std::uint32_t total)> progress;
    // A stop requested here ends the proof within about a second, in any of its stages (the
    // choice of r and a checkpoint's check as well as the congruences); prove then throws
    // aks::Stopped (after saving the checkpoint, if any). A stop requested before the call
    // throws aks::Stopped at once, whatever n.
    std::stop_token stop;
};

// The most threads Options::threads takes, as the command line's --threads.
inline constexpr unsigned max_threads = 1024;

// A number this build cannot test: from 2^64 up without GMP, or beyond the transforms' reach.
struct Untestable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown by prove and first_failing_a when Options::stop ended them before the verdict.
struct Stopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// bool and the character types are integral, but 'a' and true are no numbers a caller means to
// test: the integer overloads refuse them at compile time.
template <class T>
concept CharacterOrBool =
    (std::same_as<std::remove_cv_t<T>, bool> || std::same_as<std::remove_cv_t<T>, char> ||
     std::same_as<std::remove_cv_t<T>, wchar_t> || std::same_as<std::remove_cv_t<T>, char8_t> ||
     std::same_as<std::remove_cv_t<T>, char16_t> || std::same_as<std::remove_cv_t<T>, char32_t>);
template <class T>
concept Integer = std::integral<T> && !CharacterOrBool<T>;

// The whole test of n.
Result prove(std::string_view n, const Options& options = {});
Result prove_signed(std::int64_t n, const Options& options = {});
Result prove_unsigned(std::uint64_t n, const Options& options = {});
template <Integer T>
Result prove(T n, const Options& options = {}) {
    if constexpr (std::signed_integral<T>)
        return prove_signed(n, options);
    else
        return prove_unsigned(n, options);
}
template <CharacterOrBool T>
Result prove(T, const Options& = {}) = delete;
template <CharacterOrBool T>
Result prove_signed(T, const Options& = {}) = delete;
template <CharacterOrBool T>
Result prove_unsigned(T, const Options& = {}) = delete;

// The 2002 form's stages on their own, for n >= 2 (std::invalid_argument below).

// Stage 1: n = base^exponent with exponent >= 2 and the smallest such base, or nothing.
struct Power {
    std::string base;
    unsigned exponent;
};
std::optional<Power> perfect_power(std::string_view n);

// Stage 2, for an n that is no perfect power: where the walk of r stopped, the divisor of n it met
// (0 for none), and the bound of the congruences at that r. The divisor is an r of the walk, a
// 32-bit number like r itself, so unlike Result::divisor (whose forms find divisors up to 2^64,
// given as text like n) it is a number.
struct Choice {
    std::uint32_t r;
    std::uint32_t q;
    std::uint32_t divisor;
    std::uint32_t bound;
};
Choice choose_r(std::string_view n);

// Stage 3 for one a: whether (x - a)^n == x^n - a modulo (x^r - 1, n) (the 2002 and fast forms),
// or (x + a)^n == x^n + a (the 2004 form); for r from 2 to 2097152 and a from 1 up (outside them
// std::invalid_argument: at a = 0 the congruence holds for every n, and at r = 1 it is a Fermat
// test, not one of the ring).
bool congruence_holds(std::string_view n, std::uint32_t r, std::uint32_t a,
                      Form form = Form::aks2002);

// Stage 3 for a = 1 .. bound on options.threads threads, in the congruence of options.form, with
// r as congruence_holds takes it: the smallest failing a, 0 when all hold.
std::uint32_t first_failing_a(std::string_view n, std::uint32_t r, std::uint32_t bound,
                              const Options& options = {});

// The version, and the transform kernel chosen on this CPU.
std::string version();
std::string kernel();

}  // namespace aks
