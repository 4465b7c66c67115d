// libFuzzer target for the console dialogue: arbitrary bytes are its standard input. Beyond "no
// crash" (with AddressSanitizer and UndefinedBehaviorSanitizer) it checks that the dialogue ends at
// the end of the input with the closing text and exactly one key wait, and that the output is
// nothing but the program's own texts, in the order the dialogue allows, and the verdicts of the
// test, each naming the number it was called with.
//
// The test is bounded so that the fuzzer spends its time on the input loop, not on arithmetic that
// has tests of its own. Numbers from 4 to 1000 go through the real stages 1 and 2 (perfect powers,
// the walk of r), and when these pass the harness writes the prime verdict: for 32-bit numbers the
// congruence stage never overturns them, and it costs milliseconds even for n = 5 under the
// sanitizers, which would slow the fuzzer tenfold. Numbers below 2 go through the real aks, which
// writes its one line at once. Larger numbers go to a stand-in that writes "[n]": the walk of r
// alone takes milliseconds for a prime near 2^31.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "frontend.hpp"

namespace {

constexpr std::int32_t real_test_limit = 1000;

const std::string prompt = "Podaj liczbe: ";
const std::string bad = "Niepoprawna liczba: podaj liczbe calkowita od -2147483648 do 2147483647\n";
const std::string closing = "Wcisnij enter by zakonczyc";
// The injected clock advances 1 ms per reading, so every test takes exactly 1 ms.
const std::string time_line = "Czas: 1 ms = 0.001 s = 1.66667e-05 min.\n";

struct Call {
    std::int32_t n;
    std::string text;  // what the test wrote
};

[[noreturn]] void fail(const char* what, std::string_view output) {
    std::cerr << "property broken: " << what << "\noutput:\n" << output << '\n';
    std::abort();
}

// Removes prefix from the front of text if it is there.
bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Removes a decimal integer (optional '-', at least one digit) from the front of text.
bool take_integer(std::string_view& text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t first_digit = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == first_digit) return false;
    text.remove_prefix(i);
    return true;
}

// True when text is exactly pattern, where '%' stands for any decimal integer and '@' for n.
bool matches(std::string_view text, std::string_view pattern, std::int32_t n) {
    const std::string number = std::to_string(n);
    for (const char c : pattern) {
        if (c == '%') {
            if (!take_integer(text)) return false;
        } else if (c == '@') {
            if (!take(text, number)) return false;
        } else if (!take(text, std::string_view(&c, 1))) {
            return false;
        }
    }
    return text.empty();
}

// Every text the test may write for n.
bool is_verdict(const Call& call) {
    const std::int32_t n = call.n;
    if (n < 2) return call.text == std::to_string(n) + " - ani liczba pierwsza, ani zlozona\n";
    if (n > real_test_limit) return call.text == "[" + std::to_string(n) + "]\n";
    return matches(call.text, "test #1 a^b=n => %^%=@ => liczba zlozona\n", n) ||
           matches(call.text, "test #2 NWD: Liczba n=@ ma dzielnik r=%, @/%=% => liczba zlozona\n",
                   n) ||
           matches(call.text, "r=% | q=%\nn=@ to liczba pierwsza\n", n);
}

// Runs of decimal digits in the input: an upper bound on the numbers the dialogue can have read.
std::size_t digit_runs(std::string_view input) {
    std::size_t runs = 0;
    bool in_run = false;
    for (const char c : input) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !in_run) ++runs;
        in_run = digit;
    }
    return runs;
}

// Walks the output as the dialogue must have produced it, with the test's texts in call order.
void check_dialogue(const std::string& output, const std::vector<Call>& calls) {
    std::string_view rest = output;
    std::size_t next_call = 0;
    for (;;) {
        if (!take(rest, prompt)) fail("prompt expected", output);
        if (take(rest, "\n" + closing)) break;  // end of input at the number prompt
        if (take(rest, bad) || take(rest, "1 - ani liczba pierwsza, ani zlozona\n") ||
            take(rest, "2 - liczba pierwsza\n") || take(rest, "3 - liczba pierwsza\n"))
            continue;
        if (next_call == calls.size()) fail("text that is not the program's own", output);
        const Call& call = calls[next_call++];
        if (call.n >= 1 && call.n <= 3) fail("1, 2 or 3 sent to the test", output);
        if (!is_verdict(call)) fail("not a verdict of the test", call.text);
        if (!take(rest, call.text)) fail("test text not where expected", output);
        if (!take(rest, time_line)) fail("time line expected after the test", output);
        if (take(rest, closing)) break;  // an answer other than t, or the end of input
    }
    if (!rest.empty()) fail("text after the closing text", output);
    if (next_call != calls.size()) fail("a test call whose text is missing", output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    std::uint32_t clock = 0;
    int key_waits = 0;
    std::vector<Call> calls;
    Console console{in, out, [&clock] { return clock++; }, [&key_waits] { return ++key_waits; },
                    [&calls](std::int32_t n, std::ostream& o) {
                        std::ostringstream text;
                        int result = -1;
                        if (n < 2) {
                            result = run_aks(n, text);
                        } else if (n > real_test_limit) {
                            text << '[' << n << "]\n";
                        } else if (preliminary_tests(n, text)) {
                            text << "n=" << n << " to liczba pierwsza\n";
                            result = 0;
                        }
                        calls.push_back({n, text.str()});
                        o << calls.back().text;
                        return result;
                    }};
    if (run_console(console) != 0) fail("exit status not 0", out.str());
    if (key_waits != 1) fail("not exactly one key wait", out.str());
    check_dialogue(out.str(), calls);
    // Every test had a number of its own: none ran again on a number left from a failed read.
    if (calls.size() > digit_runs(input)) fail("more tests than numbers in the input", out.str());
    return 0;
}
