// The console dialogue driven through string streams, with a fake test that records which numbers
// reach it and "takes" a chosen number of milliseconds on an injected clock, and the progress line
// driven by an injected clock and terminal width, and the lines for a log by the clock alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "frontend.hpp"

namespace {

const std::string prompt = "Podaj liczbe: ";
const std::string bad = "Niepoprawna liczba: podaj liczbe calkowita od -2147483648 do 2147483647\n";
const std::string closing = "Wcisnij enter by zakonczyc";
const std::string zero_time = "Czas: 0 ms = 0 s = 0 min.\n";

// What the fake test writes for n, followed by the time line of a test that took no time.
std::string timed(std::int32_t n) {
    std::string text = "[";
    return text.append(std::to_string(n)).append("]\n").append(zero_time);
}

// What each draw of a progress line starts with, and what erases a line of `width` characters:
// the whole row cleared by ESC [K, or on Windows, whose console takes no escape sequences unless
// switched to them, blanks over the old line.
#ifdef _WIN32
const std::string redraw = "\r";
std::string erased(std::size_t width) {
    return std::string("\r").append(width, ' ').append("\r");
}
#else
const std::string redraw = "\r\x1b[K";
std::string erased(std::size_t /*width*/) {
    return redraw;
}
#endif

// A line drawn after one of `width` characters: on Windows blanks cover the rest of the old one.
std::string after(const std::string& line, [[maybe_unused]] std::size_t width) {
#ifdef _WIN32
    return line + std::string(width > line.size() ? width - line.size() : 0, ' ');
#else
    return line;
#endif
}

struct Dialogue {
    std::istringstream in;
    std::ostringstream out;
    std::uint32_t clock = 0;
    std::map<std::int32_t, std::uint32_t> cost;  // milliseconds the fake test takes per number
    int key_presses = 0;

    explicit Dialogue(const std::string& input) : in(input) {}

    int run() {
        Console console{in, out, [this] { return clock; }, [this] { return ++key_presses; },
                        [this](std::int32_t n, std::ostream& o) {
                            o << "[" << n << "]\n";
                            clock += cost[n];
                            return -1;
                        }};
        return run_console(console);
    }
};

TEST(Console, DialogueFollowsTheInput) {
    const std::string huge_bad_line(1 << 20, 'x');
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        // Nothing typed at all.
        {"", prompt + "\n" + closing},
        // 1, 2 and 3 are answered without a time line or an answer read; before any timed test
        // the loop goes on.
        {"1\n2\n3\n", prompt + "1 - ani liczba pierwsza, ani zlozona\n" + prompt +
                          "2 - liczba pierwsza\n" + prompt + "3 - liczba pierwsza\n" + prompt +
                          "\n" + closing},
        // t goes on; n and T end; numbers below 2 are timed like any other.
        {"97\nt\n0\nt\n-5\nn\n1\n",
         prompt + timed(97) + prompt + timed(0) + prompt + timed(-5) + closing},
        {"4\nT\nt\n", prompt + timed(4) + closing},
        // After a t, 1, 2 and 3 need no answer of their own.
        {"5\nt\n2\n1\n6\nq\n", prompt + timed(5) + prompt + "2 - liczba pierwsza\n" + prompt +
                                   "1 - ani liczba pierwsza, ani zlozona\n" + prompt + timed(6) +
                                   closing},
        // Same-line answers; bare Enter is skipped at both reads.
        {"17 t\n\n\n 12abc\n", prompt + timed(17) + prompt + timed(12) + closing},
        {"\n\n8\n\n\n   t\n9 n", prompt + timed(8) + prompt + timed(9) + closing},
        // The extremes of the range are numbers; one past them, and tokens without a digit, are
        // not.
        {"2147483648\n-2147483649\n-2147483648 t 2147483647 n\n",
         prompt + bad + prompt + bad + prompt + timed(-2147483648) + prompt + timed(2147483647) +
             closing},
        {"abc\n-\n+\n- 5\n+7 t\n", prompt + bad + prompt + bad + prompt + bad + prompt + bad +
                                       prompt + timed(7) + prompt + "\n" + closing},
        // A bad token drops its whole line, however long, but only that line.
        {"x 5 t\n" + huge_bad_line + " 6\n99999999999999999999999999 7\n10 n\n",
         prompt + bad + prompt + bad + prompt + bad + prompt + timed(10) + closing},
        // A bad token at the very end of the input, then the end itself.
        {"3 -", prompt + "3 - liczba pierwsza\n" + prompt + bad + prompt + "\n" + closing},
        // End of input at the answer read: no line end before the closing text.
        {"15", prompt + timed(15) + closing},
        {"15\n\n", prompt + timed(15) + closing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size() < 200 ? c.input : "(long input)");
        Dialogue d(c.input);
        EXPECT_EQ(d.run(), 0);
        EXPECT_EQ(d.out.str(), c.output);
        EXPECT_EQ(d.key_presses, 1);
    }
}

