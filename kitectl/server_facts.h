// A server's identity and settings as kitectl shows them, in text and in JSON; and the
// texts of the failures every command that talks to a server may meet.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "host_target.h"
#include "read_device.h"

namespace kitectl {

/// "NAME (ADDRESS)" or "ADDRESS" when HOST was the address, and a line feed.
std::string TargetLine(const Target& target);

/// serial, model and ports, one per line, labels aligned.
std::string IdentityText(const device::Identity& identity);
/// "serial", "model" and "ports" (the names of the ports present).
void PutIdentity(nlohmann::json& document, const device::Identity& identity);

/// The addresses, then a table of the present ports' settings.
std::string SettingsText(const device::DeviceReading& reading);
/// "settings": {"address", "gateway", "mask", "speed", "ports": [{"port", "report",
/// "postscript", and "speed" (LPT) or "baud" (COM)}]}.
void PutSettings(nlohmann::json& document, const device::DeviceReading& reading);

/// "no answer from ADDRESS (REASON)" for a control connection that failed.
std::string NoConnectionText(const Target& target, int error = 0);
/// "ADDRESS did not answer the identity command".
std::string NotIdentifiedText(const Target& target);

/// The port names of the ports the server has, blank-separated.
std::string PortList(const device::PortPresence& ports);

}  // namespace kitectl
