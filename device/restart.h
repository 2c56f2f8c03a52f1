// RESET's exchange: the restart command on a connection of its own.
#pragma once

#include "device/control_exchange.h"
#include "device/session.h"

namespace device {

enum class RestartOutcome {
    kNoConnection,  ///< the control port could not be reached
    kRefused,       ///< the restart command failed
    kRestarting,    ///< the server took the command and restarts now
};

/// Sends the restart command (exchanged in the session's record, bounded by its time
/// limit); the connection is closed before this returns. The server is away for a while
/// afterwards, at the address it was last given. `failure`, when given, says why the
/// connection or the command failed (kRefused covers a reply that refused it and no reply
/// at all alike).
RestartOutcome RestartServer(Session& session, CommandFailure* failure = nullptr);

}  // namespace device
