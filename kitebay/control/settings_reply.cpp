/*
 * Turns replies in the control record into what the configuration dialog shows: a title string
 * from an identity reply and a DecodedSettings from a settings reply. Both read only their
 * arguments, and the speed and baud lookups go through the device tables.
 */
#include "settings_reply.h"

#include <cstdio>
#include <cstring>

#include "device_tables.h"

std::string ConfigurationTitle(const char* serverName, std::size_t nameBufferSize,
                               const ControlRecord& identity) {
    // One byte longer than the serial field and zeroed, so the copy stays terminated even when
    // every serial byte is non-zero.
    char serial[sizeof identity.szSerial + 1] = {};
    std::memcpy(serial, identity.szSerial, sizeof identity.szSerial);
    char padded[sizeof serial];
    std::snprintf(padded, sizeof padded, "%8s", serial);
    // strnlen keeps the read inside the name buffer even when it holds no terminator.
    const std::size_t nameLength = serverName != nullptr ? strnlen(serverName, nameBufferSize) : 0;
    return "Corvane " + std::string(serverName != nullptr ? serverName : "", nameLength) +
           " [Serial#: " + padded + "] Configuration";
}

DecodedSettings DecodeSettings(const ControlRecord& reply) {
    DecodedSettings settings;
    settings.address = reply.dwIpAddress;
    settings.gateway = reply.dwGateway;
    settings.subnetMask = reply.dwSubnetMask;
    for (int port = 0; port < 4; ++port) {
        const std::uint8_t flags = reply.abPortFlags[port];
        settings.ports[port].report = (flags & PORT_FLAG_NO_REPORT) == 0 ? 1 : 0;
        settings.ports[port].postScript = (flags & PORT_FLAG_POSTSCRIPT) != 0 ? 1 : 0;
    }
    settings.speedText = SpeedText(reply.bSpeedCode);
    settings.speedCode = RememberedSpeedCode(reply.bSpeedCode);
    for (int serial = 0; serial < 2; ++serial) {
        settings.baudText[serial] = BaudText(reply.abBaudCode[serial]);
        settings.baudCode[serial] = RememberedBaudCode(reply.abBaudCode[serial]);
    }
    return settings;
}
