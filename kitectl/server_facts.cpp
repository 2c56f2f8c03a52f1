#include "kitectl/server_facts.h"

#include "device/code_tables.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "kitectl/text_table.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

std::string Dotted(std::uint32_t address) {
    return platform::net::InetNtoa(address).c_str();
}

}  // namespace

std::string TargetLine(const device::ServerTarget& target) {
    if (target.host == target.address) return target.address + "\n";
    return device::Printable(target.host) + " (" + target.address + ")\n";
}

std::string PortList(const device::PortPresence& ports) {
    std::string list;
    for (const int port : device::kPortNumbers) {
        if (!ports.Has(port)) continue;
        if (!list.empty()) list += ' ';
        list += device::PortName(port);
    }
    return list;
}

std::string IdentityText(const device::Identity& identity) {
    TextTable table;
    table.AddRow({"serial", device::Printable(identity.SerialText())});
    table.AddRow({"model", device::Printable(identity.ModelCode())});
    table.AddRow({"ports", PortList(identity.ports)});
    return table.Render();
}

std::string SettingsText(const device::DeviceReading& reading) {
    const device::DeviceSettings& s = reading.settings;
    TextTable addresses;
    addresses.AddRow({"address", Dotted(s.address)});
    addresses.AddRow({"gateway", Dotted(s.gateway)});
    addresses.AddRow({"mask", Dotted(s.subnetMask)});
    TextTable ports;
    ports.AddRow({"PORT", "REPORT", "POSTSCRIPT", "SPEED", "BAUD"});
    for (const int port : device::kPortNumbers) {
        if (!reading.identity.ports.Has(port)) continue;
        const device::PortOptions& options = device::PortSlot(s.ports, port);
        const bool parallel = device::IsParallelPort(port);
        ports.AddRow({device::PortName(port), options.report != 0 ? "on" : "off",
                      options.postScript != 0 ? "on" : "off", parallel ? s.speedText : "",
                      parallel ? "" : device::SerialSlot(s.baudText, port)});
    }
    return addresses.Render() + "\n" + ports.Render();
}

std::string NoConnectionText(const device::ServerTarget& target, int error) {
    std::string text = "no answer from " + target.address;
    if (error != 0) text += " (" + device::ErrorText(error) + ")";
    return text;
}

std::string NotIdentifiedText(const device::ServerTarget& target) {
    return target.address + " did not answer the identity command";
}

int FailCommand(Output& out, const device::ServerTarget& target, const std::string& what,
                const device::CommandFailure& failure, const std::string& after) {
    if (failure.status) {
        const int status = *failure.status;
        return out.Fail(
            kRefused, "refused",
            target.address + " refused the " + what + ": status " + std::to_string(status) + after,
            {{"status", status}});
    }
    std::string reason;
    if (failure.error != 0) {
        reason = device::ErrorText(failure.error);
    } else if (failure.replyBytes == 0) {
        reason = "the connection was closed";
    } else {
        reason = "a reply of " + std::to_string(failure.replyBytes) +
                 " bytes, too short to carry a status";
    }
    return out.Fail(
        kNoAnswer, "no-answer",
        "no answer from " + target.address + " to the " + what + " (" + reason + ")" + after,
        {{"status", nullptr}});
}

}  // namespace kitectl
