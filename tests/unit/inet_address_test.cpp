/*
 * Checks InetAddr and InetNtoa against the text forms that inet_addr reads. Each case either
 * parses to an address whose dotted text must match, or must give INADDR_NONE_VALUE. A second test
 * compares InetNtoa with inet_ntop for every octet value in every byte position.
 */
#include "platform/net/inet_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::net::INADDR_NONE_VALUE;
using platform::net::InetAddr;
using platform::net::InetNtoa;

TEST(InetAddress, ReadsEveryFormInetAddrReads) {
    struct Case {
        const char* text;
        const char* dotted;  // nullptr: refused
    };
    const Case cases[] = {
        {"192.0.2.45", "192.0.2.45"},
        {"0xC0.0.2.45", "192.0.2.45"},
        {"0XC0.0x0.0x2.0x2d", "192.0.2.45"},
        {"010.0.2.45", "8.0.2.45"},
        {"0.0.0.0", "0.0.0.0"},
        {"1.2.3.0x", "1.2.3.0"},
        {"192.0.557", "192.0.2.45"},  // three parts: the last fills two bytes
        {"192.557", "192.0.2.45"},
        {"3221226029", "192.0.2.45"},
        {"255.255.255.255", nullptr},  // the failure value itself
        {"", nullptr},
        {"...", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.256", nullptr},
        {"09.1.1.1", nullptr},     // 9 is no octal digit
        {"192.0.2.45 ", nullptr},  // nothing may follow the address
        {"192.0.2.45x", nullptr},
        {"a.b.c.d", nullptr},
        {"4294967296", nullptr},
        {"99999999999999999999999", nullptr},
    };
    for (const Case& c : cases) {
        const std::uint32_t address = InetAddr(c.text);
        if (c.dotted == nullptr) {
            EXPECT_EQ(address, INADDR_NONE_VALUE) << c.text;
        } else {
            EXPECT_STREQ(InetNtoa(address).c_str(), c.dotted) << c.text;
        }
    }
}

TEST(InetAddress, DottedTextIsInetNtopsForEveryOctetValue) {
    for (std::uint32_t octet = 0; octet < 256; ++octet) {
        // host goes into s_addr unchanged, so InetNtoa must read its argument in the byte order
        // inet_ntop reads s_addr. The six patterns put the octet in each byte alone, in all four
        // bytes, and as the low byte below all-ones bytes.
        for (const std::uint32_t host : {octet, octet << 8, octet << 16, octet << 24,
                                         octet * 0x01010101U, 0xFFFFFFFFU - octet}) {
            in_addr address{};
            address.s_addr = host;
            char expected[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &address, expected, sizeof expected);
            EXPECT_STREQ(InetNtoa(host).c_str(), expected) << host;
        }
    }
}

}  // namespace
