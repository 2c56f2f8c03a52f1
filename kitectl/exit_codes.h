// kitectl's exit statuses, as the manual page documents them.
#pragma once

namespace kitectl {

/// Every command but `check`.
enum ExitCode : int {
    kSuccess = 0,
    kRefused = 1,      ///< the server took the connection but refused a command
    kUsage = 2,        ///< bad arguments, unknown host, a port the server does not have
    kNoAnswer = 3,     ///< the server (or one of a fleet) did not answer in time
    kDeclined = 4,     ///< `cancel` was not confirmed: nothing was sent
    kSystemError = 5,  ///< this machine could not do it (socket, interface)
};

/// `check`, by the conventions of monitoring systems.
enum CheckCode : int {
    kCheckOk = 0,
    kCheckWarning = 1,
    kCheckCritical = 2,
    kCheckUnknown = 3,
};

}  // namespace kitectl
