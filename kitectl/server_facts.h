// A server's identity and settings as kitectl shows them in text (their JSON is
// device/fleet_json.h's); and the texts of the failures every command that talks to a
// server may meet.
#pragma once

#include <string>

#include "read_device.h"
#include "server_target.h"

namespace kitectl {

/// "NAME (ADDRESS)" or "ADDRESS" when HOST was the address, and a line feed.
std::string TargetLine(const device::ServerTarget& target);

/// serial, model and ports, one per line, labels aligned.
std::string IdentityText(const device::Identity& identity);

/// The addresses, then a table of the present ports' settings.
std::string SettingsText(const device::DeviceReading& reading);

/// "no answer from ADDRESS (REASON)" for a control connection that failed.
std::string NoConnectionText(const device::ServerTarget& target, int error = 0);
/// "ADDRESS did not answer the identity command".
std::string NotIdentifiedText(const device::ServerTarget& target);

/// The port names of the ports the server has, blank-separated.
std::string PortList(const device::PortPresence& ports);

}  // namespace kitectl
