/*
 * Parses and builds the 28-byte ARP packet for IPv4 over six-byte hardware addresses, and builds
 * and judges the RFC 5227 probe on it. Parsing checks only the length, protocol type and address
 * lengths, leaving hardware type and operation to the caller, while serializing always writes
 * 0x0800, 6 and 4. Protocol addresses are copied byte for byte, so they stay in network byte
 * order; two-byte fields go through Word and PutWord, which convert between big-endian wire order
 * and host values.
 */
#include "platform/net/arp_packet.h"

#include <algorithm>
#include <cstring>

namespace platform::net {
namespace {

constexpr std::uint16_t kProtocolTypeIpv4 = 0x0800;
constexpr std::uint8_t kHardwareAddressLength = 6;
constexpr std::uint8_t kProtocolAddressLength = 4;

// Big-endian read: the bytes 0x08 0x00 give 0x0800. The caller keeps offset + 1 inside the span;
// ParseArpPacket checks the size first.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::optional<ArpPacket> ParseArpPacket(std::span<const std::uint8_t> bytes) {
    // Longer input is accepted, so a frame with padding after the 28 bytes still parses.
    if (bytes.size() < kArpPacketSize) return std::nullopt;
    if (Word(bytes, 2) != kProtocolTypeIpv4 || bytes[4] != kHardwareAddressLength ||
        bytes[5] != kProtocolAddressLength) {
        return std::nullopt;
    }
    ArpPacket packet;
    packet.hardwareType = Word(bytes, 0);
    packet.operation = Word(bytes, 6);
    std::copy_n(bytes.begin() + 8, 6, packet.senderHardware.begin());
    std::memcpy(&packet.senderAddress, bytes.data() + 14, 4);
    std::copy_n(bytes.begin() + 18, 6, packet.targetHardware.begin());
    std::memcpy(&packet.targetAddress, bytes.data() + 24, 4);
    return packet;
}

std::array<std::uint8_t, kArpPacketSize> SerializeArpPacket(const ArpPacket& packet) {
    std::array<std::uint8_t, kArpPacketSize> bytes{};
    PutWord(bytes.data(), packet.hardwareType);
    PutWord(bytes.data() + 2, kProtocolTypeIpv4);
    bytes[4] = kHardwareAddressLength;
    bytes[5] = kProtocolAddressLength;
    PutWord(bytes.data() + 6, packet.operation);
    std::copy(packet.senderHardware.begin(), packet.senderHardware.end(), bytes.begin() + 8);
    std::memcpy(bytes.data() + 14, &packet.senderAddress, 4);
    std::copy(packet.targetHardware.begin(), packet.targetHardware.end(), bytes.begin() + 18);
    std::memcpy(bytes.data() + 24, &packet.targetAddress, 4);
    return bytes;
}

// The fields left at their defaults make it a probe: sender protocol address 0 and target hardware
// address zero.
ArpPacket ArpProbe(const HardwareAddress& own, std::uint32_t address) {
    ArpPacket probe;
    probe.operation = static_cast<std::uint16_t>(ArpOperation::kArpRequest);
    probe.senderHardware = own;
    probe.targetAddress = address;
    return probe;
}

bool ShowsAddressInUse(const ArpPacket& packet, const HardwareAddress& own, std::uint32_t address) {
    // A packet carrying the prober's own hardware address never counts, so its own probe, if read
    // back, does not mark the address in use.
    if (packet.senderHardware == own) return false;
    const auto operation = static_cast<ArpOperation>(packet.operation);
    // RARP and unknown operations are ignored.
    if (operation != ArpOperation::kArpRequest && operation != ArpOperation::kArpReply) {
        return false;
    }
    if (packet.senderAddress == address) return true;
    return operation == ArpOperation::kArpRequest && packet.senderAddress == 0 &&
           packet.targetAddress == address;
}

}  // namespace platform::net
