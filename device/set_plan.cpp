/*
 * Builds and runs SET's command plan. RememberShown folds each SHOW reply into ShownSettings, and
 * EntriesAsShown turns that back into entries that change nothing. PlanSet compares the user's
 * entries with ShownSettings and emits one command per difference, in a fixed order. RunPlan sends
 * the commands over one control connection through the session's record and time limit, and
 * SettingHolds checks a later reply against each command.
 */
#include "device/set_plan.h"

#include "common/dotted_address.h"
#include "device/control_exchange.h"
#include "device/port_number.h"
#include "platform/net/inet_address.h"

namespace device {
namespace {

// The octet buffer of the administration programs' validator.
constexpr std::size_t kOctetBuffer = 20;
// What an empty gateway or mask stands for.
constexpr const char* kNoAddress = "0.0.0.0";

}  // namespace

bool ReadSetAddress(const char* text, std::uint32_t* address) {
    // The validator runs first; inet_addr sees only text the validator accepted, and its result is
    // still written to *address even when it is refused.
    if (dotted_address::Check<kOctetBuffer>(text) != 0) return false;
    *address = platform::net::InetAddr(text);
    return *address != platform::net::INADDR_NONE_VALUE;
}

bool ReadSetGatewayOrMask(const char* text, std::uint32_t* address) {
    return ReadSetAddress(text[0] == '\0' ? kNoAddress : text, address);
}

void RememberShown(const DeviceSettings& reported, const PortPresence& ports,
                   ShownSettings& shown) {
    // A zero address in the reply counts as not reported, so it never overwrites a remembered
    // address.
    if (reported.address != 0) shown.address = reported.address;
    if (reported.gateway != 0) shown.gateway = reported.gateway;
    if (reported.subnetMask != 0) shown.subnetMask = reported.subnetMask;
    for (const int port : kPortNumbers) {
        // An absent port keeps whatever was remembered for it before.
        if (!ports.Has(port)) continue;
        PortSlot(shown.report, port) = PortSlot(reported.ports, port).report;
        PortSlot(shown.postScript, port) = PortSlot(reported.ports, port).postScript;
        if (port == 1) shown.speedCode = reported.speedCode;
        // Only the two serial ports have baud slots; SerialSlot indexes the two-entry arrays.
        if (!IsParallelPort(port))
            SerialSlot(shown.baudCode, port) = SerialSlot(reported.baudCode, port);
    }
}

SetEntries EntriesAsShown(const ShownSettings& shown) {
    SetEntries entries;
    entries.address = shown.address;
    entries.gateway = shown.gateway;
    entries.subnetMask = shown.subnetMask;
    for (const int port : kPortNumbers) {
        PortSlot(entries.report, port) = PortSlot(shown.report, port);
        PortSlot(entries.postScript, port) = PortSlot(shown.postScript, port);
        if (IsParallelPort(port)) continue;
        // The code is stored as its rate, because the entries and PlanSet deal in rates rather
        // than codes.
        SerialSlot(entries.baudRate, port) =
            static_cast<std::uint16_t>(BaudRateOfCode(SerialSlot(shown.baudCode, port)));
    }
    entries.speedCode = shown.speedCode;
    return entries;
}

std::vector<PlannedCommand> PlanSet(const ShownSettings& shown, const SetEntries& entries,
                                    const PortPresence& ports) {
    std::vector<PlannedCommand> plan;
    // Only differing settings produce a command, and the order of the pushes is the order in which
    // RunPlan sends them.
    if (entries.address != shown.address) {
        plan.push_back({Setting::kAddress, 0, CMD_SET_IP_ADDRESS, entries.address, 0});
    }
    if (entries.gateway != shown.gateway) {
        plan.push_back({Setting::kGateway, 0, CMD_SET_GATEWAY, entries.gateway, 0});
    }
    if (entries.subnetMask != shown.subnetMask) {
        plan.push_back({Setting::kSubnetMask, 0, CMD_SET_SUBNET_MASK, entries.subnetMask, 0});
    }
    for (const int portNumber : kPortNumbers) {
        // An absent port gets no command, even when its entries differ.
        if (!ports.Has(portNumber)) continue;
        const auto number = static_cast<std::uint32_t>(portNumber);
        const int report = PortSlot(entries.report, portNumber);
        if (report != PortSlot(shown.report, portNumber)) {
            // param1 carries the port number (1 to 4); param2 carries the on or off constant.
            plan.push_back({Setting::kReport, portNumber, CMD_SET_REPORT, number,
                            report != 0 ? REPORT_ON : REPORT_OFF});
        }
        const int postScript = PortSlot(entries.postScript, portNumber);
        if (postScript != PortSlot(shown.postScript, portNumber)) {
            plan.push_back({Setting::kPostScript, portNumber, CMD_SET_POSTSCRIPT, number,
                            postScript != 0 ? POSTSCRIPT_ON : POSTSCRIPT_OFF});
        }
        if (portNumber == 1) {
            // The one speed of the parallel ports goes with LPT1.
            if (entries.speedCode != shown.speedCode) {
                // param1 is always 1 for the speed, and param2 is the entered speed code.
                plan.push_back({Setting::kSpeed, portNumber, CMD_SET_PARALLEL_SPEED, 1,
                                static_cast<std::uint32_t>(entries.speedCode)});
            }
        } else if (!IsParallelPort(portNumber)) {
            const std::uint32_t rate = SerialSlot(entries.baudRate, portNumber);
            // The shown code is turned into a rate before comparing, so an entry left as
            // EntriesAsShown gave it plans nothing.
            if (rate != BaudRateOfCode(SerialSlot(shown.baudCode, portNumber))) {
                plan.push_back({Setting::kBaudRate, portNumber, CMD_SET_BAUD_RATE,
                                static_cast<std::uint32_t>(SerialNumber(portNumber)), rate});
            }
        }
    }
    return plan;
}

bool SettingHolds(const DeviceSettings& read, const PlannedCommand& command) {
    const int port = command.portNumber;
    switch (command.setting) {
        case Setting::kAddress:
            return read.address == command.param1;
        case Setting::kGateway:
            return read.gateway == command.param1;
        case Setting::kSubnetMask:
            return read.subnetMask == command.param1;
        case Setting::kReport:
            return IsPortNumber(port) &&
                   PortSlot(read.ports, port).report == (command.param2 == REPORT_ON ? 1 : 0);
        case Setting::kPostScript:
            return IsPortNumber(port) && PortSlot(read.ports, port).postScript ==
                                             (command.param2 == POSTSCRIPT_ON ? 1 : 0);
        case Setting::kSpeed:
            return static_cast<std::uint32_t>(read.speedCode) == command.param2;
        case Setting::kBaudRate:
            // The port check keeps SerialSlot to the two serial ports.
            return (port == 3 || port == 4) &&
                   BaudRateOfCode(SerialSlot(read.baudCode, port)) == command.param2;
    }
    // Only reached for a value outside the enumerators.
    return false;
}

PlanRun RunPlan(Session& session, std::span<const PlannedCommand> plan) {
    PlanRun run;
    platform::net::ScopedSocket connection =
        OpenControlConnection(session.socketAddress, session.timeLimit, &run.failure.error);
    // When connecting fails, connected stays false, done stays 0, and the reason is left in
    // run.failure.error.
    if (!connection.Valid()) return run;
    run.connected = true;
    for (const PlannedCommand& step : plan) {
        if (!RunControlCommand(connection.Get(), session.record, step.command, step.param1,
                               step.param2, run.failure, session.timeLimit)) {
            // done stays at the failed command's index, and no later command is sent.
            break;
        }
        ++run.done;
    }
    return run;
}

}  // namespace device