TEST(Console, TimeLineShowsTheSpanOfTheTestInThreeUnits) {
    Dialogue d("21 t 22 t 2 23 t 24 n");
    d.clock = 4294967290u;  // the first test runs across the wrap of the counter
    d.cost = {{21, 150}, {22, 1}, {23, 0}, {24, 15}};
    d.run();
    EXPECT_EQ(d.out.str(), prompt + "[21]\nCzas: 150 ms = 0.15 s = 0.0025 min.\n" + prompt +
                               "[22]\nCzas: 1 ms = 0.001 s = 1.66667e-05 min.\n" + prompt +
                               "2 - liczba pierwsza\n" + prompt + "[23]\n" + zero_time + prompt +
                               "[24]\nCzas: 15 ms = 0.015 s = 0.00025 min.\n" + closing);
}

TEST(Console, LongSpansKeepAllDigitsOfTheMilliseconds) {
    Dialogue d("5 n");
    d.cost = {{5, 123456}};
    d.run();
    EXPECT_EQ(d.out.str(), prompt + "[5]\nCzas: 123456 ms = 123.456 s = 2.0576 min.\n" + closing);
}

// The progress line, driven by hand: report(t, done, total) reports at tick t.
struct Progress {
    std::ostringstream err;
    std::uint32_t clock = 0;
    std::size_t columns = 0;  // of the terminal; 0 is unknown
    ProgressFn fn = progress_line(
        err, [this] { return clock; }, true, [this] { return columns; });

    std::string report(std::uint32_t t, std::uint32_t done, std::uint32_t total) {
        clock = t;
        const auto before = err.str().size();
        fn(done, total);
        return err.str().substr(before);
    }
};

TEST(ProgressLine, DisabledWritesNothing) {
    std::ostringstream err;
    EXPECT_FALSE(progress_line(
        err, [] { return 0u; }, false));
}

TEST(ProgressLine, ShortStageShowsNothing) {
    Progress p;
    EXPECT_EQ(p.report(100, 0, 50), "");
    EXPECT_EQ(p.report(600, 30, 50), "");
    EXPECT_EQ(p.report(999, 45, 50), "");
    EXPECT_EQ(p.report(1500, 50, 50), "");  // nothing drawn, so nothing to erase
    EXPECT_EQ(p.err.str(), "");
}

TEST(ProgressLine, AppearsAfterASecondRefreshesAndIsErased) {
    Progress p;
    const std::string first = "Sprawdzono a: 20 z 100 (20.0%), pozostalo ok. 4 s";
    const std::string second = "Sprawdzono a: 25 z 100 (25.0%), pozostalo ok. 4 s";
    EXPECT_EQ(p.report(7000, 0, 100), "");
    EXPECT_EQ(p.report(7500, 10, 100), "");
    EXPECT_EQ(p.report(8000, 20, 100), redraw + first);
    EXPECT_EQ(p.report(8100, 22, 100), "");  // too soon after the last refresh
    EXPECT_EQ(p.report(8250, 25, 100), redraw + second);
    EXPECT_EQ(p.report(8300, 100, 100), erased(second.size()));
    // The next stage starts its own second.
    EXPECT_EQ(p.report(9000, 0, 40), "");
    EXPECT_EQ(p.report(9900, 10, 40), "");
    EXPECT_EQ(p.report(10000, 10, 40), redraw + "Sprawdzono a: 10 z 40 (25.0%), pozostalo ok. 3 s");
}

TEST(ProgressLine, EstimateAndPaddingOfAShorterLine) {
    Progress p;
    const std::string longer = "Sprawdzono a: 10 z 1000 (1.0%), pozostalo ok. 2 min 4 s";
    const std::string shorter = "Sprawdzono a: 999 z 1000 (99.9%), pozostalo ok. 1 s";
    EXPECT_EQ(p.report(0, 0, 1000), "");
    EXPECT_EQ(p.report(1000, 0, 1000), redraw + "Sprawdzono a: 0 z 1000 (0.0%)");  // no rate yet
    EXPECT_EQ(p.report(1250, 10, 1000), redraw + longer);
    EXPECT_EQ(p.report(1500, 999, 1000), redraw + after(shorter, longer.size()));
    EXPECT_EQ(p.report(1600, 1000, 1000), erased(longer.size()));

    Progress hours;
    hours.report(0, 0, 15381);
    EXPECT_EQ(hours.report(1000, 1, 15381),
              redraw + "Sprawdzono a: 1 z 15381 (0.0%), pozostalo ok. 4 h 16 min");
}

