// Dotted IPv4 address texts, strictly four decimal parts, and the checks that decide
// which addresses a device may take. Addresses are in network byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

/// "192.0.2.5" -> address; anything else (short forms, hex, octal, blanks) -> nothing.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
/// "192.0.2.5", or "-" for 0 (no address).
std::string FormatIpv4(std::uint32_t address);

/// An address a device can serve at: not 0.x.x.x, not multicast or reserved (224 and
/// above), so never the limited broadcast. Loopback addresses are allowed: a fleet on
/// one machine lives on 127.x.
bool IsUsableDeviceAddress(std::uint32_t address);
/// A subnet mask of contiguous ones (0.0.0.0 included).
bool IsContiguousMask(std::uint32_t mask);

}  // namespace sim
