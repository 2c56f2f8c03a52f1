// SHOW's exchanges: on one connection, the identity command and then the settings command.
#pragma once

#include <netinet/in.h>

#include "device/control_exchange.h"
#include "device/identity.h"
#include "device/session.h"
#include "device/settings.h"

namespace device {

enum class ReadOutcome {
    kNoConnection,   ///< the control port could not be reached
    kNotIdentified,  ///< the identity command failed: no Corvane answered
    kNoSettings,     ///< identified, but the settings command failed
    kRead,           ///< identity and settings both read
};

struct DeviceReading {
    Identity identity;        ///< valid from kNoSettings on
    DeviceSettings settings;  ///< valid with kRead
};

/// Connects to the session's control port, sends the identity command and, when it
/// succeeded, the settings command, each exchanged in the session's record and bounded by
/// its time limit; the connection is closed before this returns. Nothing is retried.
/// `failure`, when given, says why the connection or the command that failed did.
ReadOutcome ReadDevice(Session& session, DeviceReading& reading, CommandFailure* failure = nullptr);

}  // namespace device
