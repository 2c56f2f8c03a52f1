// The words of kitectl's options: on and off, parallel speeds and baud rates, each read
// strictly so that nothing doubtful reaches a server (a port's name is read by
// device::PortNumberOf).
#pragma once

#include <cstdint>
#include <string>

namespace kitectl {

/// "on" 1, "off" 0 (any case); -1 for anything else.
int SwitchOf(const std::string& word);

/// The speed code of "S1" to "S5" (any case) as SET codes it; -1 for anything else.
int SpeedCodeOf(const std::string& word);

/// A rate of the baud table (300 ... 38400) written in decimal digits; 0 for anything
/// else.
std::uint16_t BaudRateOf(const std::string& word);

/// Splits "PORT=VALUE"; false without '='.
bool SplitAssignment(const std::string& text, std::string* port, std::string* value);

/// "300, 600, ..., 38400": the rates the table holds, for messages.
std::string BaudRateList();

}  // namespace kitectl
