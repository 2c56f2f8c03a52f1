#include "common/dotted_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    int code;
};

// The whole table, with both octet buffers: the code must not depend on the buffer for
// any text whose octets fit the smaller one.
const Case kCases[] = {
    {"192.168.1.1", 0},
    {"0.0.0.0", 0},
    {"255.255.255.254", 0},
    {"255.255.255.255", 3},
    {"1.2.3.256", 3},
    {"256.1.1.1", 1},
    {"1.2.300.4", 1},
    {"1.2.3", 4},
    {"1.2.3.4.5", 4},
    {"1.2.3.4.", 4},
    {"1.2.3.4.300", 4},
    {"1.2.300.4.5", 1},
    {"1..2.3", 0},
    {".1.2.3", 0},
    {"1.2.3.", 0},
    {"...", 0},
    {"a.b.c.d", 2},
    {"1.2.3.-4", 2},
    {"1.2.3.4x", 2},
    {"0x1F.0XA.0x0.0xFE", 0},
    {"0xFF.0.0.0xFF", 3},
    {"0x100.0.0.1", 1},
    {"0x1G.1.1.1", 1},
    {"0xg.1.1.1", 1},
    {"10x5.1.1.1", 0},
    {"1.2.3.0x", 0},
    {"010.1.1.1", 0},
    {"", 4},
    {" 192.168.1.1", 2},
    {"192.168. 1.1", 2},
    {"192.168.1.1 ", 2},
    // The prefix is found at any position, and the text before it is hexadecimal too.
    {"1.2.3.10xFF", 3},  // the last octet reads hexadecimal 1FF
    {"1.2.3.1x", 2},     // an x without the 0 before it
    {"1.0x2.3.4", 0},
    {"0xfe.0Xab.0xCD.0x0", 0},
    {"1.2.3.0xFE", 0},
    {"0x.1.2.3", 1},          // a dot right after the prefix is not a hexadecimal digit
    {"0x 1.1.1.1", 1},        // nor is a blank
    {"0x-1.1.1.1", 1},        // nor a sign
    {"0x`.1.1.1", 1},         // the range 'G'..'`'
    {"0x\x7f.1.1.1", 1},      // the range 'g'..0x7F
    {"0x\xc3\xa9.1.1.1", 1},  // bytes above 0x7F in a hexadecimal octet
    {"1\xc3\xa9.1.1.1", 2},   // and in a decimal octet
    {"1.2.3.4\xff", 2},
    // Scanning stops at the first code 1 or 2: later dots are never counted.
    {"256", 4},  // no dot ends the octet, so its range is never tested
    {"1.2.3.a.b", 2},
    {"300.a", 1},
    // Values spelled by long runs of digits.
    {"00000000000255.1.1.1", 0},
    {"99999999999999.1.1.1", 1},
    {"1.2.3.000000000254", 0},
    {"1.2.3.000000000255", 3},
};

template <std::size_t N>
void ExpectTable() {
    for (const Case& c : kCases) {
        EXPECT_EQ(dotted_address::Check<N>(c.text), c.code)
            << "text \"" << c.text << "\" with a buffer of " << N;
    }
}

TEST(DottedAddress, TableWithKitecastBuffer) {
    ExpectTable<16>();
}

TEST(DottedAddress, TableWithWindowedProgramsBuffer) {
    ExpectTable<20>();
}

TEST(DottedAddress, ProgramBuildUsesItsBuffer) {
    // This test binary carries the windowed programs' build: an octet of 19 characters
    // fits its buffer, one of 20 does not.
    const std::string nineteen = "0000000000000000001";
    EXPECT_EQ(CheckDottedAddress((nineteen + ".1.1.1").c_str()), 0);
    EXPECT_EQ(CheckDottedAddress((nineteen + "0.1.1.1").c_str()), 1);
}

TEST(DottedAddress, OctetLongerThanBufferIsOutOfRangeNotOverflow) {
    // Octets of 15 and 16 characters (kitecast), 19 and 20 characters (the others),
    // and one far longer than either; under AddressSanitizer a write past the buffer
    // would abort. A dot-ended octet gives 1, the last octet 3, a bad character
    // inside still its own code, and the dot count still comes first.
    const std::string fifteen(15, '0');
    const std::string sixteen(16, '0');
    EXPECT_EQ(dotted_address::Check<16>((fifteen + ".1.1.1").c_str()), 0);
    EXPECT_EQ(dotted_address::Check<16>((sixteen + ".1.1.1").c_str()), 1);
    EXPECT_EQ(dotted_address::Check<16>(("1.1.1." + sixteen).c_str()), 3);
    EXPECT_EQ(dotted_address::Check<16>(("1.1." + sixteen).c_str()), 4);
    EXPECT_EQ(dotted_address::Check<16>((sixteen + "a.1.1.1").c_str()), 2);
    EXPECT_EQ(dotted_address::Check<20>((std::string(19, '0') + ".1.1.1").c_str()), 0);
    EXPECT_EQ(dotted_address::Check<20>((std::string(20, '0') + ".1.1.1").c_str()), 1);
    const std::string huge(100000, 'f');
    EXPECT_EQ(dotted_address::Check<16>(("0x" + huge + ".1.1.1").c_str()), 1);
    EXPECT_EQ(dotted_address::Check<20>(("1.1.1.0x" + huge).c_str()), 3);
}

TEST(DottedAddress, LeavesTheTextUnchanged) {
    char text[] = "0x1F.10x5.1.2";
    const std::string before = text;
    EXPECT_EQ(CheckDottedAddress(text), 0);
    EXPECT_EQ(before, text);
}

}  // namespace
