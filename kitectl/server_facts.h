// A server's identity and settings as kitectl shows them in text (their JSON is
// device/fleet_json.h's); and the texts of the failures every command that talks to a
// server may meet.
#pragma once

#include <string>

#include "device/read_device.h"
#include "device/server_target.h"

namespace kitectl {

class Output;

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

/// Ends a command whose control command `what` ("restart command", "subnet mask
/// 255.0.255.0") was not done, as every command says it: "ADDRESS refused the WHAT:
/// status N" (exit 1, "refused") when a reply carried its status; else "no answer from
/// ADDRESS to the WHAT (REASON)" (exit 3, "no-answer"), the reason being the socket
/// error, "the connection was closed" or a reply too short to carry a status. The JSON
/// error has "status": N or null. `after` follows the message ("; the settings after it
/// were not sent"). Returns the exit status.
int FailCommand(Output& out, const device::ServerTarget& target, const std::string& what,
                const device::CommandFailure& failure, const std::string& after = "");

/// The port names of the ports the server has, blank-separated.
std::string PortList(const device::PortPresence& ports);

}  // namespace kitectl
