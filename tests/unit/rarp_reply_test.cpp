/*
 * Checks the fixed-size RARP reply that BuildRarpReply writes. The Ethernet form is compared byte
 * for byte. The Token Ring form may differ from it only at offset 1 (hardware type) and offset 20.
 * The serial lands at offsets 21 to 23 as the low 24 bits of its decimal value, and the assigned
 * address at 24 to 27 in network order.
 */
#include "device/rarp/rarp_reply.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace device::rarp;

using Bytes = std::array<std::uint8_t, kRarpReplySize>;

// inet_addr already returns network byte order, which is what BuildRarpReply takes; only valid
// dotted strings are passed here.
Bytes Build(const char* serial, bool tokenRing, const char* address) {
    return BuildRarpReply(serial, tokenRing, ::inet_addr(address)).bytes;
}

TEST(RarpReply, EthernetFormByteForByte) {
    const Bytes expected = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x04, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x5C, 0xBC, 0x61, 0x4E, 0xC0, 0x00, 0x02, 0x2D};
    EXPECT_EQ(Build("12345678", false, "192.0.2.45"), expected);
}

TEST(RarpReply, TokenRingFormChangesOnlyTypeAndVendorByte) {
    const Bytes tokenRing = Build("03612345", true, "192.0.2.45");
    const Bytes ethernet = Build("03612345", false, "192.0.2.45");
    EXPECT_EQ(tokenRing[0], 0x00);
    EXPECT_EQ(tokenRing[1], 0x06);
    const Bytes hardware = {tokenRing[18], tokenRing[19], tokenRing[20],
                            tokenRing[21], tokenRing[22], tokenRing[23]};
    EXPECT_EQ((std::array<std::uint8_t, 6>{hardware[0], hardware[1], hardware[2], hardware[3],
                                           hardware[4], hardware[5]}),
              (std::array<std::uint8_t, 6>{0x00, 0x00, 0x3A, 0x37, 0x1E, 0xB9}));
    for (std::size_t i = 0; i < kRarpReplySize; ++i) {
        // Offsets 1 and 20 are the two bytes asserted above to change with the form; every other
        // byte must match the Ethernet build of the same serial and address.
        if (i == 1 || i == 20) continue;
        EXPECT_EQ(tokenRing[i], ethernet[i]) << "offset " << i;
    }
}

TEST(RarpReply, SerialBytesAreTheLow24BitsOfTheDecimalValue) {
    struct Case {
        const char* serial;
        std::array<std::uint8_t, 3> bytes;
    };
    const Case cases[] = {
        {"20000000", {0x31, 0x2D, 0x00}},  // 0x1312D00: the leading 1 is dropped
        {"99999999", {0xF5, 0xE0, 0xFF}}, {"00000000", {0x00, 0x00, 0x00}},
        {"16777216", {0x00, 0x00, 0x00}},  // 2^24 aliases 0
        {"00000010", {0x00, 0x00, 0x0A}},  // leading zeros stay decimal
        {"12345678", {0xBC, 0x61, 0x4E}},
    };
    for (const Case& c : cases) {
        const Bytes packet = Build(c.serial, false, "192.0.2.45");
        EXPECT_EQ((std::array<std::uint8_t, 3>{packet[21], packet[22], packet[23]}), c.bytes)
            << c.serial;
        // Offsets 8 to 19 stay zero for every serial, so the serial never spills outside its three
        // bytes.
        for (std::size_t i = 8; i < 20; ++i) EXPECT_EQ(packet[i], 0) << c.serial << " @" << i;
    }
}

TEST(RarpReply, AddressIsWrittenInNetworkOrder) {
    const Bytes packet = Build("12345678", false, "10.20.30.40");
    EXPECT_EQ((std::array<std::uint8_t, 4>{packet[24], packet[25], packet[26], packet[27]}),
              (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
}

}  // namespace
