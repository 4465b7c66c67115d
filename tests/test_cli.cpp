// The command line: called as a function for its texts, exit statuses, argument checks and
// checkpoint files, and, on Linux, started as the built program for what only a process shows: the
// r and q line arriving before the long stage, the end by a signal, and resuming a checkpoint
// after SIGKILL and SIGTERM. The clock is a stub in the function calls, so their time lines are
// exact; the program's are masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "checkpoint.hpp"
#include "cli.hpp"
#include "frontend.hpp"
#include "memory.hpp"
#include "natural.hpp"

#ifdef AKS_BINARY
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#endif

using namespace aks::core;

namespace {

const std::string zero_time = "Czas: 0 ms = 0 s = 0 min.\n";  // what the stub clock gives
const std::string neither = " - ani liczba pierwsza, ani zlozona\n";

struct Outcome {
    std::string out, err;
    int status;
};

Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const cli::Environment env{out, err, [] { return std::uint32_t{0}; }};
    const int status = cli::run(args, env);
    return {out.str(), err.str(), status};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// `text` with `from` replaced by `to` and the checksum made to fit again, as a file edited with
// intent would be.
std::string resealed(const std::string& text, const std::string& from, const std::string& to) {
    std::string body = text.substr(0, text.rfind("checksum "));
    const std::size_t at = body.find(from);
    if (at == std::string::npos) throw std::invalid_argument("no '" + from + "' in the file");
    return checkpoint::with_checksum(body.replace(at, from.size(), to));
}

// A stream whose every write fails, as standard output on a full disk does.
class FailingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A fresh folder of the test's own, removed with everything in it at the end.
class Folder {
  public:
    Folder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ =
            std::filesystem::temp_directory_path() / (std::string("aks-test-cli-") + test->name() +
                                                      "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

TEST(CommandLine, WritesWhatTheConsoleWritesForEachNumber) {
    // Answered directly, below 2, each stage's exit, primes, and a composite that fails only in
    // the congruences (46327 * 46337, both above its r).
    const std::vector<std::string> numbers = {
        "97", "1",    "2",   "3",    "0",   "-5",   "-2147483648", "4",          "6",
        "25", "1024", "561", "1001", "997", "7919", "65536",       "2147483646", "2146654199"};
    std::string typed;
    for (const std::string& n : numbers)
        typed += n + (n == "1" || n == "2" || n == "3" ? "\n" : "\nt\n");
    std::istringstream in(typed);
    std::ostringstream console_out;
    Console console{in, console_out, [] { return std::uint32_t{0}; }, [] { return -1; }};
    ASSERT_EQ(run_console(console), 0);
    // The dialogue around the answers: the prompts, and the closing text at the end of input.
    const std::string prompt = "Podaj liczbe: ";
    const std::string closing = prompt + "\nWcisnij enter by zakonczyc";
    std::string answers = console_out.str();
    ASSERT_TRUE(answers.ends_with(closing));
    answers.resize(answers.size() - closing.size());
    for (std::size_t at; (at = answers.find(prompt)) != std::string::npos;)
        answers.erase(at, prompt.size());

    const Outcome cli = run(numbers);
    EXPECT_EQ(cli.out, answers);
    EXPECT_EQ(cli.err, "");
    EXPECT_EQ(cli.status, 1);
}

TEST(CommandLine, SixtyFourBitNumbers) {
    const struct {
        std::string n;
        std::string output;
    } cases[] = {
        {"9223372036854775808", "test #1 a^b=n => 2^63=9223372036854775808 => liczba zlozona\n"},
        {"18446744065119617025",
         "test #1 a^b=n => 4294967295^2=18446744065119617025 => liczba zlozona\n"},
        {"12157665459056928801", "test #1 a^b=n => 3^40=12157665459056928801 => liczba zlozona\n"},
        {"18446744073709551614",
         "test #2 NWD: Liczba n=18446744073709551614 ma dzielnik r=2, "
         "18446744073709551614/2=9223372036854775807 => liczba zlozona\n"},
        {"18446744073709551615",  // 3 * 5 * 17 * 257 * 641 * 65537 * 6700417
         "test #2 NWD: Liczba n=18446744073709551615 ma dzielnik r=3, "
         "18446744073709551615/3=6148914691236517205 => liczba zlozona\n"},
        {"-9223372036854775808", "-9223372036854775808" + neither},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const Outcome cli = run({c.n});
        EXPECT_EQ(cli.out, c.output + zero_time);
        EXPECT_EQ(cli.status, 1);
    }
}

TEST(CommandLine, ProductsOfTwoPrimesAboveRFailInTheCongruences) {
    // Neither stage 1 nor the walk of r can see these: both factors are above the r it stops at.
    const struct {
        std::uint64_t p, q;
        std::uint32_t r, largest;  // the r and q line
    } cases[] = {
        {1048573, 1048571, 102407, 51203},
        {67108859, 67108837, 173543, 86771},
        {4294967291, 4294967279, 262643, 131321},
    };
    for (const auto& c : cases) {
        const std::string n = std::to_string(c.p * c.q);
        SCOPED_TRACE(n);
        ASSERT_LT(c.r, c.q);
        const Outcome cli = run({"--threads", "1", n});
        EXPECT_EQ(cli.out, "r=" + std::to_string(c.r) + " | q=" + std::to_string(c.largest) +
                               "\ntest #3: n=" + n + " to liczba zlozona\n" + zero_time);
        EXPECT_EQ(cli.status, 1);
    }
}

TEST(CommandLine, ExitStatusesAndArgumentChecks) {
    const std::string see_help = "; see aks --help\n";
#if defined(AKS_HAVE_GMP)
    const std::string range =
        " is neither an integer from -9223372036854775808 up nor an expression of integers with "
        "+ - * ^ and parentheses";
#else
    const std::string range =
        " is not an integer from -9223372036854775808 to 18446744073709551615";
#endif
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // for status 2: nothing
        std::string err;  // for status 2: the whole message
    } cases[] = {
        {{"7", "11"},
         0,
         "r=7 | q=2\nn=7 to liczba pierwsza\n" + zero_time +
             "r=11 | q=3\nn=11 to liczba pierwsza\n" + zero_time,
         ""},
        {{"2", "3"}, 0, "2 - liczba pierwsza\n3 - liczba pierwsza\n", ""},
        {{"7", "9"},
         1,
         "r=7 | q=2\nn=7 to liczba pierwsza\n" + zero_time +
             "test #1 a^b=n => 3^2=9 => liczba zlozona\n" + zero_time,
         ""},
        {{"1"}, 1, "1" + neither, ""},
        {{"-5", "--threads=2"}, 1, "-5" + neither + zero_time, ""},  // a number, not an option
        {{"-0"}, 1, "0" + neither + zero_time, ""},
        {{"+2", "--", "-1"}, 1, "2 - liczba pierwsza\n-1" + neither + zero_time, ""},
        {{"12x"}, 2, "", "aks: '12x'" + range + see_help},
        {{"7", "12x"}, 2, "", "aks: '12x'" + range + see_help},  // checked before any test
        {{""}, 2, "", "aks: ''" + range + see_help},
        {{"--", "-"}, 2, "", "aks: '-'" + range + see_help},  // after --, "-" is no input
        {{"1.5"}, 2, "", "aks: '1.5'" + range + see_help},
#ifdef AKS_HAVE_GMP
        // 2^64 is a number now: NumbersFrom2To64Up has the rest of them.
        {{"18446744073709551616"},
         1,
         "test #1 a^b=n => 2^64=18446744073709551616 => liczba zlozona\n" + zero_time,
         ""},
#endif
        {{"-9223372036854775809"}, 2, "", "aks: '-9223372036854775809'" + range + see_help},
        {{"--", "--5"}, 2, "", "aks: '--5'" + range + see_help},
        {{"--5"}, 2, "", "aks: unknown option '--5'" + see_help},
        {{"7", "-x"}, 2, "", "aks: unknown option '-x'" + see_help},
        {{"7", "--threads"}, 2, "", "aks: option '--threads' needs a value" + see_help},
        {{"7", "--checkpoint"}, 2, "", "aks: option '--checkpoint' needs a value" + see_help},
        {{"--threads", "0", "7"},
         2,
         "",
         "aks: --threads takes a whole number from 1 to 1024, not '0'" + see_help},
        {{"--threads=x", "7"},
         2,
         "",
         "aks: --threads takes a whole number from 1 to 1024, not 'x'" + see_help},
        {{"--checkpoint-every", "0.05", "7"},
         2,
         "",
         "aks: --checkpoint-every takes seconds from 0.1 to 86400, not '0.05'" + see_help},
        {{"--checkpoint-every=1.", "7"},
         2,
         "",
         "aks: --checkpoint-every takes seconds from 0.1 to 86400, not '1.'" + see_help},
        {{"--progress", "sometimes", "7"},
         2,
         "",
         "aks: --progress takes auto, always or never, not 'sometimes'" + see_help},
        {{"--progress-every=0", "7"},
         2,
         "",
         "aks: --progress-every takes seconds from 0.1 to 86400, not '0'" + see_help},
        {{"--checkpoint", "f", "7", "11"},
         2,
         "",
         "aks: --checkpoint keeps the progress of exactly one number, not 2" + see_help},
        {{"--checkpoint", "f"}, 2, "", "aks: no number to test" + see_help},
        {{"--threads", "2"}, 2, "", "aks: no number to test" + see_help},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome cli = run(c.args);
        EXPECT_EQ(cli.status, c.status);
        EXPECT_EQ(cli.out, c.out);
        EXPECT_EQ(cli.err, c.err);
    }
}

TEST(CommandLine, NumbersFrom2To64UpAndExpressions) {
#ifndef AKS_HAVE_GMP
    const Outcome refused = run({"7", "2^64"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("'2^64' needs GMP"), std::string::npos) << refused.err;
    GTEST_SKIP() << "this build lacks GMP";
#else
    const std::string see_help = "; see aks --help\n";
    // 4 nested in parentheses, or raised to 1^1^...: 4.
    const std::string four = "test #1 a^b=n => 2^2=4 => liczba zlozona\n";
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '(') + "4" + std::string(depth, ')');
    };
    const auto chained = [](std::size_t powers) {
        std::string text = "4";
        for (std::size_t i = 0; i < powers; ++i) text += "^1";
        return text;
    };
    const auto too_deep = [&see_help](const std::string& arg, std::size_t at) {
        return "aks: '" + arg.substr(0, 80) + "...' (" + std::to_string(arg.size()) +
               " characters) is not a valid expression: parentheses and powers nested more "
               "than 1000 deep at character " +
               std::to_string(at) + see_help;
    };
    const std::string zeros(1249, '0');
    const struct {
        std::string arg;
        int status;
        std::string out;  // without the time line; for status 2 nothing
        std::string err;  // for status 2: the whole message
    } cases[] = {
        {"+99999999999999999999", 1,
         "test #2 NWD: Liczba n=99999999999999999999 ma dzielnik r=3, "
         "99999999999999999999/3=33333333333333333333 => liczba zlozona\n",
         ""},
        {"(2^64+1)*3", 1,
         "test #2 NWD: Liczba n=55340232221128654851 ma dzielnik r=3, "
         "55340232221128654851/3=18446744073709551617 => liczba zlozona\n",
         ""},
        {"3^81", 1,
         "test #1 a^b=n => 3^81=443426488243037769948249630619149892803 => liczba zlozona\n", ""},
        {"2^4^2*3^16", 1, "test #1 a^b=n => 6^16=2821109907456 => liczba zlozona\n", ""},
        {"-2^70", 1, "-1180591620717411303424" + neither, ""},
        {"3-5", 1, "-2" + neither, ""},
        {"2^", 2, "",
         "aks: '2^' is not a valid expression: a number missing at the end" + see_help},
        {"2^2^64", 2, "",
         "aks: '2^2^64' is too large: a value in it would have more than 4096 bits" + see_help},
        {"2^521-1", 2, "",
         "aks: '2^521-1' cannot be tested: the walk of r for it passes r=2097152, the largest r "
         "the transforms take" +
             see_help},
        // Nesting up to the limit is read; past it, refused where it goes too deep, without
        // using up the stack at any depth (these depths crashed a descent without a limit).
        {nested(1000), 1, four, ""},
        {chained(1000), 1, four, ""},
        {nested(58000), 2, "", too_deep(nested(58000), 1001)},
        {chained(65000), 2, "", too_deep(chained(65000), 2002)},
        {"((2^(" + chained(997) + ")))", 2, "", too_deep("((2^(" + chained(997) + ")))", 1999)},
        // Leading zeros count for nothing, inside parentheses as outside.
        {"(" + zeros + "4)", 1, four, ""},
        {zeros + "4", 1, four, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // Every argument is checked before any test: a refused one leaves nothing on out.
        const Outcome cli = run({"--", c.arg});
        EXPECT_EQ(cli.out, c.out + (c.status == 2 ? "" : zero_time));
        EXPECT_EQ(cli.err, c.err);
        EXPECT_EQ(cli.status, c.status);
    }
#endif
}

Outcome run_with_input(const std::vector<std::string>& args, const std::string& input,
                       std::string_view program = "aks") {
    std::ostringstream out, err;
    std::istringstream in(input);
    cli::Environment env{out, err, [] { return std::uint32_t{0}; }};
    env.in = &in;
    env.program = program;
    const int status = cli::run(args, env);
    return {out.str(), err.str(), status};
}

TEST(CommandLine, NumbersFromStandardInput) {
    const struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out, err;
    } cases[] = {
        // Each answered as it is read, among the arguments in their order.
        {{"7", "-", "4"},
         "  2\n\n 1\t-5\n",
         1,
         "r=7 | q=2\nn=7 to liczba pierwsza\n" + zero_time + "2 - liczba pierwsza\n1" + neither +
             "-5" + neither + zero_time + "test #1 a^b=n => 2^2=4 => liczba zlozona\n" + zero_time,
         ""},
        // Invalid tokens are skipped with their position; the valid ones are still answered.
        {{"-"},
         "3 12x\n\n  2^ 5\n(",
         2,
         "3 - liczba pierwsza\nr=5 | q=2\nn=5 to liczba pierwsza\n" + zero_time,
#ifdef AKS_HAVE_GMP
         "aks: token 2 of standard input (line 1): '12x' is neither an integer from "
         "-9223372036854775808 up nor an expression of integers with + - * ^ and parentheses; "
         "it is skipped\n"
         "aks: token 3 of standard input (line 3): '2^' is not a valid expression: a number "
         "missing at the end; it is skipped\n"
         "aks: token 5 of standard input (line 4): '(' is not a valid expression: a number "
         "missing at the end; it is skipped\n"
#else
         ""  // not compared: a build without GMP says other things
#endif
        },
        // No number at all, as with no argument.
        {{"-"}, "", 2, "", "aks: no number to test; see aks --help\n"},
        {{"-", "-"}, "\n \t\n\n", 2, "", "aks: no number to test; see aks --help\n"},
        {{"1", "-"}, "\n", 1, "1" + neither, ""},
        {{"-", "--checkpoint", "f"},
         "7",
         2,
         "",
         "aks: --checkpoint keeps the progress of exactly one number, not of numbers read from "
         "standard input; see aks --help\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome cli = run_with_input(c.args, c.input);
        EXPECT_EQ(cli.status, c.status);
        EXPECT_EQ(cli.out, c.out);
#ifdef AKS_HAVE_GMP
        EXPECT_EQ(cli.err, c.err);
#endif
    }
}

TEST(CommandLine, RefusedInputIsQuotedEscapedAndShort) {
    // What cannot be shown on a terminal is escaped, and a long token is cut, with its length.
    const std::string shown_nines(80, '9');
    const struct {
        std::string token;
        std::string shown;
    } cases[] = {
        {"\x1b[2J7", "'\\x1b[2J7'"},
        {"2^2\x1b[2J", "'2^2\\x1b[2J'"},  // the expression's own reason quotes the byte too
        {std::string("1\0002", 3), "'1\\x002'"},
        {"\xff\xfe\x7f", "'\\xff\\xfe\\x7f'"},
        {std::string(100000, '9'), "'" + shown_nines + "...' (100000 characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const Outcome read = run_with_input({"-"}, c.token + "\n");
        EXPECT_EQ(read.status, 2);
        EXPECT_TRUE(
            read.err.starts_with("aks: token 1 of standard input (line 1): " + c.shown + " "))
            << read.err;
        EXPECT_LT(read.err.size(), 400u);
        // Nothing but printable ASCII, and the line's end.
        EXPECT_TRUE(std::all_of(read.err.begin(), read.err.end() - 1, [](char b) {
            return b >= 0x20 && b < 0x7f;
        })) << read.err;
        EXPECT_EQ(std::count(read.err.begin(), read.err.end(), '\n'), 1) << read.err;
        const Outcome given = run({"--", c.token});
        EXPECT_EQ(given.status, 2);
        EXPECT_TRUE(given.err.starts_with("aks: " + c.shown + " ")) << given.err;
        EXPECT_LT(given.err.size(), 400u);
    }
    // Options and their values likewise.
    EXPECT_EQ(run({"--form", "\x1b]0;x\a"}).err,
              "aks: --form takes 2002, 2004 or fast, not '\\x1b]0;x\\x07'; see aks --help\n");
    EXPECT_EQ(run({"--\x1b[2J"}).err, "aks: unknown option '--\\x1b[2J'; see aks --help\n");
}

// Input without end, as a stream that raises the stop flag once it has given a megabyte (and
// ends after 16, so that a reading deaf to the flag fails rather than hangs): the reading gives
// way to the flag within a few kilobytes, between tokens, inside a token and among blank lines
// alike, on any stream (the process's own standard input also polls, as the Program tests show).
class EndlessBuffer : public std::streambuf {
  public:
    EndlessBuffer(const std::string& unit, std::atomic<bool>& stop)
        : chunk_(repeated(unit)), stop_(stop) {}

  protected:
    int_type underflow() override {
        given_ += chunk_.size();
        if (given_ > (1u << 20)) stop_.store(true);
        if (given_ > (16u << 20)) return traits_type::eof();
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(chunk_[0]);
    }

  public:
    std::size_t given() const { return given_; }

  private:
    static std::string repeated(const std::string& unit) {
        std::string chunk;
        while (chunk.size() < 4096) chunk += unit;
        return chunk;
    }
    std::string chunk_;
    std::atomic<bool>& stop_;
    std::size_t given_ = 0;
};

TEST(CommandLine, EndlessStandardInputEndsAtTheStop) {
    for (const char* unit : {"0", "abc\n", "\n"}) {
        SCOPED_TRACE(unit);
        std::atomic<bool> stop{false};
        EndlessBuffer buffer(unit, stop);
        std::istream in(&buffer);
        std::ostringstream out, err;
        cli::Environment env{out, err, [] { return std::uint32_t{0}; }};
        env.stop = &stop;
        env.in = &in;
        EXPECT_EQ(cli::run({"-"}, env), cli::stopped);
        EXPECT_LT(buffer.given(), 2u << 20);
        EXPECT_EQ(out.str(), "");
        // Each junk token is reported as read (in the words of a build with or without GMP), a
        // token the stop cut short is not.
        std::istringstream lines(err.str());
        std::size_t reported = 0;
        for (std::string line; std::getline(lines, line); ++reported)
            EXPECT_NE(line.find("): 'abc' is n"), std::string::npos) << line;
        EXPECT_EQ(reported > 0, std::string(unit) == "abc\n");
    }
}

TEST(CommandLine, JsonLines) {
    const struct {
        std::string n;
        std::string json;
    } cases[] = {
        {"-5", R"({"n":"-5","input":"-5","form":"2002","verdict":"neither","stage":0,"ms":0})"},
        // The number in decimal, and as it was typed.
        {"-0", R"({"n":"0","input":"-0","form":"2002","verdict":"neither","stage":0,"ms":0})"},
        {"+3", R"({"n":"3","input":"+3","form":"2002","verdict":"prime","stage":0,"ms":0})"},
        {"1", R"({"n":"1","input":"1","form":"2002","verdict":"neither","stage":0,"ms":0})"},
        {"3", R"({"n":"3","input":"3","form":"2002","verdict":"prime","stage":0,"ms":0})"},
        {"1024",
         R"({"n":"1024","input":"1024","form":"2002","verdict":"composite","stage":1,"base":"2","exponent":10,"ms":0})"},
        {"15",
         R"({"n":"15","input":"15","form":"2002","verdict":"composite","stage":2,"divisor":3,"r":3,"q":1,"ms":0})"},
        {"97",
         R"({"n":"97","input":"97","form":"2002","verdict":"prime","stage":3,"r":97,"q":11,"bound":130,"failing_a":0,"ms":0})"},
    };
    std::vector<std::string> args{"--format=json", "-j", "2"};
    std::string all;
    for (const auto& c : cases) {
        const Outcome one = run({"--format", "json", c.n});
        EXPECT_EQ(one.out, c.json + "\n") << c.n;
        args.push_back(c.n);
        all += c.json + "\n";
    }
    const Outcome together = run(args);
    EXPECT_EQ(together.out, all);
    EXPECT_EQ(together.status, 1);
    EXPECT_EQ(run({"--format", "xml", "7"}).err,
              "aks: --format takes text or json, not 'xml'; see aks --help\n");
#ifdef AKS_HAVE_GMP
    // The other forms' keys: each stage that decides, with the parameters of its form.
    const struct {
        std::string form;
        std::string n;
        std::string json;
    } forms[] = {
        {"2004", "15",
         R"({"n":"15","input":"15","form":"2004","verdict":"composite","stage":2,"divisor":3,"r":19,"order":18,"ms":0})"},
        {"2004", "97",
         R"({"n":"97","input":"97","form":"2004","verdict":"prime","stage":3,"r":59,"order":58,"bound":50,"failing_a":0,"ms":0})"},
        {"fast", "97",
         R"({"n":"97","input":"97","form":"fast","verdict":"prime","stage":2,"r":5,"K":2,"ell":20,"d":0,"i":0,"j":3,"trial_limit":9,"ms":0})"},
        {"fast", "561",
         R"({"n":"561","input":"561","form":"fast","verdict":"composite","stage":2,"r":13,"K":2,"ell":5,"d":5,"i":3,"j":3,"trial_limit":23,"divisor":3,"ms":0})"},
        {"fast", "18404023255395111361",
         R"({"n":"18404023255395111361","input":"18404023255395111361","form":"fast","verdict":"composite","stage":3,"r":47,"K":4,"ell":249,"d":23,"i":22,"j":21,"trial_limit":62000,"bound":249,"failing_a":1,"ms":0})"},
        {"fast", "340282366920938460843936948965011886881",
         R"({"n":"340282366920938460843936948965011886881","input":"340282366920938460843936948965011886881","form":"fast","verdict":"composite","stage":2,"r":241,"K":9,"ell":648,"d":119,"i":108,"j":109,"trial_limit":419903,"fermat_base":2,"ms":0})"},
    };
    for (const auto& c : forms)
        EXPECT_EQ(run({"--form", c.form, "--format", "json", c.n}).out, c.json + "\n") << c.n;
#endif
}

TEST(CommandLine, EstimateLeavesTheCongruencesUnrun) {
    const Outcome estimate = run({"--estimate", "-j", "3", "97", "15"});
    EXPECT_EQ(estimate.status, 1);  // 15 is decided, and written as a test would
    EXPECT_TRUE(estimate.out.starts_with("n=97, form 2002 (chosen): r=97, q=11, bound 130; about "))
        << estimate.out;
    // Three threads, all at once where there are three CPUs; fewer CPUs say so.
    const unsigned cpus = usable_cpus();
    EXPECT_NE(
        estimate.out.find(
            " for the whole proof on 3 threads" +
            (cpus >= 3 ? std::string() : ", " + std::to_string(cpus) + " at a time (one per CPU)") +
            "\n"),
        std::string::npos)
        << estimate.out;
    EXPECT_NE(estimate.out.find("test #2 NWD: Liczba n=15 ma dzielnik r=3, 15/3=5 => liczba "
                                "zlozona\n"),
              std::string::npos);
    EXPECT_EQ(estimate.out.find("to liczba pierwsza"), std::string::npos);
#ifdef AKS_HAVE_GMP
    // Every form side by side, the chosen one marked; a form decided early says so.
    EXPECT_NE(estimate.out.find("\nn=97, form 2004: r=59, ord_r(n)=58, bound 50; about "),
              std::string::npos)
        << estimate.out;
    EXPECT_NE(estimate.out.find("\nn=97, form fast: r=5, K=2, l=20, trial division to 9 (which "
                                "decides alone), so about "),
              std::string::npos)
        << estimate.out;
    const Outcome fast = run({"--estimate", "--form", "fast", "--format", "json", "2^61-1"});
    EXPECT_TRUE(fast.out.starts_with(R"({"n":"2305843009213693951","input":"2^61-1","forms":[)"))
        << fast.out;
    EXPECT_NE(
        fast.out.find(R"({"form":"2002","chosen":false,"r":238727,"q":119363,"bound":59608,)"),
        std::string::npos)
        << fast.out;
    EXPECT_NE(fast.out.find(R"({"form":"fast","chosen":true,"r":103,"K":6,"ell":124,"d":51,"i":41,)"
                            R"("j":40,"trial_limit":15375,"bound":124,"ms_per_a":)"),
              std::string::npos)
        << fast.out;
#endif
}

TEST(CommandLine, EstimateNeverExitsAsIfProved) {
    // 0 says every N is prime: an estimate proves nothing of its N, so 6 unless some N is shown
    // composite or neither (1); N decided without the congruences keep their statuses.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--estimate", "97"}, 6},      {{"--estimate", "--format", "json", "97"}, 6},
        {{"--estimate", "2", "97"}, 6}, {{"--estimate", "97", "15"}, 1},
        {{"--estimate", "97", "1"}, 1}, {{"--estimate", "2", "3"}, 0},
        {{"--estimate", "1024"}, 1},
    };
    for (const auto& c : cases) {
        const Outcome estimate = run(c.args);
        EXPECT_EQ(estimate.status, c.status) << estimate.out;
    }
}

TEST(CommandLine, DurationsForPeople) {
    // 999.7 ms rounds up to 1000 ms, so into seconds, and 119.6 s into minutes; 31287900 ms is the
    // 521.465 min the estimate once showed.
    const struct {
        double ms;
        const char* text;
    } cases[] = {
        {0, "0 ms"},          {0.0004, "0 ms"},     {0.0123, "0.0123 ms"}, {2, "2 ms"},
        {999.4, "999 ms"},    {999.7, "1 s"},       {1500, "1.5 s"},       {119400, "119 s"},
        {119600, "1.99 min"}, {31287900, "8.69 h"}, {7199999, "2 h"},      {172799000, "2 days"},
        {1e12, "11574 days"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::duration_text(c.ms), c.text) << c.ms;
}

TEST(CommandLine, MessagesNameTheProgram) {
    const Outcome mpi = run_with_input({"7", "-x"}, "", "aks_mpi");
    EXPECT_EQ(mpi.err, "aks_mpi: unknown option '-x'; see aks_mpi --help\n");
}

TEST(CommandLine, HelpAndVersion) {
    const Outcome help = run({"--help", "12x"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: aks")) << help.out;
    EXPECT_NE(help.out.find("--checkpoint FILE"), std::string::npos);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version, then the kernel this CPU runs.
    const std::string first = version.out.substr(0, version.out.find('\n') + 1);
    const std::string number = first.substr(std::min<std::size_t>(4, first.size()));
    EXPECT_TRUE(first.starts_with("aks ") && first.ends_with("\n") && number.size() > 1 &&
                number.find_first_not_of("0123456789.\n") == std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("\ntransform kernel on this CPU: "), std::string::npos);
    // -h and --help anywhere before "--", even after an argument that is wrong.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"12x", "--help"}, {"7", "--threads", "0", "-h"}}) {
        const Outcome anywhere = run(args);
        EXPECT_EQ(anywhere.status, 0) << args.back();
        EXPECT_EQ(anywhere.out, help.out);
    }
    // The text names every option and exit status.
    for (const char* named :
         {"-j K", "--format text|json", "--estimate", "\n  -  ", "\n  --  ", "--threads=4",
          "1 to 1024", "refused", "130", "143", "test #2 NWD", "6 when --estimate"})
        EXPECT_NE(help.out.find(named), std::string::npos) << named;
    // aks_mpi's own usage: no console, its own name.
    const std::string mpi = cli::usage("aks_mpi");
    EXPECT_TRUE(mpi.starts_with("Usage: mpiexec [-n RANKS] aks_mpi [options] N...\n")) << mpi;
    EXPECT_EQ(mpi.find("console\n"), std::string::npos);
}

TEST(Checkpoint, FinishedFileGivesTheSameOutputAtOnce) {
    // A prime, a composite that fails in the congruences, and a prime resumed from a state with
    // values verified out of order.
    const struct {
        std::string n;
        std::string verdict;
        std::string before;  // the file before the first run, if any
    } cases[] = {
        {"97", "prime", ""},
        {"1099503239183", "composite", ""},
        {"997", "prime", checkpoint::to_text({997, 997, 629, 40, {42, 43, 100}, 0, "2002", ""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const Folder folder;
        const std::string file = folder / "state";
        if (!c.before.empty()) write_file(file, c.before);
        const Outcome plain = run({"--threads", "1", c.n});
        const Outcome first = run({"--threads", "1", "--checkpoint", file, c.n});
        EXPECT_EQ(first.out, plain.out);
        EXPECT_EQ(first.status, plain.status);
        const std::string after = read_file(file);
        EXPECT_NE(after.find("\nverdict " + c.verdict + "\n"), std::string::npos) << after;
        const Outcome again = run({"--checkpoint", file, c.n});
        EXPECT_EQ(again.out, plain.out);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(read_file(file), after);
        EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    }
}

TEST(Checkpoint, RefusedFilesAreLeftUntouched) {
    const Folder folder;
    const std::string made = folder / "made";
    ASSERT_EQ(run({"--checkpoint", made, "97"}).status, 0);
    const std::string good = read_file(made);
    std::string flipped = good;
    flipped[flipped.find("done-below ") + 11] ^= 1;  // one bit of the count of values
    std::string version = good;
    version.replace(0, 16, "aks-checkpoint 4");
    const struct {
        std::string text;
        std::string n;
        std::string problem;
    } cases[] = {
        {good, "101", "was made for n=97, not for n=101"},
        {good, "-97", "was made for n=97, not for n=-97"},
        {flipped, "97", "is damaged (its checksum does not match its content)"},
        {good.substr(0, good.size() - 5), "97",
         "is damaged (it ends early or has lines it should not)"},
        {version, "97", "has format version 4, which this aks does not read"},
        {"", "97", "is not an aks checkpoint"},
        {"hello\n", "97", "is not an aks checkpoint"},
        {checkpoint::to_text({97, 89, 630, 0, {}, 0, "2002", ""}), "97",
         "was made for r=89 and bound 630, but n=97 has r=97 and bound 130"},
        {checkpoint::to_text({4, 2, 5, 0, {}, 0, "2002", ""}), "4",
         "is for n=4, which is decided before the congruence stage"},
        // Fields that contradict each other, each with a checksum that fits.
        {checkpoint::to_text({97, 97, 130, 130, {}, 1, "2002", ""}), "97",
         "is inconsistent (failed 1 is within done-below 130, which says it passes)"},
        {checkpoint::to_text({97, 97, 130, 4, {9, 12}, 9, "2002", ""}), "97",
         "is inconsistent (failed 9 is also listed in done)"},
        {resealed(good, "verdict prime", "verdict composite"), "97",
         "is inconsistent (verdict composite, but its values say prime)"},
        {resealed(good, "done-below 130", "done-below 131"), "97",
         "is inconsistent (done-below 131 is above bound 130)"},
        {resealed(good, "failed 0", "failed 131"), "97",
         "is inconsistent (failed 131 is above bound 130)"},
        // A prime said to fail: the failing a is checked again before it is believed.
        {checkpoint::to_text({97, 97, 130, 0, {}, 5, "2002", ""}), "97",
         "is inconsistent (failed 5 passes the congruence when checked again)"},
        // File content is quoted with its control bytes escaped.
        {resealed(good, "aks-checkpoint 3\n", "aks-checkpoint 3\r\x1b[2J\n"), "97",
         "has format version 3\\x0d\\x1b[2J, which this aks does not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const std::string file = folder / "refused";
        write_file(file, c.text);
        const Outcome cli = run({"--checkpoint", file, c.n});
        EXPECT_EQ(cli.status, 2);
        EXPECT_EQ(cli.out, "");
        EXPECT_EQ(cli.err, "aks: checkpoint '" + file + "' " + c.problem +
                               "; remove it or choose another file name\n");
        EXPECT_EQ(read_file(file), c.text);
    }
    std::filesystem::create_directory(folder / "folder");
    const Outcome directory = run({"--checkpoint", folder / "folder", "97"});
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.err,
              "aks: checkpoint '" + folder / "folder" +
                  "' is not a regular file; remove it or choose another file name\n");
    const std::string nowhere = folder / "missing-folder/state";
    const Outcome unwritable = run({"--checkpoint", nowhere, "97"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_NE(unwritable.err.find("aks: cannot write checkpoint '" + nowhere + "'"),
              std::string::npos);
}

TEST(Checkpoint, ForgedClaimsAreCheckedBeforeAVerdict) {
    // 1000036000099 = 1000003 * 1000033 fails at a = 1; r and bound as stage 2 chooses them.
    const auto forged = [](std::uint32_t below, std::uint32_t failed) {
        return checkpoint::to_text({1000036000099u, 101747, 25430, below, {}, failed, "2002", ""});
    };
    const std::string json =
        R"({"n":"1000036000099","input":"1000036000099","form":"2002",)"
        R"("verdict":"composite","stage":3,"r":101747,"q":50873,"bound":25430,)"
        R"("failing_a":1,"ms":0})"
        "\n";
    const struct {
        std::string text;
        int status;
        std::string out;
        std::string forged_a;  // the a the refusal names; empty: not refused
        std::string after;     // the file after the run
    } cases[] = {
        // Every value verified and a prime verdict, with a checksum that fits.
        {forged(25430, 0), 2, "", "1", forged(25430, 0)},
        // A failing a with nothing below it listed: the smallest is found, and kept.
        {forged(0, 7), 1, json, "", forged(0, 1)},
        // One with the values below it listed as verified: a = 1 among them fails.
        {forged(6, 7), 2, "", "1", forged(6, 7)},
        // A run resumed from values listed as verified.
        {forged(100, 0), 2, "", "1", forged(100, 0)},
    };
    const Folder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = folder / "forged";
        write_file(file, c.text);
        const Outcome cli = run({"--format", "json", "--checkpoint", file, "1000036000099"});
        EXPECT_EQ(cli.status, c.status);
        EXPECT_EQ(cli.out, c.out);
        EXPECT_EQ(cli.err, c.forged_a.empty()
                               ? ""
                               : "aks: checkpoint '" + file +
                                     "' is forged (it lists a=" + c.forged_a +
                                     " as verified, but its congruence fails when checked "
                                     "again); remove it or choose another file name\n");
        EXPECT_EQ(read_file(file), c.after);
    }
}

TEST(Checkpoint, ASampleOfTheVerifiedValuesIsCheckedAgain) {
    // The search is a stand-in whose congruence fails at the chosen values, so that a listed
    // value can be made to fail; it records which values each search checks. 97 has r=97 and
    // bound 130.
    const auto listed_below = [](std::uint32_t below, std::set<std::uint32_t> above) {
        return checkpoint::State{97, 97, 130, below, std::move(above), 0, "2002", ""};
    };
    const struct {
        checkpoint::State before;
        std::set<std::uint32_t> failing;
        int status;
        std::string forged_a;  // the a the refusal names; empty: not refused
        // Listed values checked again, all searches together; none: as the sample falls.
        std::optional<std::size_t> rechecked;
        bool untouched;  // the file is left as it was
    } cases[] = {
        {listed_below(130, {}), {}, 0, "", 9, true},
        {listed_below(40, {42, 43, 100}), {}, 0, "", 9, false},
        {listed_below(10, {12}), {}, 0, "", 11, false},  // few enough to check every one
        {listed_below(130, {}), {1}, 2, "1", 1, true},   // a = 1 is always among them
        // A failing a with a listed value below it that fails too: found by the sample or by
        // the check of every listed value below the failing a (the file keeps the failing a).
        {listed_below(40, {}), {20, 60}, 2, "20", std::nullopt, false},
        {listed_below(40, {}), {60}, 1, "", 40, false},
    };
    for (const auto& c : cases) {
        const checkpoint::State& state = c.before;
        SCOPED_TRACE(checkpoint::to_text(state));
        const Folder folder;
        const std::string file = folder / "state";
        write_file(file, checkpoint::to_text(state));
        std::vector<std::set<std::uint32_t>> searches;
        std::ostringstream out, err;
        const cli::Environment env{out,
                                   err,
                                   [] { return std::uint32_t{0}; },
                                   {},
                                   nullptr,
                                   [&](const cli::SearchTask& task) -> SearchResult {
                                       std::set<std::uint32_t>& checked = searches.emplace_back();
                                       for (std::uint32_t a = 1; a <= task.bound; ++a) {
                                           if (task.hooks.known && task.hooks.known(a)) continue;
                                           checked.insert(a);
                                           const bool holds = !c.failing.contains(a);
                                           if (task.hooks.checked) task.hooks.checked(a, holds);
                                           if (!holds) return {a, false};
                                       }
                                       return {0, false};
                                   }};
        const int status = cli::run({"--format", "json", "--checkpoint", file, "97"}, env);
        EXPECT_EQ(status, c.status);
        ASSERT_FALSE(searches.empty());
        std::set<std::uint32_t> listed;
        for (const std::set<std::uint32_t>& checked : searches)
            for (const std::uint32_t a : checked)
                if (state.passes(a)) listed.insert(a);
        if (c.rechecked) {
            EXPECT_EQ(listed.size(), *c.rechecked);
        }
        EXPECT_TRUE(listed.contains(1));
        // Every value not listed is checked, by the first search.
        for (std::uint32_t a = 1; a <= (c.failing.empty() ? 130 : *c.failing.begin()); ++a) {
            if (!state.passes(a)) {
                EXPECT_TRUE(searches.front().contains(a)) << a;
            }
        }
        if (!c.forged_a.empty()) {
            EXPECT_EQ(err.str(), "aks: checkpoint '" + file +
                                     "' is forged (it lists a=" + c.forged_a +
                                     " as verified, but its congruence fails when checked "
                                     "again); remove it or choose another file name\n");
        } else {
            EXPECT_EQ(err.str(), "");
            const std::string failing_a =
                c.failing.empty() ? "0" : std::to_string(*c.failing.begin());
            EXPECT_NE(out.str().find("\"failing_a\":" + failing_a + ","), std::string::npos)
                << out.str();
        }
        if (c.untouched) {
            EXPECT_EQ(read_file(file), checkpoint::to_text(state));
        }
    }
}

#ifndef _WIN32
TEST(Checkpoint, VersionOneFilesResumeAndLargeNumbersKeepTheirs) {
    const Folder folder;
    // Written by hand as a run before format version 2 left it: 97 with values 1..40, 42 and 43
    // verified. It resumes as the 2002 form, the only one then, and is rewritten in version 3.
    const std::string old = folder / "old";
    write_file(old, checkpoint::with_checksum("aks-checkpoint 1\nn 97\nr 97\nbound 130\n"
                                              "done-below 40\ndone 42 43\nfailed 0\n"
                                              "verdict pending\n"));
    const Outcome resumed = run({"--checkpoint", old, "97"});
    EXPECT_EQ(resumed.out, run({"97"}).out);
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(resumed.status, 0);
    const std::string after = read_file(old);
    EXPECT_TRUE(after.starts_with(
        "aks-checkpoint 3\nn 97\nform 2002\nparameters\nr 97\nbound 130\ndone-below 130\n"))
        << after;
#ifdef AKS_HAVE_GMP
    // 2^89 - 1 with every value verified, as a finished run leaves it: stages 1 and 2 run, and
    // the verdict comes from the file.
    const std::string n = "618970019642690137449562111";
    const std::string large = folder / "large";
    write_file(large,
               checkpoint::to_text(
                   {Natural::from_decimal(n).value(), 506963, 126738, 126738, {}, 0, "2002", ""}));
    EXPECT_NE(read_file(large).find("\nn " + n + "\n"), std::string::npos);
    const Outcome prime = run({"--checkpoint", large, "2^89-1"});
    EXPECT_EQ(prime.out, "r=506963 | q=253481\nn=" + n + " to liczba pierwsza\n" + zero_time);
    EXPECT_EQ(prime.status, 0);
    const Outcome other = run({"--checkpoint", large, "2^107-1"});
    EXPECT_EQ(other.err, "aks: checkpoint '" + large + "' was made for n=" + n +
                             ", not for n=162259276829213363391578010288127; remove it or "
                             "choose another file name\n");
    EXPECT_EQ(other.status, 2);
#endif
}

TEST(Checkpoint, OneRunAtATimeAndNothingPreparedIsOpened) {
    const Folder folder;
    const std::string file = folder / "state";
    const std::string victim = folder / "victim";
    write_file(victim, "keep me\n");
    const std::string prefix = "aks: checkpoint '" + file + "' ";
    {
        // Another run holds the file: refused at once, with the holder named.
        const auto held = checkpoint::Lock::take(file);
        ASSERT_TRUE(std::holds_alternative<checkpoint::Lock>(held));
        const Outcome second = run({"--checkpoint", file, "97"});
        EXPECT_EQ(second.status, 2);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(second.err, prefix + "is in use by another run of aks (process " +
                                  std::to_string(::getpid()) +
                                  "); wait for that run to end or choose another file name\n");
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // Names prepared beside the file: the old temporary name as a FIFO and as a link (never
    // opened), and leftovers of dead runs, a link among them (removed, never followed).
    ASSERT_EQ(::mkfifo((file + ".tmp").c_str(), 0600), 0);
    std::filesystem::create_symlink(victim, file + ".tmp-0123456789ab");
    write_file(file + ".tmp-ba9876543210", "half a save");
    const Outcome resumed = run({"--checkpoint", file, "97"});
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(std::filesystem::status(file + ".tmp").type(), std::filesystem::file_type::fifo);
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(file + ".tmp-0123456789ab")));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp-ba9876543210"));
    EXPECT_FALSE(std::filesystem::exists(file + ".lock"));  // released with the run
    EXPECT_EQ(read_file(victim), "keep me\n");

    // Something other than a lock file under the lock's name is refused, not opened through.
    const std::string other = folder / "other";
    const std::string cannot = "aks: cannot write checkpoint '" + other + "': ";
    std::filesystem::create_symlink(victim, other + ".lock");
    Outcome linked = run({"--checkpoint", other, "97"});
    EXPECT_EQ(linked.status, 2);
    EXPECT_TRUE(linked.err.starts_with(cannot + "cannot open the lock file '" + other + ".lock'"))
        << linked.err;
    std::filesystem::remove(other + ".lock");
    ASSERT_EQ(::mkfifo((other + ".lock").c_str(), 0600), 0);
    linked = run({"--checkpoint", other, "97"});
    EXPECT_EQ(linked.status, 2);
    EXPECT_TRUE(linked.err.starts_with(cannot + "'" + other +
                                       ".lock' is in the way: it is not a regular file"))
        << linked.err;
    EXPECT_EQ(read_file(victim), "keep me\n");
    std::filesystem::remove(other + ".lock");

    // A regular file under the lock's name is taken only as a lock file of aks, such as a run
    // that died leaves (empty if it died before writing it); anything else is left as it is.
    const struct {
        std::string text;     // under the lock's name; empty: a second name of the victim
        std::string problem;  // why it is refused; empty: taken
    } found[] = {
        {"", "it has other names (hard links), so it may be another file"},
        {"precious\n", "it is not a lock file of aks"},
        {"12345\n", "it is not a lock file of aks"},
        {"aks lock\n12345\n", ""},
        {"\n", "it is not a lock file of aks"},
    };
    for (const auto& f : found) {
        SCOPED_TRACE(f.text);
        const std::string lock = other + ".lock";
        if (f.text.empty()) {
            std::filesystem::create_hard_link(victim, lock);
        } else {
            write_file(lock, f.text);
        }
        const Outcome taken = run({"--checkpoint", other, "97"});
        if (f.problem.empty()) {
            EXPECT_EQ(taken.status, 0) << taken.err;
            EXPECT_FALSE(std::filesystem::exists(lock));
        } else {
            EXPECT_EQ(taken.status, 2);
            EXPECT_EQ(taken.err, cannot + "'" + lock + "' is in the way: " + f.problem +
                                     "; move it away or choose another file name\n");
            EXPECT_EQ(read_file(lock), f.text.empty() ? "keep me\n" : f.text);
            std::filesystem::remove(lock);
        }
        EXPECT_EQ(read_file(victim), "keep me\n");
        std::filesystem::remove(other);
    }
    // An empty file with one name is what a run that died at once leaves: taken.
    write_file(other + ".lock", "");
    EXPECT_EQ(run({"--checkpoint", other, "97"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(other + ".lock"));
}

TEST(Checkpoint, OneLockThroughEveryNameOfTheFile) {
    // The lock belongs to the file the name leads to: through a link to the file or to its
    // folder, a second run is refused while the first holds it.
    const Folder folder;
    const std::string file = folder / "state";
    write_file(file, checkpoint::to_text({97, 97, 130, 40, {}, 0, "2002", ""}));
    std::filesystem::create_symlink(file, folder / "link");
    std::filesystem::create_directory_symlink(folder / "", folder / "linked-folder");
    const auto held = checkpoint::Lock::take(file);
    ASSERT_TRUE(std::holds_alternative<checkpoint::Lock>(held));
    for (const std::string& name :
         {folder / "link", folder / "linked-folder/state", folder / "linked-folder/link"}) {
        SCOPED_TRACE(name);
        const Outcome second = run({"--checkpoint", name, "97"});
        EXPECT_EQ(second.status, 2);
        EXPECT_EQ(second.err, "aks: checkpoint '" + name +
                                  "' is in use by another run of aks (process " +
                                  std::to_string(::getpid()) +
                                  "); wait for that run to end or choose another file name\n");
    }
    EXPECT_NE(read_file(file).find("\ndone-below 40\n"), std::string::npos);
}
#endif

TEST(Checkpoint, SavesThatFailAreToldOnceAndAgainWhenTheyWork) {
    const Folder folder;
    const std::string place = folder / "place";
    std::filesystem::create_directory(place);
    std::vector<std::string> told;
    checkpoint::Keeper keeper(place + "/state", {97, 97, 130, 0, {}, 0, "2002", ""},
                              std::chrono::milliseconds(0),
                              [&told](const std::string& problem) { told.push_back(problem); });
    keeper.checked(1, true);
    std::filesystem::remove_all(place);  // every save now fails
    keeper.checked(2, true);
    keeper.checked(3, true);
    EXPECT_NE(keeper.save(), "");
    std::filesystem::create_directory(place);
    keeper.checked(4, true);
    EXPECT_EQ(keeper.save(), "");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0].starts_with("cannot create '" + place + "/state.tmp-")) << told[0];
    // The system's reason follows the name (its wording differs between systems).
    const std::size_t reason = told[0].find("': ");
    EXPECT_TRUE(reason != std::string::npos && told[0].size() > reason + 3) << told[0];
    EXPECT_EQ(told[1], "");
    EXPECT_NE(read_file(place + "/state").find("\ndone-below 4\n"), std::string::npos);
}

TEST(CommandLine, FailedOutputAndExhaustedResourcesEndTheRunWithTheirStatus) {
    FailingBuffer broken;
    std::ostream failing(&broken);
    const std::string no_output = "aks: cannot write to standard output";
    const struct {
        std::vector<std::string> args;
        bool output_fails;
        std::function<SearchResult(const cli::SearchTask&)> search;
        int status;
        std::string message;
    } cases[] = {
        {{"97"}, true, {}, 4, no_output},
        {{"2"}, true, {}, 4, no_output},
        {{"--help"}, true, {}, 4, no_output},
        {{"--version"}, true, {}, 4, no_output},
        {{"97"},
         false,
         [](const cli::SearchTask&) -> SearchResult { throw std::bad_alloc(); },
         3,
         "aks: out of memory while testing 97; try fewer threads"},
        {{"97"},
         false,
         [](const cli::SearchTask&) -> SearchResult {
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         3,
         "aks: cannot start the threads to test 97: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::ostringstream out, err;
        const cli::Environment env{c.output_fails ? failing : out,
                                   err,
                                   [] { return std::uint32_t{0}; },
                                   {},
                                   nullptr,
                                   c.search};
        failing.clear();
        EXPECT_EQ(cli::run(c.args, env), c.status);
        const std::string said = err.str();
        EXPECT_TRUE(said.starts_with(c.message)) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    {  // The message names the program that runs the command line.
        std::ostringstream err;
        const cli::Environment env{
            failing, err, [] { return std::uint32_t{0}; }, {}, nullptr, {}, {}, nullptr, "aks_mpi"};
        failing.clear();
        EXPECT_EQ(cli::run({"97"}, env), 4);
        EXPECT_TRUE(err.str().starts_with("aks_mpi: cannot write to standard output")) << err.str();
    }
    // The console stops at the first text it cannot write, without waiting for a key.
    std::istringstream in("97\nt\n5\n");
    std::ostringstream err;
    int keys = 0;
    Console console{in, failing, [] { return std::uint32_t{0}; }, [&keys] { return ++keys; }};
    console.err = &err;
    failing.clear();
    EXPECT_EQ(run_console(console), 4);
    EXPECT_EQ(keys, 0);
    EXPECT_TRUE(err.str().starts_with(no_output)) << err.str();
}

TEST(Checkpoint, WhatWasVerifiedIsSavedWhenMemoryRunsOut) {
    const Folder folder;
    const std::string file = folder / "state";
    std::ostringstream out, err;
    const cli::Environment env{out,
                               err,
                               [] { return std::uint32_t{0}; },
                               {},
                               nullptr,
                               [](const cli::SearchTask& task) -> SearchResult {
                                   for (std::uint32_t a = 1; a <= 7; ++a)
                                       task.hooks.checked(a, true);
                                   throw std::bad_alloc();
                               }};
    EXPECT_EQ(cli::run({"--checkpoint", file, "97"}, env), 3);
    EXPECT_NE(read_file(file).find("\ndone-below 7\n"), std::string::npos) << read_file(file);
}

#ifdef AKS_BINARY

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: one value of a at the largest n takes seconds under the sanitizers.
constexpr auto time_limit = 90s;

// The time lines vary with the machine: each becomes "Czas: #".
std::string masked(const std::string& out) {
    std::istringstream lines(out);
    std::string result;
    for (std::string line; std::getline(lines, line);)
        result += (line.starts_with("Czas: ") && line.ends_with(" min.") ? "Czas: #" : line) + "\n";
    return result;
}

// Where the program's standard output goes: a pipe the test reads (`quiet_pipe`: with SIGPIPE
// ignored), a full disk, a pipe whose reader is gone (with SIGPIPE ignored, so that the write fails
// instead of killing), or nowhere.
enum class Output { pipe, quiet_pipe, full, gone, closed };

// Where its standard input comes from: nothing (/dev/null), /dev/zero (one token without end), a
// pipe the test fills without end with junk tokens or with blank lines, or one it holds open and
// never writes to.
enum class Input { none, zeros, junk, blank_lines, silent };

// The built program with standard error on a pipe; `address_space` bytes as its limit (ulimit -v)
// unless 0; in the cgroup of directory `cgroup` unless empty.
class Program {
  public:
    explicit Program(const std::vector<std::string>& args, Output output = Output::pipe,
                     rlim_t address_space = 0, Input input = Input::none,
                     const std::string& cgroup = {}) {
        int out[2], err[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
            ::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        if (output == Output::gone) ::close(out[0]);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Whatever the test runner ignores, the program gets the default actions.
            for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
                ::signal(number, SIG_DFL);
            if (output == Output::gone || output == Output::quiet_pipe) ::signal(SIGPIPE, SIG_IGN);
            const rlimit no_core{0, 0};  // SIGQUIT's default action dumps core
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (address_space != 0) {
                const rlimit limit{address_space, address_space};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            if (!cgroup.empty()) {
                const int procs = ::open((cgroup + "/cgroup.procs").c_str(), O_WRONLY);
                if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(126);
                ::close(procs);
            }
            if (input == Input::none || input == Input::zeros)
                ::dup2(::open(input == Input::none ? "/dev/null" : "/dev/zero", O_RDONLY), 0);
            else
                ::dup2(in[0], 0);
            if (output == Output::full) ::dup2(::open("/dev/full", O_WRONLY), 1);
            if (output == Output::pipe || output == Output::quiet_pipe || output == Output::gone)
                ::dup2(out[1], 1);
            if (output == Output::closed) ::close(1);
            ::dup2(err[1], 2);
            std::vector<char*> argv{const_cast<char*>("aks")};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(AKS_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        ::close(in[0]);
        if (output == Output::pipe || output == Output::quiet_pipe) {
            out_ = out[0];
        } else if (output != Output::gone) {
            ::close(out[0]);
        }
        err_ = err[0];
        in_ = in[1];
        if (input == Input::junk || input == Input::blank_lines) {
            // Written until the program is gone (the write then fails, SIGPIPE being ignored).
            ::signal(SIGPIPE, SIG_IGN);
            feeder_ = std::jthread([fd = in_, unit = input == Input::junk ? "abc\n" : "\n"] {
                std::string chunk;
                while (chunk.size() < 4096) chunk += unit;
                while (::write(fd, chunk.data(), chunk.size()) > 0) {
                }
            });
        }
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (feeder_.joinable()) feeder_.join();
        ::close(out_);
        ::close(err_);
        ::close(in_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Standard output so far, once it holds `text` (or the deadline passed).
    std::string read_until(const std::string& text) {
        while (out_text_.find(text) == std::string::npos && Clock::now() < deadline_) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && !drain(out_, out_text_)) break;
        }
        return out_text_;
    }

    void signal(int number) const { ::kill(pid_, number); }

    // Closes the test's end of standard output, as a reader that has seen enough does.
    void close_output() {
        ::close(out_);
        out_ = -1;
    }

    // Everything written until the end, and the exit status (128 + signal when ended by one).
    Outcome finish() {
        bool out_open = out_ >= 0, err_open = true;
        while ((out_open || err_open) && Clock::now() < deadline_) {
            pollfd p[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
            if (::poll(p, 2, 100) < 0) break;
            if (p[0].revents != 0) out_open = drain(out_, out_text_);
            if (p[1].revents != 0) err_open = drain(err_, err_text_);
        }
        int status = 0;
        if (out_open || err_open) ::kill(pid_, SIGKILL);  // past the deadline
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {out_text_, err_text_, out_open || err_open ? -1 : code};
    }

  private:
    static bool drain(int fd, std::string& text) {
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
        return got > 0 || (got < 0 && errno == EINTR);
    }

    const Clock::time_point deadline_ = Clock::now() + time_limit;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, in_ = -1;
    std::jthread feeder_;
    std::string out_text_, err_text_;
};

TEST(Program, RAndQLineArrivesBeforeTheCongruencesAndEachStopSignalEndsTheRunAtOnce) {
    // The largest prime below 2^64: its congruences would take a day, and one value of a takes
    // seconds, longer still with more threads than cores.
    const std::string r_and_q = "r=262643 | q=131321\n";
    const struct {
        int number;
        std::string threads;
    } cases[] = {{SIGTERM, "1"}, {SIGINT, "16"}, {SIGHUP, "16"}, {SIGQUIT, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        Program program({"--threads", c.threads, "18446744073709551557"});
        ASSERT_EQ(program.read_until(r_and_q), r_and_q);
        std::this_thread::sleep_for(300ms);  // every worker inside a value
        const auto sent = Clock::now();
        program.signal(c.number);
        const Outcome ended = program.finish();
        EXPECT_LT(Clock::now() - sent, 5s);  // generous: the figure is in bench/stop_latency.sh
        EXPECT_EQ(ended.out, r_and_q);
        EXPECT_EQ(ended.status, 128 + c.number);
    }
}

// A stop in every phase that can take long besides the congruences: reading standard input,
// stage 2 (the walk of r, the 2004 form's choice), --estimate's timed values, the check of a
// checkpoint's failing a and the fast form's trial division. Each would run on for seconds
// (most for minutes or without end) if the stop were not looked at there.
TEST(Program, AStopInAnyPhaseEndsTheRunAtOnceByItsSignal) {
#ifdef AKS_HAVE_GMP
    // A composite file for the largest prime of 127 bits: its a = 5 is checked again, seconds on
    // one thread, before the file is believed.
    const Folder folder;
    const std::string file = folder / "state";
    checkpoint::State state;
    state.n = *Natural::from_decimal("170141183460469231731687303715884105727");
    state.r = 1032419;
    state.bound = 258084;
    state.failed = 5;
    const std::string composite = checkpoint::to_text(state);
    write_file(file, composite);
    // 2097143, prime and just below the largest r, times a prime of 3217 bits: each walk of r
    // meets its divisor after about a second.
    const std::vector<std::string> wide_arguments(12, "2097143*(2^3217-1)");
#endif
    const struct {
        std::string phase;
        std::vector<std::string> args;
        Input input;
        std::string before;              // standard output before the stop is sent
        std::chrono::milliseconds into;  // then, the time into the phase
        int number;
    } cases[] = {
        {"a token without end", {"-"}, Input::zeros, "", 300ms, SIGINT},
        {"junk tokens without end", {"-"}, Input::junk, "", 300ms, SIGTERM},
        {"blank lines without end", {"-"}, Input::blank_lines, "", 300ms, SIGHUP},
        {"input that never comes", {"-"}, Input::silent, "", 300ms, SIGQUIT},
#ifdef AKS_HAVE_GMP
        {"stage 2 of twelve wide arguments", wide_arguments, Input::none, "", 300ms, SIGINT},
        {"stage 2 of a prime beyond the transforms", {"2^3217-1"}, Input::none, "", 300ms, SIGTERM},
        {"the 2004 form's choice of r",
         {"--form", "2004", "2^3217-1"},
         Input::none,
         "",
         300ms,
         SIGTERM},
        // Past the walk of r (a fraction of a second), into the values of a.
        {"--estimate", {"--estimate", "2^127-1"}, Input::none, "", 1500ms, SIGTERM},
        {"the check of the checkpoint's failing a",
         {"--threads", "1", "--checkpoint", file, "2^127-1"},
         Input::none,
         "",
         1500ms,
         SIGINT},
        {"the fast form's trial division",
         {"--form", "fast", "2^1279-1"},
         Input::none,
         "r=16363 | K=74 | l=82988 | d=8183, i=7781, j=7776\n",
         300ms,
         SIGHUP},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        Program program(c.args, Output::pipe, 0, c.input);
        ASSERT_EQ(program.read_until(c.before), c.before);
        std::this_thread::sleep_for(c.into);
        const auto sent = Clock::now();
        program.signal(c.number);
        const Outcome ended = program.finish();
        EXPECT_LT(Clock::now() - sent, 5s);  // generous: the figures are in bench/stop_latency.sh
        EXPECT_EQ(ended.status, 128 + c.number);
        EXPECT_EQ(ended.out, c.before);
    }
#ifdef AKS_HAVE_GMP
    EXPECT_EQ(read_file(file), composite);  // the stop leaves the file as it was
#endif
}

// A reader of standard output that goes away during a long test is noticed at once, not at the
// next line hours later: the run ends by SIGPIPE, as the write would have ended it, or, with
// SIGPIPE ignored, with the message and status of a failed write.
TEST(Program, AReaderGoneStopsALongTest) {
    const std::string r_and_q = "r=238727 | q=119363\n";  // 2^61 - 1: forty minutes of congruences
    for (const Output output : {Output::pipe, Output::quiet_pipe}) {
        SCOPED_TRACE(static_cast<int>(output));
        Program program({"2^61-1"}, output);
        ASSERT_EQ(program.read_until(r_and_q), r_and_q);
        const auto gone = Clock::now();
        program.close_output();
        const Outcome ended = program.finish();
        EXPECT_LT(Clock::now() - gone, 5s);
        if (output == Output::pipe) {
            EXPECT_EQ(ended.status, 128 + SIGPIPE);
            EXPECT_EQ(ended.err, "");
        } else {
            EXPECT_EQ(ended.status, 4);
            EXPECT_EQ(ended.err,
                      "aks: cannot write to standard output: Broken pipe; the run stops here\n");
        }
    }
}

#ifdef AKS_HAVE_GMP
TEST(Program, ALargeProductOfTwoPrimesFailsInTheCongruences) {
    // Both factors above 2^45, far above its r, so that only the congruences see it; a = 1
    // already fails.
    Program program({"--threads", "1", "35184372088891*35184372088907"});
    const Outcome ended = program.finish();
    EXPECT_EQ(masked(ended.out),
              "r=518543 | q=259271\ntest #3: n=1237940039290094980759032137 to liczba zlozona\n"
              "Czas: #\n");
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.status, 1);
}
#endif

// Standard error on a pipe, as under nohup or in a batch job: progress lines only with --progress
// always, whole lines every interval, and standard output the same in every mode.
TEST(Program, ProgressWithoutATerminalOnlyWhenAskedFor) {
    const struct {
        std::string mode;
        bool lines;
    } cases[] = {{"auto", false}, {"always", true}, {"never", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // About a second in Release, on one thread; the lines come every tenth of a second.
        Program program(
            {"--threads", "1", "--progress", c.mode, "--progress-every", "0.1", "100003"});
        const Outcome ended = program.finish();
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(masked(ended.out), "r=17903 | q=8951\nn=100003 to liczba pierwsza\nCzas: #\n");
        if (!c.lines) {
            EXPECT_EQ(ended.err, "");
            continue;
        }
        std::istringstream lines(ended.err);
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_TRUE(line.starts_with("aks: progress: ") &&
                        line.find(" of 4444 values of a (") != std::string::npos &&
                        line.find(" elapsed") != std::string::npos)
                << line;
        }
        EXPECT_GE(count, 1u);
        EXPECT_TRUE(ended.err.ends_with("\n")) << ended.err;
    }
}

TEST(Program, FailedOutputIsAnErrorWithStatusFour) {
    // The console (no arguments), a test and the help, each with output on a full disk, into a
    // pipe nobody reads any more, and with standard output closed.
    for (const Output output : {Output::full, Output::gone, Output::closed}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, {"97"}, {"--help"}}) {
            SCOPED_TRACE(testing::PrintToString(args) + " output " +
                         std::to_string(static_cast<int>(output)));
            Program program(args, output);
            const Outcome ended = program.finish();
            EXPECT_EQ(ended.status, 4);
            EXPECT_TRUE(ended.err.starts_with("aks: ")) << ended.err;
            EXPECT_NE(ended.err.find("standard output"), std::string::npos) << ended.err;
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer cannot start under an address-space limit
TEST(Program, ThreadsThatDoNotFitInMemoryAreRefusedUpFront) {
    // Under ulimit -v: eight threads at the largest n need about a gigabyte of address space, and
    // 100 MB is less than even one needs with any kernel (about 130 MB; with AVX2 one thread and
    // the program itself just fit in 150 MB).
    const struct {
        rlim_t limit;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {300u << 20, {"--threads", "8", "18446744073709551557"}, "threads fit; use --threads "},
        {100u << 20, {"18446744073709551557"}, "more than this process may take now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        Program program(c.args, Output::pipe, c.limit);
        const Outcome ended = program.finish();
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(ended.out, "");
        EXPECT_TRUE(ended.err.starts_with("aks: ")) << ended.err;
        EXPECT_NE(ended.err.find(c.message), std::string::npos) << ended.err;
    }
}
#endif

// A memory cgroup of its own below this process's, limited to `limit` bytes: cgroup v2's
// memory.max where the parent hands the memory controller down, else v1's memory controller;
// invalid (empty directory) where neither can be made, as without root.
class MemoryCgroup {
  public:
    explicit MemoryCgroup(std::uint64_t limit) {
        const auto paths = memory::parse::cgroup_paths(read_file("/proc/self/cgroup"));
        const auto mounts = memory::parse::cgroup_mounts(read_file("/proc/self/mountinfo"));
        const std::string name = "/aks-test-" + std::to_string(::getpid());
        const auto make = [&](const std::optional<memory::parse::Mount>& mount,
                              const std::optional<std::string>& path, const char* file) {
            if (!mount || !path || !dir_.empty()) return;
            const auto parent = memory::parse::cgroup_directory(*mount, *path);
            if (!parent || ::mkdir((*parent + name).c_str(), 0755) != 0) return;
            std::ofstream out(*parent + name + "/" + file);
            out << limit << std::flush;
            if (out) {
                dir_ = *parent + name;
            } else {
                ::rmdir((*parent + name).c_str());
            }
        };
        make(mounts.unified, paths.unified, "memory.max");
        make(mounts.memory_v1, paths.memory_v1, "memory.limit_in_bytes");
    }
    ~MemoryCgroup() {
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    const std::string& directory() const { return dir_; }

  private:
    std::string dir_;
};

TEST(Program, ThreadsThatDoNotFitInAMemoryCgroupAreRefusedUpFrontNotKilled) {
    // The largest prime below 2^64: one thread needs about 68 MB with the tables; 48 MiB hold
    // none, 160 MiB three. The kernel would kill a run that went ahead (status 137).
    const struct {
        std::uint64_t limit;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {std::uint64_t{48} << 20, {"18446744073709551557"}, "more than this process may take now"},
        {std::uint64_t{160} << 20,
         {"--threads", "8", "18446744073709551557"},
         "threads fit; use --threads "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const MemoryCgroup cgroup(c.limit);
        if (cgroup.directory().empty()) GTEST_SKIP() << "no memory cgroup can be made here";
        Program program(c.args, Output::pipe, 0, Input::none, cgroup.directory());
        const Outcome ended = program.finish();
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(ended.out, "");
        EXPECT_TRUE(ended.err.starts_with("aks: ")) << ended.err;
        EXPECT_NE(ended.err.find(c.message), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find(" MB of RAM"), std::string::npos) << ended.err;  // what is left
    }
}

// The count of values of a verified as a prefix, as the file has it now; -1 while there is none.
long done_below(const std::string& file) {
    const auto parsed = checkpoint::from_text(read_file(file));
    const auto* state = std::get_if<checkpoint::State>(&parsed);
    return state == nullptr ? -1 : static_cast<long>(state->done_below);
}

TEST(Program, CheckpointResumesAfterSigkillAndSigtermToTheSameVerdict) {
    // A prime whose congruences take a few seconds on one thread, saved five times a second.
    const Folder folder;
    const std::string file = folder / "state";
    const std::vector<std::string> args = {"--threads",          "1",   "--checkpoint", file,
                                           "--checkpoint-every", "0.2", "40009"};
    const std::string r_and_q = "r=15083 | q=7541\n";
    long saved = 0;
    for (const int number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(number);
        Program program(args);
        ASSERT_EQ(program.read_until(r_and_q), r_and_q);
        // A save with more values than the last run left.
        const auto deadline = Clock::now() + time_limit;
        while (done_below(file) <= saved && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        const long seen = done_below(file);
        ASSERT_GT(seen, saved);
        program.signal(number);
        const Outcome ended = program.finish();
        EXPECT_EQ(ended.out, r_and_q);
        EXPECT_EQ(ended.status, 128 + number);
        saved = done_below(file);
        EXPECT_GE(saved, seen);                            // SIGTERM saves what was verified since
        EXPECT_LT(saved, congruence_bound(40009, 15083));  // cut short of the last value
    }
    Program last(args);
    const Outcome finished = last.finish();
    EXPECT_EQ(masked(finished.out), r_and_q + "n=40009 to liczba pierwsza\nCzas: #\n");
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.status, 0);
    EXPECT_NE(read_file(file).find("\nverdict prime\n"), std::string::npos);
}

TEST(Program, ALastSaveThatFailsIsToldAndMakesTheStatusFive) {
    const Folder folder;
    const std::string place = folder / "place";
    std::filesystem::create_directory(place);
    const std::string file = place + "/state";
    Program program({"--threads", "1", "--checkpoint", file, "--checkpoint-every", "0.2", "40009"});
    const std::string r_and_q = "r=15083 | q=7541\n";
    ASSERT_EQ(program.read_until(r_and_q), r_and_q);
    std::filesystem::remove_all(place);  // every save from now on fails
    const Outcome ended = program.finish();
    EXPECT_EQ(masked(ended.out), r_and_q + "n=40009 to liczba pierwsza\nCzas: #\n");
    EXPECT_EQ(ended.status, 5);
    const std::string warning = "aks: cannot save checkpoint '" + file + "': ";
    EXPECT_TRUE(ended.err.starts_with(warning)) << ended.err;
    EXPECT_EQ(ended.err.find(warning, 1), std::string::npos) << ended.err;  // said once
    EXPECT_NE(ended.err.find("aks: the last save of checkpoint '" + file + "' failed: "),
              std::string::npos)
        << ended.err;
}

TEST(Checkpoint, AFullDiskIsRefusedBeforeAnyWork) {
    const Folder folder;
    const std::string disk = folder / "disk";
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs to fill (needs root)";
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const std::string file = disk + "/state";
    const Outcome full = run({"--checkpoint", file, "1000003"});
    const bool lock_left = std::filesystem::exists(file + ".lock");  // no empty lock behind
    ::umount(disk.c_str());
    EXPECT_FALSE(lock_left);
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.out, "");
    EXPECT_TRUE(full.err.starts_with("aks: cannot write checkpoint '" + file + "': ")) << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

#endif

}  // namespace
