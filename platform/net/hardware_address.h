// The six-byte hardware address of a station on a segment, and its usual written form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform::net {

using HardwareAddress = std::array<std::uint8_t, 6>;

/// The broadcast address, FF:FF:FF:FF:FF:FF.
inline constexpr HardwareAddress kBroadcastHardwareAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/// "00:00:5C:BC:61:4E": six pairs of upper-case hexadecimal digits joined by colons.
std::string FormatHardwareAddress(const HardwareAddress& address);

}  // namespace platform::net
