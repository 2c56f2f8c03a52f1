// The client's side of an unaddressed print server's request: the request read from a
// frame's payload, and the serial numbers a hardware address may stand for.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/rarp/rarp_request.h"
#include "device/rarp/serial_hardware_address.h"
#include "platform/net/arp_packet.h"

namespace {

using namespace device::rarp;

using platform::net::ArpPacket;
using platform::net::HardwareAddress;
using platform::net::SerializeArpPacket;

TEST(SerialsOfHardwareAddress, EverySerialGivingTheAddressSmallestFirst) {
    const struct {
        HardwareAddress address;
        std::vector<std::string> serials;
    } cases[] = {
        // 12345678 is BC614E; adding 2^24 = 16777216 five times stays below 10^8.
        {{0x00, 0x00, 0x5C, 0xBC, 0x61, 0x4E},
         {"12345678", "29122894", "45900110", "62677326", "79454542", "96231758"}},
        // 00000000 and every multiple of 2^24 up to 99,999,999: none begins with a Token
        // Ring prefix, so all six have the Ethernet prefix.
        {{0x00, 0x00, 0x5C, 0x00, 0x00, 0x00},
         {"00000000", "16777216", "33554432", "50331648", "67108864", "83886080"}},
        // F5E0FF: 99999999 is the largest; 16,113,919 + 5 * 2^24 = 99,999,999.
        {{0x00, 0x00, 0x5C, 0xF5, 0xE0, 0xFF},
         {"16113919", "32891135", "49668351", "66445567", "83222783", "99999999"}},
        // 03612345 (371EB9) is a Token Ring model; the other serials of those bits
        // (20389561, 37166777, ...) are not, so only it has the Token Ring prefix.
        {{0x00, 0x00, 0x3A, 0x37, 0x1E, 0xB9}, {"03612345"}},
        {{0x00, 0x00, 0x5C, 0x37, 0x1E, 0xB9},
         {"20389561", "37166777", "53943993", "70721209", "87498425"}},
        // No vendor prefix: no serial.
        {{0x02, 0x00, 0x5C, 0x37, 0x1E, 0xB9}, {}},
        {{0x00, 0x00, 0x5D, 0x37, 0x1E, 0xB9}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialsOf(c.address), c.serials);
        for (const std::string& serial : c.serials) {
            EXPECT_EQ(HardwareAddressOf(serial.c_str()), c.address) << serial;
        }
    }
}

TEST(RarpRequest, ReadsTheRequestOfEitherFormAndNothingElse) {
    const HardwareAddress box{0x00, 0x00, 0x5C, 0x31, 0x04, 0x39};
    ArpPacket request;
    request.operation = 3;
    request.senderHardware = box;
    request.targetHardware = box;
    for (const std::uint16_t type : {1, 6}) {
        request.hardwareType = type;
        const auto bytes = SerializeArpPacket(request);
        const auto read = ReadRarpRequest(bytes);
        ASSERT_TRUE(read) << type;
        EXPECT_EQ(read->tokenRing, type == 6);
        EXPECT_EQ(read->hardwareAddress, box);
        // Padding after the packet, as a short frame carries it, changes nothing.
        std::array<std::uint8_t, 46> padded{};
        std::copy(bytes.begin(), bytes.end(), padded.begin());
        EXPECT_TRUE(ReadRarpRequest(padded));
    }
    const auto with = [&](auto change) {
        ArpPacket other = request;
        other.hardwareType = 1;
        change(other);
        const auto bytes = SerializeArpPacket(other);
        return ReadRarpRequest(bytes).has_value();
    };
    EXPECT_FALSE(with([](ArpPacket& p) { p.operation = 4; }));  // a reply
    EXPECT_FALSE(with([](ArpPacket& p) { p.operation = 1; }));  // ARP
    EXPECT_FALSE(with([](ArpPacket& p) { p.hardwareType = 2; }));
    auto bytes = SerializeArpPacket(request);
    EXPECT_FALSE(ReadRarpRequest(std::span(bytes).first(27)));
    bytes[2] = 0x86;  // not IPv4
    EXPECT_FALSE(ReadRarpRequest(bytes));
    bytes = SerializeArpPacket(request);
    bytes[4] = 8;  // not six-byte hardware addresses
    EXPECT_FALSE(ReadRarpRequest(bytes));
}

TEST(ArpProbe, IsRfc5227sAndTellsWhoHoldsTheAddress) {
    const HardwareAddress own{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    const HardwareAddress other{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
    const std::uint32_t address = ::htonl(0xC000020A);  // 192.0.2.10
    const auto probe = SerializeArpPacket(platform::net::ArpProbe(own, address));
    const std::array<std::uint8_t, 28> expected = {
        0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x02, 0x0A};
    EXPECT_EQ(probe, expected);

    const auto packet = [](std::uint16_t operation, const HardwareAddress& sender,
                           std::uint32_t senderAddress, std::uint32_t target) {
        ArpPacket p;
        p.operation = operation;
        p.senderHardware = sender;
        p.senderAddress = senderAddress;
        p.targetAddress = target;
        return p;
    };
    const std::uint32_t elsewhere = ::htonl(0xC000020B);
    using platform::net::ShowsAddressInUse;
    // The holder's answer, its own announcement, another station's probe for it.
    EXPECT_TRUE(ShowsAddressInUse(packet(2, other, address, 0), own, address));
    EXPECT_TRUE(ShowsAddressInUse(packet(1, other, address, address), own, address));
    EXPECT_TRUE(ShowsAddressInUse(packet(1, other, 0, address), own, address));
    // Our own probe seen again, traffic about other addresses, RARP.
    EXPECT_FALSE(ShowsAddressInUse(packet(1, own, 0, address), own, address));
    EXPECT_FALSE(ShowsAddressInUse(packet(2, other, elsewhere, address), own, address));
    EXPECT_FALSE(ShowsAddressInUse(packet(1, other, elsewhere, address), own, address));
    EXPECT_FALSE(ShowsAddressInUse(packet(4, other, address, 0), own, address));
}

}  // namespace
