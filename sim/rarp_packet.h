// The RARP reply that gives an unaddressed device its address, as it arrives on UDP
// port 1111: exactly 28 bytes in the ARP layout (hardware type, protocol type 0x0800,
// lengths 6 and 4, operation 4, sender addresses, target hardware address at 18, the
// address to take at 24). Anything else is not a reply for a device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "device_model.h"

namespace sim {

inline constexpr std::size_t kRarpPacketSize = 28;

struct RarpReply {
    std::uint16_t hardwareType = 0;
    HardwareAddress target{};
    std::uint32_t address = 0;  ///< network byte order
};

/// The reply in a datagram, if the datagram is a well-formed RARP reply.
std::optional<RarpReply> ParseRarpReply(std::span<const std::uint8_t> datagram);

}  // namespace sim
