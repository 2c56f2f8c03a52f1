/*
 * Turns an identity reply into an Identity: its eight serial bytes copied as they came, and the
 * ports looked up from the serial's second and third bytes.
 */
#include "device/identity.h"

#include <algorithm>
#include <cstring>

namespace device {

std::string Identity::SerialText() const {
    const auto end = std::find(serial.begin(), serial.end(), '\0');
    return {serial.begin(), end};
}

std::string Identity::ModelCode() const {
    // Always two characters, zero bytes included.
    return {serial[1], serial[2]};
}

Identity ReadIdentity(const ControlRecord& reply) {
    Identity identity;
    std::memcpy(identity.serial.data(), reply.szSerial, identity.serial.size());
    identity.ports = PortsOfModel(reply.szSerial[1], reply.szSerial[2]);
    return identity;
}

}  // namespace device
