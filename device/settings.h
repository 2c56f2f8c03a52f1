// What a settings reply tells, read into plain values: the three addresses, each port's
// options, the parallel speed and the serial baud rates. A pure function of the record's
// bytes, so that any reply, however malformed, gives a defined result.
#pragma once

#include <cstdint>

#include "device/control_record.h"
#include "device/port_number.h"

namespace device {

struct PortOptions {
    int report = 0;      ///< 1 when the Report option is on (the no-report bit clear)
    int postScript = 0;  ///< 1 when the PostScript bit is set
};

struct DeviceSettings {
    std::uint32_t address = 0;  ///< network order; 0 means "not reported"
    std::uint32_t gateway = 0;
    std::uint32_t subnetMask = 0;
    PortOptions ports[kPortCount];              ///< LPT1, LPT2, COM1, COM2
    std::uint8_t reportedSpeedCode = 0;         ///< as the reply gave it
    const char* speedText = "";                 ///< the one speed of the parallel ports, "S1".."S5"
    int speedCode = 0;                          ///< as remembered: 0..4
    std::uint8_t reportedBaudCode[2] = {0, 0};  ///< COM1, COM2, as the reply gave them
    const char* baudText[2] = {"", ""};         ///< COM1, COM2
    int baudCode[2] = {0, 0};                   ///< as remembered: 1..8
};

DeviceSettings ReadSettings(const ControlRecord& reply);

}  // namespace device
