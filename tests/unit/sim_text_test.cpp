// The simulator's text module: whole-text numbers, words, parts and lines, and the
// percent encoding that the admin protocol and the state file share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/text.h"

namespace {

using Views = std::vector<std::string_view>;

// A number is read only if the whole text is unsigned decimal digits within 32 bits: leading zeros
// are fine, while signs, spaces, trailing letters, hex and 4294967296 fail and leave the result
// unread.
TEST(SimText, NumbersAreTheWholeText) {
    struct Case {
        const char* text;
        bool read;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"42", true, 42}, {"007", true, 7},         {"4294967295", true, 4294967295U},
        {"", false, 0},   {"4294967296", false, 0}, {"-1", false, 0},
        {"+1", false, 0}, {" 1", false, 0},         {"1 ", false, 0},
        {"1x", false, 0}, {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t value = 0;
        EXPECT_EQ(sim::ParseNumber(c.text, value), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // The double overload keeps the whole-text rule: a unit suffix fails.
    double seconds = 0;
    EXPECT_TRUE(sim::ParseNumber("2.5", seconds));
    EXPECT_EQ(seconds, 2.5);
    EXPECT_FALSE(sim::ParseNumber("2.5s", seconds));
    EXPECT_TRUE(sim::IsDigits("0123"));
    // An empty text is not digits.
    EXPECT_FALSE(sim::IsDigits(""));
    EXPECT_FALSE(sim::IsDigits("12a"));
}

TEST(SimText, WordsAndParts) {
    EXPECT_EQ(sim::SplitWords(" \tlpt1  root\t12 ", " \t"), (Views{"lpt1", "root", "12"}));
    // Only the given separators split, so a tab stays inside the word when only space is listed.
    EXPECT_EQ(sim::SplitWords("a\tb", " "), (Views{"a\tb"}));
    EXPECT_EQ(sim::SplitWords("   ", " "), Views{});
    // SplitAt keeps empty parts, and an empty text is one empty part; SplitLines drops a final
    // newline, so an empty text has no lines.
    EXPECT_EQ(sim::SplitAt("lpt1,,com2", ','), (Views{"lpt1", "", "com2"}));
    EXPECT_EQ(sim::SplitAt(":a:", ':'), (Views{"", "a", ""}));
    EXPECT_EQ(sim::SplitAt("", ','), Views{""});
    EXPECT_EQ(sim::SplitLines("a\n\nb\n"), (Views{"a", "", "b"}));
    EXPECT_EQ(sim::SplitLines("a\nb"), (Views{"a", "b"}));
    EXPECT_EQ(sim::SplitLines("\n"), Views{""});
    EXPECT_EQ(sim::SplitLines(""), Views{});
    // NUL and DEL count as control characters, while bytes of a UTF-8 letter do not.
    EXPECT_TRUE(sim::HasControlCharacter(std::string_view("a\0b", 3)));
    EXPECT_TRUE(sim::HasControlCharacter("a\x7f"));
    EXPECT_FALSE(sim::HasControlCharacter("caf\xc3\xa9"));
    // Each control character becomes '?' and the result is cut to 5 characters: "a?b?c".
    EXPECT_EQ(sim::CleanText("a\nb\x7f"
                             "cdef",
                             5),
              "a?b?c");
}

TEST(SimText, PercentEncodingKeepsEveryByteInOneWord) {
    EXPECT_EQ(sim::PercentEncode("big report=100%.ps"), "big%20report%3D100%25.ps");
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string encoded = sim::PercentEncode(all);
    // The encoded form contains no space, tab, line break or '=', so any byte fits in one word of
    // a "key=value" line, and decoding gives back all 256 bytes.
    EXPECT_EQ(encoded.find_first_of(" \t\r\n="), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(sim::PercentDecode(encoded, decoded));
    EXPECT_EQ(decoded, all);
    // Hex digits are read in either case.
    ASSERT_TRUE(sim::PercentDecode("%7e%7E", decoded));
    EXPECT_EQ(decoded, "~~");
    // An escape needs exactly two hex digits; a sign or a space in their place fails.
    for (const char* bad : {"%", "%4", "a%4", "%G1", "%-1", "%+1", "% 1"}) {
        EXPECT_FALSE(sim::PercentDecode(bad, decoded)) << bad;
    }
}

}  // namespace
