// SHOW's exchanges: on one connection, the identity command and then the settings command.
#pragma once

#include <netinet/in.h>

#include "control_record.h"
#include "identity.h"
#include "settings.h"
#include "time_limit.h"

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

/// Connects to the control port, sends the identity command and, when it succeeded, the
/// settings command, each exchanged in `record`; the connection is closed before this
/// returns. Nothing is retried.
ReadOutcome ReadDevice(const sockaddr_in& server, ControlRecord& record, TimeLimit limit,
                       DeviceReading& reading);

}  // namespace device
