// The RARP reply that gives a print server its address (RFC 903 in the ARP layout of
// RFC 826), sent as the whole payload of one UDP datagram.
//
//  offset  width  field
//   0      2      hardware type: 1 Ethernet form, 6 Token Ring (IEEE 802) form
//   2      2      protocol type 0x0800
//   4      1      hardware address length 6
//   5      1      protocol address length 4
//   6      2      operation 4 (RARP reply)
//   8      6      sender hardware address, zero
//  14      4      sender protocol address, zero
//  18      6      target hardware address: 00 00, vendor byte (0x5C Ethernet, 0x3A Token
//                 Ring: 0x5C bit-reversed), then bits 23-0 of the serial value
//  24      4      target protocol address: the address to assign, first octet first
// Multi-byte fields are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace device::rarp {

inline constexpr std::size_t kRarpReplySize = 28;

/// The 28 bytes of one reply, in wire order.
struct RarpReplyPacket {
    std::array<std::uint8_t, kRarpReplySize> bytes{};
};

inline constexpr std::uint16_t kHardwareTypeEthernet = 1;
inline constexpr std::uint16_t kHardwareTypeTokenRing = 6;
inline constexpr std::uint8_t kVendorByteEthernet = 0x5C;
inline constexpr std::uint8_t kVendorByteTokenRing = 0x3A;

/// The decimal value of an 8-digit serial number text (leading zeros stay decimal).
std::uint32_t SerialValue(const char* serialNumber);

/// The reply for the serial number (eight digits, checked by the caller), in the Token
/// Ring form or the Ethernet form, giving `assignedAddress` (as inet_addr returned it:
/// network byte order in memory). Only the low 24 bits of the serial value are sent.
RarpReplyPacket BuildRarpReply(const char* serialNumber, bool tokenRing,
                               std::uint32_t assignedAddress);

}  // namespace device::rarp
