// What the print server's codes mean: the model code's optional ports, the parallel
// speed codes and the serial baud-rate codes, both ways. Codes outside a table are read
// by fixed rules (below), never refused: a server may report anything.
#pragma once

#include <cstdint>
#include <string_view>

namespace device {

/// The optional ports of a model; LPT1 is present on every model.
struct PortPresence {
    bool lpt2 = false;
    bool com1 = false;
    bool com2 = false;
    /// Port 1 LPT1 (always), 2 LPT2, 3 COM1, 4 COM2; false for any other number.
    [[nodiscard]] bool Has(int portNumber) const;
    friend bool operator==(const PortPresence&, const PortPresence&) = default;
};

/// "LPT1", "LPT2", "COM1", "COM2" for the port numbers 1 to 4; nullptr for others.
const char* PortName(int portNumber);
/// The number of a port named in any case ("lpt1", "LPT1", "Lpt1"); 0 for any other text.
int PortNumberOf(std::string_view name);

/// The ports of the model whose code is the serial number's second and third characters
/// (ASCII digits compared exactly; any pair not in the model table has none).
PortPresence PortsOfModel(char second, char third);

/// The speed shown for a speed code: 0 "S3", 1 "S1", 2 "S2", 3 "S4", 4 "S5", else "S3".
const char* SpeedText(std::uint8_t code);
/// The speed code remembered for a reported code: the code itself, 0 outside 0..4.
int RememberedSpeedCode(std::uint8_t code);
/// The speed code of a speed text, by its second character: '1' 1, '2' 2, '4' 3, '5' 4,
/// anything else (no second character included) 0.
int SpeedCodeOfText(const char* text);

/// The rate shown for a baud code: 1 "300" ... 8 "38400"; 0 and codes above 8 "9600".
const char* BaudText(std::uint8_t code);
/// The baud code remembered for a reported code: the code itself, 6 outside 1..8.
int RememberedBaudCode(std::uint8_t code);
/// The rate in bits per second of a baud code 1..8; 0 for any other code.
std::uint32_t BaudRateOfCode(int code);
/// The rate of a baud text: the decimal number at its start as atoi reads it (leading
/// white space, an optional sign; no digits give 0), reduced to its low 16 bits. A long
/// run of digits is reduced as it is read, so no overflow can occur.
std::uint16_t BaudRateOfText(const char* text);

}  // namespace device
