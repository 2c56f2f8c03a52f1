// The trainer log (--verbose): one line for every event a class causes, so that a
// trainer watching the console sees what the class does. Each line is
//
//   2025-03-14 09:26:53.589 03212345 lpt1: job 123 received: file "report.ps", ...
//
// the local time to the millisecond, the device's serial number and the event, on
// standard output, flushed at once. Events: jobs received, printed and removed; every
// control command with its parameters and answer; restarts and address changes; RARP
// replies taken; changes made through the admin interface.
#pragma once

#include <string>
#include <string_view>

#include "sim/device.h"

namespace sim {

/// The local time now, "YYYY-MM-DD HH:MM:SS.mmm".
std::string TimestampNow();

/// A job's event: `lpt1: job 123 received: "report.ps", user alice, host ws1, 250000
/// bytes` for `what` "received".
std::string JobEvent(PortId port, const PrintJob& job, std::string_view what);

/// Writes one line of the trainer log for the device `serial`.
void WriteTrainerLine(std::string_view serial, std::string_view event);

}  // namespace sim