// The fast form's trial division and Fermat checks: a range of any size, shown in tenths of a
// percent, erased at its end.
TEST(ProgressLine, PreliminaryTestsShowTheirShare) {
    std::ostringstream err;
    std::uint32_t clock = 0;
    const aks::core::RangeProgressFn fn = preliminary_line(
        err, [&clock] { return clock; }, true);
    const std::uint64_t total = std::uint64_t{1} << 40;  // a limit past 32 bits
    fn(0, total);
    clock = 1000;
    fn(total / 4, total);
    const std::string line = "Testy wstepne: 25.0%, pozostalo ok. 3 s";
    EXPECT_EQ(err.str(), redraw + line);
    clock = 2000;
    fn(total, total);
    EXPECT_EQ(err.str(), redraw + line + erased(line.size()));
    EXPECT_FALSE(preliminary_line(
        err, [] { return 0u; }, false));
}

// In a 40-column terminal every refresh overwrites the one line: no line, padding or erase reaches
// the last column, where the cursor would move on to the next row.
TEST(ProgressLine, FitsANarrowTerminal) {
    Progress p;
    p.columns = 40;
    p.report(0, 0, 1000);
    EXPECT_EQ(p.report(1000, 0, 1000), redraw + "Sprawdzono a: 0 z 1000 (0.0%)");  // fits as it is
    EXPECT_EQ(p.report(1250, 10, 1000), redraw + "Sprawdzono a: 10 z 1000 (1.0%), pozosta");
    p.report(1500, 999, 1000);
    const std::string erase = p.report(1600, 1000, 1000);
    std::size_t widest = 0;
    // The columns each draw takes: the escape sequences take none.
    std::string shown = p.err.str();
    for (std::size_t at; (at = shown.find("\x1b[K")) != std::string::npos;) shown.erase(at, 3);
    std::istringstream drawn(shown);
    for (std::string line; std::getline(drawn, line, '\r');) {
        EXPECT_LE(line.size(), 39u) << line;
        widest = std::max(widest, line.size());
    }
    EXPECT_EQ(widest, 39u);
    EXPECT_EQ(erase, erased(widest));
}

// A window narrowed and widened again between draws: each draw is cut to the width of the moment
// and clears the whole row first, so that nothing the terminal kept of a longer line beyond the
// narrow window shows again once it is wide.
TEST(ProgressLine, FollowsTheWindowWhenResized) {
    Progress p;
    p.columns = 80;
    p.report(0, 0, 15381);
    const std::string wide = "Sprawdzono a: 5065 z 15381 (32.9%), pozostalo ok. 3 s";
    EXPECT_EQ(p.report(1000, 5065, 15381), redraw + wide);
    p.columns = 20;
    EXPECT_EQ(p.report(1250, 5066, 15381), redraw + "Sprawdzono a: 5066 ");  // 19 columns
    p.columns = 80;
    EXPECT_EQ(p.report(1500, 5067, 15381),
              redraw + "Sprawdzono a: 5067 z 15381 (32.9%), pozostalo ok. 4 s");
}

// The lines for a log (--progress always without a terminal): whole lines, none before a stage
// has run the interval, one per interval at most however often the stage reports, nothing at its
// end; each stage timed from its own start.
TEST(ProgressLog, OneWholeLinePerIntervalWithTheTimes) {
    std::ostringstream err;
    std::uint32_t clock = 4294960000u;  // the counter wraps during the first stage
    const ProgressFn fn = progress_log(
        err, [&clock] { return clock; }, 10000, "aks");
    const auto report = [&](std::uint32_t after, std::uint32_t done, std::uint32_t total) {
        clock += after;
        const auto before = err.str().size();
        fn(done, total);
        return err.str().substr(before);
    };
    EXPECT_EQ(report(0, 0, 15381), "");
    EXPECT_EQ(report(9999, 100, 15381), "");
    EXPECT_EQ(report(1, 200, 15381),
              "aks: progress: 200 of 15381 values of a (1.3%), 10 s elapsed, about 12 min 40 s "
              "left\n");
    EXPECT_EQ(report(5000, 300, 15381), "");
    EXPECT_EQ(report(125000, 5065, 15381),
              "aks: progress: 5065 of 15381 values of a (32.9%), 2 min 20 s elapsed, about 4 min "
              "46 s left\n");
    EXPECT_EQ(report(1000, 15381, 15381), "");
    // The next stage: no estimate while nothing is done since its first report.
    EXPECT_EQ(report(0, 7, 40), "");
    EXPECT_EQ(report(4000 * 3600, 7, 40),
              "aks: progress: 7 of 40 values of a (17.5%), 4 h 0 min elapsed\n");

    std::ostringstream log;
    std::uint32_t t = 0;
    const aks::core::RangeProgressFn checks = preliminary_log(
        log, [&t] { return t; }, 500, "aks_mpi");
    const std::uint64_t total = std::uint64_t{1} << 40;
    checks(0, total);
    t = 3000;
    checks(total / 4, total);
    checks(total / 2, total);  // too soon after the last line
    t = 6000;
    checks(total, total);
    EXPECT_EQ(log.str(),
              "aks_mpi: progress: trial division and Fermat checks 25.0%, 3 s elapsed, about 9 s "
              "left\n");
}

}  // namespace
