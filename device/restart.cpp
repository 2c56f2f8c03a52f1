#include "restart.h"

#include "control_exchange.h"

namespace device {

RestartOutcome RestartServer(Session& session) {
    platform::net::ScopedSocket connection =
        OpenControlConnection(session.socketAddress, session.timeLimit);
    if (!connection.Valid()) return RestartOutcome::kNoConnection;
    if (!RunControlCommand(connection.Get(), session.record, CMD_RESTART, 0, 0,
                           session.timeLimit)) {
        return RestartOutcome::kRefused;
    }
    return RestartOutcome::kRestarting;
}

}  // namespace device
