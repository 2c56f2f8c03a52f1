// The monitoring plugin guidelines' threshold ranges as `check` reads them, as a table:
// what each text alerts on, how performance data writes it back, and what is refused.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kitectl/threshold_range.h"

namespace {

using kitectl::ParseThresholdRange;
using kitectl::PerformanceNumber;

// One threshold range text, the values that must alert and those that must stay quiet. written is
// what Text() gives back, which can differ from text: a leading plus is dropped and "@10" becomes
// "@0:10".
struct RangeCase {
    const char* text;
    const char* written;  // in performance data
    std::vector<double> alerting;
    std::vector<double> quiet;
};

TEST(ThresholdRange, AlertsAsTheGuidelinesSay) {
    // huge probes the open ends: "10:" must stay quiet even at the largest double, and "~:10" at
    // its negation.
    const double huge = std::numeric_limits<double>::max();
    // Without @ a range alerts outside start to end with both ends quiet. With @ it alerts inside
    // with both ends alerting, as 10 and 20 show for "@10:20". A bare N means 0:N, so every
    // negative value alerts.
    const RangeCase cases[] = {
        {"10", "10", {-0.001, 10.001, huge}, {0, 5, 10}},
        {"10:", "10:", {-huge, 0, 9.999}, {10, 10.5, huge}},
        {"~:10", "~:10", {10.001, huge}, {-huge, -5, 0, 10}},
        {"10:20", "10:20", {9.99, 20.01, 0}, {10, 15, 20}},
        {"@10:20", "@10:20", {10, 15, 20}, {9.99, 20.01, 0}},
        {"@10", "@0:10", {0, 10}, {-1, 10.5}},
        {"0.5", "0.5", {0.51, -0.1}, {0, 0.25, 0.5}},
        {"-1:1", "-1:1", {-1.5, 1.5}, {-1, 0, 1}},
        {"+2.50:3.", "2.5:3", {2.49, 3.01}, {2.5, 3}},
        {":7", "7", {-1, 8}, {0, 7}},
        {".5:", "0.5:", {0.4}, {0.5, huge}},
        {"~:", "~:", {}, {-huge, 0, huge}},
        {"@~:0", "@~:0", {-huge, 0}, {0.001}},
        {"0", "0", {-0.5, 0.5}, {0}},
        {"5:5", "5:5", {4.9, 5.1}, {5}},
        {"-0.0000001:5", "5", {-0.1, 5.1}, {0, 5}},  // a start written as 0 is left out
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        // why is printed only if a listed range is refused, to show the parser's reason.
        const auto range = ParseThresholdRange(c.text, &why);
        ASSERT_TRUE(range.has_value()) << why;
        EXPECT_EQ(range->Text(), c.written);
        for (const double v : c.alerting) EXPECT_TRUE(range->Alerts(v)) << v;
        for (const double v : c.quiet) EXPECT_FALSE(range->Alerts(v)) << v;
        // What performance data carries reads back as the same range.
        const auto again = ParseThresholdRange(range->Text(), nullptr);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->Text(), range->Text());
    }
}

// Numbers must be plain decimals, so exponents, inf, nan, hex, commas, surrounding blanks and
// repeated signs are refused. A start above its end is refused with or without @, and ~ is allowed
// only before the colon.
TEST(ThresholdRange, RefusesWhatIsNoRange) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "a range is needed: N, N:, ~:N, N:M or @N:M"},
        {"@", "a range is needed: N, N:, ~:N, N:M or @N:M"},
        {"20:10", "the start is above the end"},
        {"@5:-5", "the start is above the end"},
        {"1e3", "the end is not a decimal number"},
        {"1e3:", "the start is not a decimal number"},
        {"inf", "the end is not a decimal number"},
        {"nan", "the end is not a decimal number"},
        {"0x10", "the end is not a decimal number"},
        {"1,5", "the end is not a decimal number"},
        {" 10", "the end is not a decimal number"},
        {"10 ", "the end is not a decimal number"},
        {"1.2.3", "the end is not a decimal number"},
        {"-", "the end is not a decimal number"},
        {".", "the end is not a decimal number"},
        {"10:~", "~ stands only for the start"},
        {"~", "~ stands only for the start"},
        {"~~:1", "the start is not a decimal number"},
        {"1:2:3", "the end is not a decimal number"},
        {"@@1", "the end is not a decimal number"},
        {"--1", "the end is not a decimal number"},
        {"1e400", "the end is not a decimal number"},
    };
    // The reason is compared whole, so any rewording of a message must be made here too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(ParseThresholdRange(c.text, &why).has_value());
        EXPECT_EQ(why, c.why);
    }
}

// PerformanceNumber rounds to the given number of decimals in fixed notation and drops trailing
// zeros and a bare dot. 3 at six decimals is "3", 0.0000004 rounds to "0", -0.0 loses its sign,
// and 1e21 is written with all its digits.
TEST(ThresholdRange, PerformanceNumbersHaveADotAndNoExponent) {
    const struct {
        double value;
        int decimals;
        const char* written;
    } cases[] = {
        {0.000001, 6, "0.000001"},
        {0.0000004, 6, "0"},
        {1e-7, 7, "0.0000001"},
        {1234567.25, 6, "1234567.25"},
        {1e21, 0, "1000000000000000000000"},
        {3, 6, "3"},
        {-0.0, 6, "0"},
        {-2.5, 6, "-2.5"},
        {0.1234565, 3, "0.123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PerformanceNumber(c.value, c.decimals), c.written) << c.value;
    }
    // A number as long as a double holds is written whole, and reads back the same.
    const auto huge = ParseThresholdRange("10:" + std::string(120, '4'), nullptr);
    ASSERT_TRUE(huge.has_value());
    EXPECT_GT(huge->Text().size(), 120U);
    EXPECT_EQ(huge->Text().rfind("10:44", 0), 0U);
    const auto again = ParseThresholdRange(huge->Text(), nullptr);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->Text(), huge->Text());
    // The most negative double written whole is a minus sign and 309 integer digits, 310
    // characters in all.
    EXPECT_EQ(PerformanceNumber(-1.7976931348623157e308).size(), 310U);
}

}  // namespace
