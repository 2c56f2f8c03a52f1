// How long one network call of the device client may wait.
//
// The configuration dialog waits as the platform does (a connect gives up after the
// platform's SYN attempts, a receive waits for the server as long as it takes), so that
// its behaviour stays that of a blocking dialog. A front end that must never hang (a
// command-line tool, a monitoring check) passes a limit instead: then every connect,
// every send and every receive gives up after that long, each on its own.
#pragma once

#include <chrono>

namespace device {

struct TimeLimit {
    /// 0: no limit of the client's own; above 0, the limit of each call.
    std::chrono::milliseconds perCall{0};

    [[nodiscard]] bool Bounded() const { return perCall.count() > 0; }

    /// The platform's own waits.
    static TimeLimit Unbounded() { return {}; }
    /// Each connect, send and receive gives up after `limit`.
    static TimeLimit Of(std::chrono::milliseconds limit) { return TimeLimit{limit}; }
};

}  // namespace device
