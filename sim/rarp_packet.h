// RARP as a device speaks it.
//
// The request an unaddressed device broadcasts to learn its address (RFC 903): an
// Ethernet frame to FF:FF:FF:FF:FF:FF from the device's hardware address, of type
// 0x8035, whose payload is the ARP layout with operation 3 and the device's hardware
// address as sender and target (the protocol addresses zero), in its model's form:
// hardware type 1, or 6 on the Token Ring models. There is no Token Ring here: a Token
// Ring model's request travels in an Ethernet frame too, its source the hardware address
// as the packet names it (00 00 3A ...). The frame is padded to the 60 bytes of the
// shortest Ethernet frame.
//
// The reply that gives an unaddressed device its address, as it arrives on UDP port
// 1111: exactly 28 bytes in the ARP layout (hardware type, protocol type 0x0800,
// lengths 6 and 4, operation 4, sender addresses, target hardware address at 18, the
// address to take at 24). Anything else is not a reply for a device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sim/device_model.h"

namespace sim {

inline constexpr std::size_t kRarpPacketSize = 28;
inline constexpr std::size_t kRarpRequestFrameSize = 60;
inline constexpr std::uint16_t kRarpEtherType = 0x8035;

/// The whole frame of the device's request, in wire order.
std::array<std::uint8_t, kRarpRequestFrameSize> BuildRarpRequestFrame(std::string_view serial);

struct RarpReply {
    std::uint16_t hardwareType = 0;
    HardwareAddress target{};
    std::uint32_t address = 0;  ///< network byte order
};

/// The reply in a datagram, if the datagram is a well-formed RARP reply.
std::optional<RarpReply> ParseRarpReply(std::span<const std::uint8_t> datagram);

}  // namespace sim
