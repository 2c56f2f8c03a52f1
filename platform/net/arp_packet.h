// The ARP packet (RFC 826) for IPv4 over six-byte hardware addresses, which RARP
// (RFC 903) shares, and the address probe of RFC 5227 built and judged on it.
//
//  offset  width  field
//   0      2      hardware type (1 Ethernet, 6 IEEE 802)
//   2      2      protocol type 0x0800
//   4      1      hardware address length 6
//   5      1      protocol address length 4
//   6      2      operation: 1 ARP request, 2 ARP reply, 3 RARP request, 4 RARP reply
//   8      6      sender hardware address
//  14      4      sender protocol address
//  18      6      target hardware address
//  24      4      target protocol address
// Multi-byte fields are big-endian; a frame may carry padding after the 28 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/net/hardware_address.h"

namespace platform::net {

inline constexpr std::size_t kArpPacketSize = 28;

enum class ArpOperation : std::uint16_t {
    kArpRequest = 1,
    kArpReply = 2,
    kRarpRequest = 3,
    kRarpReply = 4,
};

struct ArpPacket {
    std::uint16_t hardwareType = 1;
    std::uint16_t operation = 0;
    HardwareAddress senderHardware{};
    std::uint32_t senderAddress = 0;  ///< network byte order
    HardwareAddress targetHardware{};
    std::uint32_t targetAddress = 0;  ///< network byte order
};

/// The packet at the start of `bytes`, if they begin with one for IPv4 over six-byte
/// hardware addresses (whatever its hardware type and operation).
std::optional<ArpPacket> ParseArpPacket(std::span<const std::uint8_t> bytes);

/// The 28 bytes of a packet, in wire order.
std::array<std::uint8_t, kArpPacketSize> SerializeArpPacket(const ArpPacket& packet);

/// The probe of RFC 5227 for `address` (network byte order) from the station `own`: an
/// ARP request with sender protocol address 0.0.0.0 and target hardware address zero.
ArpPacket ArpProbe(const HardwareAddress& own, std::uint32_t address);

/// Whether `packet`, seen while the station `own` probes `address`, shows that another
/// station holds the address or probes for it too (RFC 5227, 2.1.1): a packet from
/// another station whose sender protocol address is the address, or a probe of another
/// station for it.
bool ShowsAddressInUse(const ArpPacket& packet, const HardwareAddress& own, std::uint32_t address);

}  // namespace platform::net
