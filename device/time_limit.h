// How long the device client may wait: for each network call, and for everything asked of
// one server together.
//
// The configuration dialog waits as the platform does (a connect gives up after the
// platform's SYN attempts, a receive waits for the server as long as it takes), so that
// its behaviour stays that of a blocking dialog. A front end that must never hang (a
// command-line tool, a monitoring check) passes a limit instead: then every connect,
// every send and every receive gives up after that long (Of). With a budget per server
// as well (PerServer), the calls on one server share it: a server's budget starts when
// its work starts (Started: a session made, a server begun in the fleet engine; a name
// lookup before the connect would count in it), and each call may wait at most what is
// left of it, so a server that answers every step just in time still costs no more than
// the budget.
#pragma once

#include <algorithm>
#include <chrono>

namespace device {

struct TimeLimit {
    using Clock = std::chrono::steady_clock;

    /// 0: no limit of the client's own; above 0, the limit of each call.
    std::chrono::milliseconds perCall{0};
    /// 0: none; above 0, the most all calls on one server take together.
    std::chrono::milliseconds perServer{0};
    /// When the server's budget runs out (set by Started; the epoch: not started).
    Clock::time_point deadline{};

    [[nodiscard]] bool Bounded() const { return perCall.count() > 0 || perServer.count() > 0; }
    [[nodiscard]] bool HasDeadline() const { return deadline != Clock::time_point{}; }

    /// This limit for a server whose work starts now: its budget runs from now.
    [[nodiscard]] TimeLimit Started(Clock::time_point now = Clock::now()) const {
        TimeLimit started = *this;
        if (perServer.count() > 0) started.deadline = now + perServer;
        return started;
    }

    /// The most the next call may wait (Bounded limits only): the limit of each call, or
    /// what is left of the server's budget if less; at least 1 ms (a budget spent makes
    /// every call give up at once, as one past its limit).
    [[nodiscard]] std::chrono::milliseconds NextCall(Clock::time_point now = Clock::now()) const {
        std::chrono::milliseconds wait = perCall.count() > 0 ? perCall : perServer;
        if (HasDeadline()) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        }
        return std::max(wait, std::chrono::milliseconds(1));
    }

    /// The platform's own waits.
    static TimeLimit Unbounded() { return {}; }
    /// Each connect, send and receive gives up after `limit`.
    static TimeLimit Of(std::chrono::milliseconds limit) { return TimeLimit{limit}; }
    /// Everything asked of one server gives up `limit` after its start, and so each of
    /// its calls too.
    static TimeLimit PerServer(std::chrono::milliseconds limit) { return TimeLimit{limit, limit}; }
};

}  // namespace device
