// What SHOW reads out of the control record: the dialog's title from an identity reply,
// and the settings from a settings reply. Pure functions of the record's bytes, so that
// any reply, however malformed, gives a defined result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "control_record.h"

/// "Corvane %s [Serial#: %8s] Configuration": the server name (read within its buffer of
/// `nameBufferSize` bytes, whole) and the serial, the record's eight serial bytes taken
/// as text up to the first zero byte, right-aligned in eight columns.
std::string ConfigurationTitle(const char* serverName, std::size_t nameBufferSize,
                               const ControlRecord& identity);

struct PortOptions {
    int report = 0;      ///< 1 when the Report option is on (the no-report bit clear)
    int postScript = 0;  ///< 1 when the PostScript bit is set
};

/// A settings reply as the dialog shows it.
struct DecodedSettings {
    std::uint32_t address = 0;  ///< network order; 0 means "not reported"
    std::uint32_t gateway = 0;
    std::uint32_t subnetMask = 0;
    PortOptions ports[4];                ///< LPT1, LPT2, COM1, COM2
    const char* speedText = "";          ///< the one speed of the parallel ports
    int speedCode = 0;                   ///< as remembered: 0..4
    const char* baudText[2] = {"", ""};  ///< COM1, COM2
    int baudCode[2] = {0, 0};            ///< as remembered: 1..8
};

DecodedSettings DecodeSettings(const ControlRecord& reply);
