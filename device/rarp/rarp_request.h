// The RARP request (RFC 903) that an unaddressed print server broadcasts to learn its
// address: an Ethernet frame of type 0x8035 whose payload is the ARP layout with
// operation 3 and the server's hardware address as sender and target. Its form is the
// model's: hardware type 1 (Ethernet) or 6 (Token Ring).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/net/hardware_address.h"

namespace device::rarp {

struct RarpRequest {
    bool tokenRing = false;
    /// The hardware address asked about (the target hardware address).
    platform::net::HardwareAddress hardwareAddress{};
};

/// The request in a frame's payload, if it is a RARP request in either form.
std::optional<RarpRequest> ReadRarpRequest(std::span<const std::uint8_t> payload);

}  // namespace device::rarp
