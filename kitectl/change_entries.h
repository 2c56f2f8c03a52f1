// kitectl's entries in the record of changes (device/change_record): one call a command,
// so that each command that changes a server says so in one line. The operator is the
// login user; fields and values are named as the settings file names them.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "device/control_exchange.h"
#include "device/job_removal.h"
#include "device/read_device.h"
#include "device/restart.h"
#include "device/set_plan.h"

namespace kitectl {

/// `set`: the commands of `plan` done (the first `done`), and the one that failed after
/// them when `failed` (its failure in `failure`).
void RecordSettings(const std::string& command, const std::string& server,
                    const device::DeviceReading& before,
                    std::span<const device::PlannedCommand> plan, std::size_t done, bool failed,
                    const device::CommandFailure& failure);

/// `restart`: the restart command sent, and how it went (nothing when not connected).
void RecordRestart(const std::string& server, const std::string& serial,
                   device::RestartOutcome outcome, const device::CommandFailure& failure);

/// `cancel`: the job in hand removed (or tried).
void RecordJobRemoval(const std::string& server, int port, const device::JobRemoval& removal);

/// `assign`, `provision`: the RARP reply giving `serial` the address `address`, sent.
void RecordAssignment(const std::string& command, const std::string& serial,
                      const std::string& address);

}  // namespace kitectl
