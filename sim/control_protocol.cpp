#include "sim/control_protocol.h"

#include <algorithm>
#include <cstring>

#include "sim/device_model.h"
#include "sim/ipv4_text.h"

namespace sim {
namespace {

void PutAddress(RecordBytes& r, std::size_t offset, std::uint32_t address) {
    std::memcpy(r.data() + offset, &address, 4);
}

std::uint8_t FlagByte(const Port& port) {
    std::uint8_t flags = 0;
    if (!port.report) flags |= kPortFlagNoReport;
    if (port.postscript) flags |= kPortFlagPostScript;
    return flags;
}

// A Report or PostScript command: `option` of the port that `number` names, on for the
// value `on` and off for `off`; any other value, or a port the model lacks, is refused.
ControlOutcome SetPortOption(Device& device, std::uint32_t number, std::uint32_t value,
                             std::uint32_t on, std::uint32_t off, bool Port::*option) {
    ControlOutcome outcome;
    const auto id = PortFromNumber(number);
    if (!id || !device.port(*id).present || (value != on && value != off)) {
        outcome.status = kStatusBadParameter;
        return outcome;
    }
    Port& port = device.port(*id);
    outcome.changed = port.*option != (value == on);
    port.*option = value == on;
    return outcome;
}

}  // namespace

std::uint32_t RequestNumber(const RecordBytes& r, std::size_t offset) {
    return (static_cast<std::uint32_t>(r[offset]) << 24) |
           (static_cast<std::uint32_t>(r[offset + 1]) << 16) |
           (static_cast<std::uint32_t>(r[offset + 2]) << 8) | r[offset + 3];
}

std::uint32_t RequestAddress(const RecordBytes& r, std::size_t offset) {
    std::uint32_t address = 0;
    std::memcpy(&address, r.data() + offset, 4);
    return address;
}

ControlOutcome ApplyControlRecord(Device& device, const RecordBytes& request,
                                  const std::function<bool(std::uint32_t)>& addressTaken) {
    ControlOutcome outcome;
    const std::uint32_t param1 = RequestNumber(request, 12);
    const std::uint32_t param2 = RequestNumber(request, 16);
    auto refuse = [&outcome](std::uint8_t status) {
        outcome.status = status;
        return outcome;
    };
    switch (request[8]) {
        case kSetIpAddress: {
            const std::uint32_t address = RequestAddress(request, 12);
            if (!IsUsableDeviceAddress(address)) return refuse(kStatusBadParameter);
            if (address != device.address && addressTaken && addressTaken(address)) {
                return refuse(kStatusAddressTaken);
            }
            // Taken at the next restart; setting the current address again clears a
            // pending change.
            const std::uint32_t pending = address == device.address ? 0 : address;
            outcome.changed = pending != device.pendingAddress;
            device.pendingAddress = pending;
            return outcome;
        }
        case kSetSubnetMask: {
            const std::uint32_t mask = RequestAddress(request, 20);
            if (!IsContiguousMask(mask)) return refuse(kStatusBadParameter);
            outcome.changed = mask != device.subnetMask;
            device.subnetMask = mask;
            return outcome;
        }
        case kSetGateway: {
            const std::uint32_t gateway = RequestAddress(request, 28);
            if (gateway != 0 && !IsUsableDeviceAddress(gateway)) {
                return refuse(kStatusBadParameter);
            }
            outcome.changed = gateway != device.gateway;
            device.gateway = gateway;
            return outcome;
        }
        case kSetBaudRate: {
            // The baud command numbers the serial ports 1 (COM1) and 2 (COM2), the order
            // in which the two baud codes are kept.
            if (param1 != 1 && param1 != 2) return refuse(kStatusBadParameter);
            if (!device.port(param1 == 1 ? PortId::kCom1 : PortId::kCom2).present) {
                return refuse(kStatusBadParameter);
            }
            const auto code = BaudCodeOfRate(param2);
            if (!code) return refuse(kStatusBadParameter);
            outcome.changed = device.baudCode[param1 - 1] != *code;
            device.baudCode[param1 - 1] = *code;
            return outcome;
        }
        case kRestart:
            // The pending address becomes the address now, so that it is saved before
            // the reply: the device comes back there even if the simulator dies first.
            if (device.pendingAddress != 0) {
                device.address = device.pendingAddress;
                device.pendingAddress = 0;
                outcome.changed = true;
            }
            outcome.restart = true;
            return outcome;
        case kSetParallelSpeed:
            // One speed serves both parallel ports; the command always names port 1.
            if (param1 != 1 || param2 > kMaxSpeedCode) return refuse(kStatusBadParameter);
            outcome.changed = device.speedCode != param2;
            device.speedCode = static_cast<std::uint8_t>(param2);
            return outcome;
        case kGetSettings:
        case kGetIdentity:
            return outcome;
        case kSetPostScript:
            return SetPortOption(device, param1, param2, kPostScriptOn, kPostScriptOff,
                                 &Port::postscript);
        case kSetReport:
            return SetPortOption(device, param1, param2, kReportOn, kReportOff, &Port::report);
        default:
            return refuse(kStatusUnknownCommand);
    }
}

RecordBytes BuildControlReply(const Device& device, std::span<const std::uint8_t> request,
                              std::uint8_t status) {
    RecordBytes reply{};
    std::copy_n(request.begin(), std::min(request.size(), reply.size()), reply.begin());
    for (std::size_t i = 0; i < 8; ++i) {
        reply[i] = i < device.serial.size() ? static_cast<std::uint8_t>(device.serial[i]) : 0;
    }
    reply[9] = status;
    reply[65] = device.speedCode;
    for (const PortId port : kAllPorts) {
        reply[kPortFlagsOffset + PortIndex(port)] = FlagByte(device.port(port));
    }
    PutAddress(reply, 92, device.address);
    PutAddress(reply, 100, device.subnetMask);
    PutAddress(reply, 108, device.gateway);
    reply[132] = device.baudCode[0];
    reply[133] = device.baudCode[1];
    return reply;
}

}  // namespace sim
