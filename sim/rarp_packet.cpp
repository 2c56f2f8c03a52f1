/*
 * Builds a device's broadcast RARP request frame from its serial, and reads a datagram as a RARP
 * reply. The builder fills a zeroed 60-byte array, writing each 16-bit field big-endian through
 * PutWord. The parser accepts only a 28-byte packet with protocol type IPv4, lengths 6 and 4 and
 * operation 4.
 */
#include "sim/rarp_packet.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint16_t kRarpRequest = 3;
constexpr std::uint16_t kRarpReply = 4;
constexpr std::uint16_t kIpv4 = 0x0800;

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::array<std::uint8_t, kRarpRequestFrameSize> BuildRarpRequestFrame(std::string_view serial) {
    const HardwareAddress own = HardwareAddressOf(serial);
    std::array<std::uint8_t, kRarpRequestFrameSize> frame{};
    std::uint8_t* f = frame.data();
    std::fill_n(f, 6, 0xFF);                   // destination: everyone
    std::copy(own.begin(), own.end(), f + 6);  // source: the device
    PutWord(f + 12, kRarpEtherType);
    std::uint8_t* p = f + 14;  // the packet; protocol addresses and padding stay zero
    PutWord(p + 0, HardwareTypeOf(serial));
    PutWord(p + 2, kIpv4);
    p[4] = 6;
    p[5] = 4;
    PutWord(p + 6, kRarpRequest);
    std::copy(own.begin(), own.end(), p + 8);
    // The device's own hardware address is also the target, the one it asks an address for.
    std::copy(own.begin(), own.end(), p + 18);
    return frame;
}

std::optional<RarpReply> ParseRarpReply(std::span<const std::uint8_t> d) {
    if (d.size() != kRarpPacketSize) return std::nullopt;
    const auto word = [&d](std::size_t offset) {
        return static_cast<std::uint16_t>((d[offset] << 8) | d[offset + 1]);
    };
    // The hardware type is not checked, so both type 1 and type 6 replies pass.
    if (word(2) != kIpv4 || d[4] != 6 || d[5] != 4 || word(6) != kRarpReply) return std::nullopt;
    RarpReply reply;
    reply.hardwareType = word(0);
    std::copy_n(d.begin() + 18, 6, reply.target.begin());
    // Copied byte for byte, so the address stays in network byte order.
    std::memcpy(&reply.address, d.data() + 24, 4);
    return reply;
}

}  // namespace sim
