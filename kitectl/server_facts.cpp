#include "server_facts.h"

#include <cstdlib>

#include "code_tables.h"
#include "net/inet_address.h"
#include "output.h"
#include "queue_view.h"
#include "text_table.h"

namespace kitectl {
namespace {

std::string Dotted(std::uint32_t address) {
    return platform::net::InetNtoa(address).c_str();
}

}  // namespace

std::string TargetLine(const Target& target) {
    if (target.host == target.address) return target.address + "\n";
    return Printable(target.host) + " (" + target.address + ")\n";
}

std::string PortList(const device::PortPresence& ports) {
    std::string list;
    for (int port = 1; port <= 4; ++port) {
        if (!ports.Has(port)) continue;
        if (!list.empty()) list += ' ';
        list += device::PortName(port);
    }
    return list;
}

std::string IdentityText(const device::Identity& identity) {
    TextTable table;
    table.AddRow({"serial", Printable(identity.SerialText())});
    table.AddRow({"model", Printable(identity.ModelCode())});
    table.AddRow({"ports", PortList(identity.ports)});
    return table.Render();
}

void PutIdentity(nlohmann::json& document, const device::Identity& identity) {
    document["serial"] = identity.SerialText();
    document["model"] = identity.ModelCode();
    nlohmann::json ports = nlohmann::json::array();
    for (int port = 1; port <= 4; ++port) {
        if (identity.ports.Has(port)) ports.push_back(device::PortName(port));
    }
    document["ports"] = ports;
}

std::string SettingsText(const device::DeviceReading& reading) {
    const device::DeviceSettings& s = reading.settings;
    TextTable addresses;
    addresses.AddRow({"address", Dotted(s.address)});
    addresses.AddRow({"gateway", Dotted(s.gateway)});
    addresses.AddRow({"mask", Dotted(s.subnetMask)});
    TextTable ports;
    ports.AddRow({"PORT", "REPORT", "POSTSCRIPT", "SPEED", "BAUD"});
    for (int port = 1; port <= 4; ++port) {
        if (!reading.identity.ports.Has(port)) continue;
        const device::PortOptions& options = s.ports[port - 1];
        const bool parallel = port <= 2;
        ports.AddRow({device::PortName(port), options.report != 0 ? "on" : "off",
                      options.postScript != 0 ? "on" : "off", parallel ? s.speedText : "",
                      parallel ? "" : s.baudText[port - 3]});
    }
    return addresses.Render() + "\n" + ports.Render();
}

void PutSettings(nlohmann::json& document, const device::DeviceReading& reading) {
    const device::DeviceSettings& s = reading.settings;
    nlohmann::json settings = {{"address", Dotted(s.address)},
                               {"gateway", Dotted(s.gateway)},
                               {"mask", Dotted(s.subnetMask)},
                               {"speed", s.speedText}};
    nlohmann::json ports = nlohmann::json::array();
    for (int port = 1; port <= 4; ++port) {
        if (!reading.identity.ports.Has(port)) continue;
        const device::PortOptions& options = s.ports[port - 1];
        nlohmann::json entry = {{"port", device::PortName(port)},
                                {"report", options.report != 0},
                                {"postscript", options.postScript != 0}};
        if (port <= 2) {
            entry["speed"] = s.speedText;
        } else {
            entry["baud"] = std::atoi(s.baudText[port - 3]);
        }
        ports.push_back(entry);
    }
    settings["ports"] = ports;
    document["settings"] = settings;
}

std::string NoConnectionText(const Target& target, int error) {
    std::string text = "no answer from " + target.address;
    if (error != 0) text += " (" + ErrorText(error) + ")";
    return text;
}

std::string NotIdentifiedText(const Target& target) {
    return target.address + " did not answer the identity command";
}

}  // namespace kitectl
