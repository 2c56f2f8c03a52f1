#include "device/restart.h"

#include "device/control_exchange.h"

namespace device {

RestartOutcome RestartServer(Session& session, CommandFailure* failure) {
    CommandFailure why;
    platform::net::ScopedSocket connection =
        OpenControlConnection(session.socketAddress, session.timeLimit, &why.error);
    RestartOutcome outcome = RestartOutcome::kNoConnection;
    if (connection.Valid()) {
        outcome = RunControlCommand(connection.Get(), session.record, CMD_RESTART, 0, 0, why,
                                    session.timeLimit)
                      ? RestartOutcome::kRestarting
                      : RestartOutcome::kRefused;
    }
    if (failure != nullptr) *failure = why;
    return outcome;
}

}  // namespace device
