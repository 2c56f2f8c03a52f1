// What a device's serial number decides: which ports it has (the model code, its
// second and third characters), its hardware address (vendor prefix 00 00 5C, or
// 00 00 3A on the Token Ring models, then the low 24 bits of the serial's decimal
// value); the names of the ports, and the tables of parallel speed and baud-rate codes.
// These are the simulator's own, written apart from the device client's (README.md,
// "Wire facts").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/device.h"

namespace sim {

/// True when `text` is exactly eight ASCII digits.
bool IsSerialNumber(std::string_view text);

/// Presence of LPT1, LPT2, COM1, COM2 for the serial's model code; LPT1 is always there.
std::array<bool, kPortCount> PresentPorts(std::string_view serial);

/// True for the serial prefixes of the Token Ring models.
bool IsTokenRingSerial(std::string_view serial);

using HardwareAddress = std::array<std::uint8_t, 6>;
/// The device's hardware address as a RARP reply names it.
HardwareAddress HardwareAddressOf(std::string_view serial);
/// Its RARP hardware type: 1 Ethernet, 6 Token Ring.
std::uint16_t HardwareTypeOf(std::string_view serial);
/// "00:00:5C:BC:61:4E".
std::string FormatHardwareAddress(const HardwareAddress& address);

/// A new device with the serial's ports present and the factory settings.
Device MakeDevice(std::string_view serial);

/// Queue name of a port ("lpt1", "lpt2", "com1", "com2") and back.
std::string_view QueueName(PortId port);
std::optional<PortId> PortFromQueueName(std::string_view name);
/// The port's name as kitebay shows it: "LPT1", "LPT2", "COM1", "COM2".
std::string_view PortName(PortId port);

/// Baud code (1..8) of a rate in bits per second, if the rate is in the table.
std::optional<std::uint8_t> BaudCodeOfRate(std::uint32_t rate);
/// Rate of a baud code 1..8, else 0.
std::uint32_t RateOfBaudCode(std::uint8_t code);
/// Highest parallel speed code.
inline constexpr std::uint8_t kMaxSpeedCode = 4;
/// The speed a parallel speed code stands for, as kitebay shows it: 0 "S3", 1 "S1",
/// 2 "S2", 3 "S4", 4 "S5"; nothing for a code above kMaxSpeedCode.
std::optional<std::string_view> SpeedText(std::uint32_t code);

}  // namespace sim
