// One server asked through the fleet engine: the identity and then its ports' queue
// states all at once, each connect, send and receive bounded by the time limit.
#pragma once

#include "commands.h"
#include "fleet_poll.h"
#include "host_target.h"
#include "output.h"

namespace kitectl {

device::ServerAnswer AskServer(const Target& target, const Common& common,
                               const device::FleetQuery& query);

/// For an answer whose server was not identified: the failure, ended in `out` (no
/// answer). Returns -1 when the server was identified.
int FailUnidentified(Output& out, const Target& target, const device::ServerAnswer& answer);

}  // namespace kitectl
