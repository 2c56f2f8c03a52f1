#include "restart.h"

#include "control_exchange.h"

namespace device {

RestartOutcome RestartServer(const sockaddr_in& server, ControlRecord& record, TimeLimit limit) {
    platform::net::ScopedSocket connection = OpenControlConnection(server, limit);
    if (!connection.Valid()) return RestartOutcome::kNoConnection;
    if (!RunControlCommand(connection.Get(), record, CMD_RESTART, 0, 0)) {
        return RestartOutcome::kRefused;
    }
    return RestartOutcome::kRestarting;
}

}  // namespace device
