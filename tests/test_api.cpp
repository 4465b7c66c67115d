// The public API (include/aks/aks.hpp) on a table of n that each stage decides, in every form a
// number is given in, with the stages on their own, a stop, the progress and a checkpoint.
#include <gtest/gtest.h>

#include <aks/aks.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <stop_token>
#include <string>

namespace {

using aks::Verdict;

// Only the thread count is set; every other option keeps its default, so a test using this has no
// stop, progress or checkpoint of its own.
aks::Options threads(unsigned count) {
    aks::Options options;
    options.threads = count;
    return options;
}

TEST(Api, EachStageDecidesItsNumbers) {
    // A field that the deciding stage does not fill is expected empty or 0. 1024 is also 4^5 and
    // 32^2, so its row pins the smallest base, 2^10. 1099503239183 = 1048573 * 1048571 has both
    // factors above r = 102407, so the walk of r cannot meet them and only the congruence at a = 1
    // shows it composite.
    const struct {
        const char* n;
        Verdict verdict;
        int stage;
        const char* base;
        unsigned exponent;
        const char* divisor;
        std::uint32_t r, q, failing_a;
    } cases[] = {
        {"-5", Verdict::neither, 0, "", 0, "", 0, 0, 0},
        {"1", Verdict::neither, 0, "", 0, "", 0, 0, 0},
        {"2", Verdict::prime, 0, "", 0, "", 0, 0, 0},
        {"1024", Verdict::composite, 1, "2", 10, "", 0, 0, 0},
        {"441", Verdict::composite, 1, "21", 2, "", 0, 0, 0},
        {"15", Verdict::composite, 2, "", 0, "3", 3, 1, 0},
        {"97", Verdict::prime, 3, "", 0, "", 97, 11, 0},
        {"1099503239183", Verdict::composite, 3, "", 0, "", 102407, 51203, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const aks::Result result = aks::prove(c.n, threads(1));
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.stage, c.stage);
        EXPECT_EQ(result.base, c.base);
        EXPECT_EQ(result.exponent, c.exponent);
        EXPECT_EQ(result.divisor, c.divisor);
        EXPECT_EQ(result.r, c.r);
        EXPECT_EQ(result.q, c.q);
        EXPECT_EQ(result.failing_a, c.failing_a);
        // choose_r is asked only for stage 3 rows: it throws for n below 2, so calling it for "-5"
        // or "1" would end the test.
        EXPECT_EQ(result.bound, c.stage == 3 ? aks::choose_r(c.n).bound : 0u);
        // The comparison above would also hold if both bounds were 0, so a real bound is required
        // separately.
        if (c.stage == 3) {
            EXPECT_GT(result.bound, 0u);
        }
    }
}

TEST(Api, IntegersOfEveryWidthAndSign) {
    EXPECT_EQ(aks::prove(97).n, "97");
    EXPECT_EQ(aks::prove(97u).verdict, Verdict::prime);
    // Read as unsigned, this byte would be 255 = 3 * 5 * 17 and come out composite.
    EXPECT_EQ(aks::prove(std::int8_t{-1}).verdict, Verdict::neither);
    // The least 64-bit value has no positive counterpart in its type, so its sign and digits
    // cannot be had by plain negation.
    const aks::Result least = aks::prove(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(least.n, "-9223372036854775808");
    EXPECT_EQ(least.verdict, Verdict::neither);
    // 2^64 - 1 = 3 * 5 * 17 * ...: the walk meets 3 at once.
    const aks::Result most = aks::prove(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(most.n, "18446744073709551615");
    EXPECT_EQ(most.divisor, "3");
}

TEST(Api, NumbersFromTwoToTheSixtyFourUp) {
#ifdef AKS_HAVE_GMP
    // 2^64 is the first value that no longer fits in 64 bits; it is also 4^32 and 16^16, and the
    // smallest base is wanted again.
    const aks::Result power = aks::prove("2^64");
    EXPECT_EQ(power.stage, 1);
    EXPECT_EQ(power.base, "2");
    EXPECT_EQ(power.exponent, 64u);
    EXPECT_EQ(aks::prove("3*(2^64+13)").divisor, "3");
    // The walk of r for 2^521 - 1 passes the largest r the transforms take.
    EXPECT_THROW(aks::prove("2^521-1"), aks::Untestable);
#else
    EXPECT_THROW(aks::prove("18446744073709551616"), std::invalid_argument);
#endif
}

TEST(Api, RefusesWhatIsNoNumber) {
    // One text for each way to fail: nothing at all, digits with a tail, a doubled sign, a
    // fraction.
    for (const char* text : {"", "12x", "--5", "1.5"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(aks::prove(text), std::invalid_argument);
    }
    // The stages on their own take n >= 2 only.
    EXPECT_THROW(aks::perfect_power("1"), std::invalid_argument);
    EXPECT_THROW(aks::choose_r("-7"), std::invalid_argument);
    // The arguments are n, r and a, so the value refused here is r = 0.
    EXPECT_THROW(aks::congruence_holds("97", 0, 1), std::invalid_argument);
}

TEST(Api, StagesOnTheirOwn) {
    const std::optional<aks::Power> power = aks::perfect_power("1000000");
    // ASSERT leaves the test here when there is no power; reading through an empty optional below
    // would be undefined.
    ASSERT_TRUE(power);
    EXPECT_EQ(power->base, "10");
    EXPECT_EQ(power->exponent, 6u);
    EXPECT_FALSE(aks::perfect_power("1000001"));

    const aks::Choice choice = aks::choose_r("97");
    EXPECT_EQ(choice.r, 97u);
    EXPECT_EQ(choice.q, 11u);
    // Divisor 0 means that the walk met no factor; for 97 it ends at r = n itself.
    EXPECT_EQ(choice.divisor, 0u);
    EXPECT_EQ(aks::choose_r("91").divisor, 7u);

    EXPECT_TRUE(aks::congruence_holds("97", 97, 5));
    EXPECT_FALSE(aks::congruence_holds("1099503239183", 102407, 1));
    // 0 stands for no failing a, which is unambiguous because the values of a start at 1.
    EXPECT_EQ(aks::first_failing_a("97", 97, choice.bound), 0u);
    // 91 = 7 * 13, searched at a small r where the walk would have met 7 first.
    EXPECT_NE(aks::first_failing_a("91", 5, 10, threads(2)), 0u);
}

TEST(Api, StopTokenEndsTheCongruences) {
    std::stop_source source;
    source.request_stop();
    aks::Options options;
    options.stop = source.get_token();
    EXPECT_THROW(aks::prove("1099503239183", options), aks::Stopped);
    EXPECT_THROW(aks::first_failing_a("97", 97, 50, options), aks::Stopped);
    // Stages 1 and 2 need no stop: they take milliseconds.
    EXPECT_EQ(aks::prove("1024", options).stage, 1);
#ifdef AKS_HAVE_GMP
    // Unless they take seconds: the walk of r for 2^3217 - 1 and the 2004 form's choice of r for
    // it, each of which would end past the largest r (Untestable) a few seconds later.
    for (const aks::Form form : {aks::Form::aks2002, aks::Form::aks2004}) {
        SCOPED_TRACE(aks::to_string(form));
        options.form = form;
        EXPECT_THROW(aks::prove("2^3217-1", options), aks::Stopped);
    }
#endif
}

TEST(Api, ProgressEndsWithEveryValueDone) {
    std::uint32_t last_done = 0, last_total = 0, calls = 0;
    aks::Options options;
    options.progress = [&](std::uint32_t done, std::uint32_t total) {
        ++calls;
        last_done = done;
        last_total = total;
    };
    // 1009 is prime, so no failing a cuts the search short and the last report must reach the
    // whole bound.
    const aks::Result result = aks::prove("1009", options);
    EXPECT_GE(calls, 1u);
    EXPECT_EQ(last_done, result.bound);
    EXPECT_EQ(last_total, result.bound);
}

TEST(Api, CheckpointKeepsTheVerdict) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("aks_api_" + std::to_string(std::random_device{}()));
    // A leftover file under this name could belong to another number and be refused; removing a
    // file that does not exist is no error.
    std::filesystem::remove(file);
    aks::Options options;
    options.checkpoint = file.string();
    // This run starts without a file and creates it; the file must outlive the verdict for the
    // next two calls.
    EXPECT_EQ(aks::prove("1009", options).verdict, Verdict::prime);
    EXPECT_TRUE(std::filesystem::exists(file));
    // The finished file answers again, and refuses another number.
    EXPECT_EQ(aks::prove("1009", options).verdict, Verdict::prime);
    EXPECT_THROW(aks::prove("1013", options), std::runtime_error);
    std::filesystem::remove(file);
}

TEST(Api, VersionAndKernel) {
    // Both texts depend on the build or the CPU, so only their presence can be checked.
    EXPECT_FALSE(aks::version().empty());
    EXPECT_FALSE(aks::kernel().empty());
}

}  // namespace
