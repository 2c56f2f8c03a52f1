#include "sim/control_text.h"

#include "sim/device_model.h"
#include "sim/ipv4_text.h"

namespace sim {
namespace {

// The address as sent, 0.0.0.0 included (FormatIpv4 shows it as "-").
std::string Dotted(std::uint32_t address) {
    return address == 0 ? "0.0.0.0" : FormatIpv4(address);
}

// "LPT1" .. "COM2" for port numbers 1 to 4, else "port N".
std::string PortText(std::uint32_t number) {
    const auto port = PortFromNumber(number);
    return port ? std::string(PortName(*port)) : "port " + std::to_string(number);
}

// "COM1" and "COM2" for the baud command's serial port numbers 1 and 2.
std::string SerialPortText(std::uint32_t number) {
    return number == 1 || number == 2 ? "COM" + std::to_string(number)
                                      : "serial port " + std::to_string(number);
}

// A value that the command names by code: its meaning when the code is one of the
// two, else the number.
std::string Switch(std::uint32_t value, std::uint32_t on, std::uint32_t off) {
    if (value == on) return "on";
    if (value == off) return "off";
    return "value " + std::to_string(value);
}

}  // namespace

std::string DescribeControlRequest(const RecordBytes& request) {
    const std::uint32_t param1 = RequestNumber(request, 12);
    const std::uint32_t param2 = RequestNumber(request, 16);
    switch (request[8]) {
        case kSetIpAddress:
            return "set address " + Dotted(RequestAddress(request, 12));
        case kSetSubnetMask:
            return "set subnet mask " + Dotted(RequestAddress(request, 20));
        case kSetGateway:
            return "set gateway " + Dotted(RequestAddress(request, 28));
        case kSetBaudRate:
            return "set baud rate " + SerialPortText(param1) + " " + std::to_string(param2);
        case kRestart:
            return "restart";
        case kSetParallelSpeed: {
            const auto speed = SpeedText(param2);
            return "set parallel speed " +
                   (speed ? std::string(*speed) + " (code " + std::to_string(param2) + ")"
                          : "code " + std::to_string(param2)) +
                   (param1 == 1 ? "" : " on " + PortText(param1));
        }
        case kGetSettings:
            return "read settings";
        case kGetIdentity:
            return "read identity";
        case kSetPostScript:
            return "PostScript " + PortText(param1) + " " +
                   Switch(param2, kPostScriptOn, kPostScriptOff);
        case kSetReport:
            return "Report " + PortText(param1) + " " + Switch(param2, kReportOn, kReportOff);
        default:
            return "command " + std::to_string(request[8]);
    }
}

std::string ControlStatusText(std::uint8_t status) {
    switch (status) {
        case kStatusDone:
            return "done";
        case kStatusUnknownCommand:
            return "refused: unknown command";
        case kStatusBadParameter:
            return "refused: bad parameter";
        case kStatusShortRecord:
            return "refused: short record";
        case kStatusNotSaved:
            return "refused: state file not written";
        case kStatusAddressTaken:
            return "refused: address used by another device";
        default:
            return "status " + std::to_string(status);
    }
}

}  // namespace sim
