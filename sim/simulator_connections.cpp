// Connection input and output: bytes read into the connection's handler, its answers
// sent without ever blocking, its deadline, and its end.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "sim/simulator.h"

namespace sim {
namespace {

namespace net = platform::net;

// One read takes at most this much; a 140-byte record or a daemon line fits many
// times over.
constexpr std::size_t kReceiveBytes = 16384;
// Reads of one connection in one wake-up, so that a client that sends without pause
// cannot keep the loop from the others.
constexpr int kReceiveRoundsPerWakeup = 4;
// A client that sends but does not read is dropped once this much of its answers
// waits unsent.
constexpr std::size_t kMaxQueuedOutput = std::size_t{256} * 1024;

}  // namespace

void Simulator::ArmTimer(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& armed = it->second;
    loop_.Cancel(armed.timer);
    // One timer a connection: the handler's own deadline, or the request deadline when
    // that comes first and no whole request has arrived yet.
    auto delay = armed.handler->Timeout();
    const bool waitingForRequest = !armed.handler->HasRequest();
    if (waitingForRequest && armed.requestDeadline != Clock::time_point::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(armed.requestDeadline - Clock::now());
        delay = std::clamp(left, std::chrono::milliseconds(0), delay);
    }
    armed.timer = loop_.After(delay, [this, id] {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        found->second.timer = 0;
        Connection& c = found->second;
        if (c.closing) {
            CloseConnection(id);  // the peer does not take what is left to send
            return;
        }
        if (!c.handler->HasRequest() && Clock::now() >= c.requestDeadline) {
            CloseConnection(id);  // no whole request in time: its room goes to others
            return;
        }
        Step(id, c.handler->Expired(c.out));
        // A connection that goes on (a short record answered) waits anew.
        const auto still = connections_.find(id);
        if (still != connections_.end() && !still->second.closing && still->second.timer == 0) {
            ArmTimer(id);
        }
    });
}

void Simulator::OnConnection(std::uint64_t id, std::uint32_t events) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if ((events & net::kWritable) != 0) {
        Flush(id);
        it = connections_.find(id);
        if (it == connections_.end()) return;
    }
    if ((events & (net::kReadable | net::kPeerClosed | net::kHungUp | net::kFailed)) == 0 ||
        it->second.closing) {
        if ((events & (net::kHungUp | net::kFailed)) != 0) CloseConnection(id);
        return;
    }
    char buffer[kReceiveBytes];
    for (int round = 0; round < kReceiveRoundsPerWakeup; ++round) {
        Connection& c = connections_.find(id)->second;
        const ssize_t n = ::recv(c.fd.Get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            c.lastInput = Clock::now();
            Step(id, c.handler->Feed(std::string_view(buffer, static_cast<std::size_t>(n)), c.out));
            const auto again = connections_.find(id);
            if (again == connections_.end() || again->second.closing) return;
            ArmTimer(id);
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
            continue;
        }
        if (n == 0) {
            Step(id, c.handler->EndOfInput(c.out));
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        CloseConnection(id);
        return;
    }
}

void Simulator::Step(std::uint64_t id, HandlerStep step) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    switch (step) {
        case HandlerStep::kContinue:
            Flush(id);
            return;
        case HandlerStep::kCloseNow:
            CloseConnection(id);
            return;
        case HandlerStep::kCloseAfterFlush:
            it->second.closing = true;
            Flush(id);
            return;
    }
}

void Simulator::Flush(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    while (c.sent < c.out.size()) {
        const ssize_t n =
            ::send(c.fd.Get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (c.out.size() - c.sent > kMaxQueuedOutput) {
                CloseConnection(id);  // a peer that sends but never reads
                return;
            }
            if (!c.writing) {
                c.writing = true;
                loop_.Change(c.watch,
                             (c.closing ? 0U : net::kReadable | net::kPeerClosed) | net::kWritable);
            }
            if (c.closing) ArmTimer(id);
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        CloseConnection(id);
        return;
    }
    c.out.clear();
    c.sent = 0;
    if (c.closing) {
        CloseConnection(id);
        return;
    }
    if (c.writing) {
        c.writing = false;
        loop_.Change(c.watch, net::kReadable | net::kPeerClosed);
    }
}

void Simulator::CloseConnection(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    loop_.Unwatch(c.watch);
    loop_.Cancel(c.timer);
    c.fd.Reset();
    if (c.device == kNoDevice) {
        --adminConnections_;
    } else {
        Runtime& r = runtime_[c.device];
        r.connections.erase(id);
        --deviceConnections_;
        const auto client = r.clients.find(c.peer);
        if (client != r.clients.end() && --client->second == 0) r.clients.erase(client);
    }
    connections_.erase(it);
}

}  // namespace sim
