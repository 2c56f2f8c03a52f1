/*
 * Reads a settings reply into DeviceSettings field by field. It keeps the raw speed and baud codes
 * alongside their display texts and the codes SHOW remembers.
 */
#include "device/settings.h"

#include "device/code_tables.h"
#include "device/port_number.h"

namespace device {

DeviceSettings ReadSettings(const ControlRecord& reply) {
    DeviceSettings settings;
    settings.address = reply.dwIpAddress;
    settings.gateway = reply.dwGateway;
    settings.subnetMask = reply.dwSubnetMask;
    for (const int port : kPortNumbers) {
        const std::uint8_t flags = PortSlot(reply.abPortFlags, port);
        PortOptions& options = PortSlot(settings.ports, port);
        // The Report bit is inverted: flags of 0 read as Report on and PostScript off.
        options.report = (flags & PORT_FLAG_NO_REPORT) == 0 ? 1 : 0;
        options.postScript = (flags & PORT_FLAG_POSTSCRIPT) != 0 ? 1 : 0;
    }
    // The raw code, its text and its remembered form are each kept, so SHOW can display one form
    // and SET compare another.
    settings.reportedSpeedCode = reply.bSpeedCode;
    settings.speedText = SpeedText(reply.bSpeedCode);
    settings.speedCode = RememberedSpeedCode(reply.bSpeedCode);
    for (int serial = 0; serial < 2; ++serial) {
        settings.reportedBaudCode[serial] = reply.abBaudCode[serial];
        settings.baudText[serial] = BaudText(reply.abBaudCode[serial]);
        settings.baudCode[serial] = RememberedBaudCode(reply.abBaudCode[serial]);
    }
    return settings;
}

}  // namespace device
