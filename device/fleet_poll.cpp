// Corvane's sequence per server, on the exchange pool: the identity, then (on the same
// control connection) the settings, then each present, asked port's queue state on a
// connection of its own. Queue states of servers under way go before servers not yet
// started, so that started servers finish.
#include "fleet_poll.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "control_record.h"
#include "exchange_pool.h"

namespace device {
namespace {

using Clock = std::chrono::steady_clock;

// An exchange's tag: the server's index, and below it what is asked: the identity, the
// settings, or the queue state of port 1 to 4.
constexpr unsigned kAskedBits = 3;
constexpr std::uint64_t kIdentity = 0;
constexpr std::uint64_t kSettings = 5;

std::chrono::microseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// A reply arrives over the request's record: what did not arrive keeps the request's
// bytes, so a short reply fails as the blocking client's does.
ControlRecord ControlReply(const ControlRecord& request, std::span<const char> reply) {
    ControlRecord record = request;
    std::memcpy(&record, reply.data(), std::min(reply.size(), sizeof record));
    return record;
}

class FleetRun final : public ExchangeClient {
  public:
    FleetRun(std::span<const sockaddr_in> servers, const FleetQuery& query)
        : servers_(servers),
          query_(query),
          answers_(servers.size()),
          started_(servers.size()),
          outstanding_(servers.size(), 0) {
        // The requests are the same for every server: made once, lent to the pool.
        BuildRequest(identityRequest_, CMD_GET_IDENTITY, 0, 0);
        BuildRequest(settingsRequest_, CMD_GET_SETTINGS, 0, 0);
        for (int port = 1; port <= 4; ++port) {
            queueRequests_[port - 1] = MakeLpdRequest(kLpdLongQueueState, QueueName(port));
        }
    }

    std::vector<ServerAnswer> TakeAnswers() { return std::move(answers_); }

    bool NextExchange(Exchange& next) override {
        if (!queueStates_.empty()) {
            const auto [server, port] = queueStates_.front();
            queueStates_.pop_front();
            next = {Tag(server, port), To(server, kLpdPort), queueRequests_[port - 1],
                    kQueueReceiveMax};
            return true;
        }
        if (nextServer_ == servers_.size()) return false;
        const std::size_t server = nextServer_++;
        started_[server] = Clock::now();
        next = Control(server, kIdentity);
        return true;
    }

    bool ExchangeEnded(std::uint64_t tag, const ExchangeOutcome& outcome,
                       Exchange& followUp) override {
        const std::size_t server = tag >> kAskedBits;
        const std::uint64_t asked = tag & ((1U << kAskedBits) - 1);
        ServerAnswer& answer = answers_[server];
        if (asked != kIdentity && asked != kSettings) {
            PortAnswer& port = answer.ports[asked - 1];
            port.error = outcome.error;
            std::copy(outcome.reply.begin(), outcome.reply.end(), port.reply.begin());
            if (outcome.error == 0) EndQueueReply(port.reply, outcome.reply.size());
            if (--outstanding_[server] == 0) answer.totalTime = Since(started_[server]);
            return false;
        }
        const bool identity = asked == kIdentity;
        if (identity) answer.responseTime = Since(started_[server]);
        if (outcome.error != 0) {
            answer.controlError = outcome.error;
            if (identity) {
                answer.outcome = outcome.step == ExchangeStep::kConnect
                                     ? ReadOutcome::kNoConnection
                                     : ReadOutcome::kNotIdentified;
            }
            return ControlEnded(server, !identity);
        }
        const ControlRecord record =
            ControlReply(identity ? identityRequest_ : settingsRequest_, outcome.reply);
        if (!CommandSucceeded(0, record)) {
            if (identity) answer.outcome = ReadOutcome::kNotIdentified;
            return ControlEnded(server, !identity);
        }
        if (!identity) {
            answer.reading.settings = ReadSettings(record);
            answer.outcome = ReadOutcome::kRead;
            return ControlEnded(server, true);
        }
        answer.reading.identity = ReadIdentity(record);
        answer.outcome = ReadOutcome::kNoSettings;
        if (!query_.settings) return ControlEnded(server, true);
        followUp = Control(server, kSettings);
        return true;
    }

  private:
    static std::uint64_t Tag(std::size_t server, std::uint64_t asked) {
        return (static_cast<std::uint64_t>(server) << kAskedBits) | asked;
    }

    [[nodiscard]] sockaddr_in To(std::size_t server, std::uint16_t port) const {
        sockaddr_in to = servers_[server];
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        return to;
    }

    [[nodiscard]] Exchange Control(std::size_t server, std::uint64_t asked) const {
        const ControlRecord& request = asked == kIdentity ? identityRequest_ : settingsRequest_;
        return {Tag(server, asked),
                To(server, CONTROL_PORT),
                {reinterpret_cast<const char*>(&request), sizeof request},
                sizeof(ControlRecord)};
    }

    // The control connection is done; an identified server's ports are asked next.
    bool ControlEnded(std::size_t server, bool identified) {
        ServerAnswer& answer = answers_[server];
        for (int port = 1; identified && port <= 4; ++port) {
            if (!answer.reading.identity.ports.Has(port)) continue;
            if ((query_.portMask & (1U << (port - 1))) == 0) continue;
            answer.ports[port - 1].asked = true;
            ++outstanding_[server];
            queueStates_.emplace_back(server, port);
        }
        if (outstanding_[server] == 0) answer.totalTime = Since(started_[server]);
        return false;
    }

    std::span<const sockaddr_in> servers_;
    FleetQuery query_;
    std::vector<ServerAnswer> answers_;
    std::vector<Clock::time_point> started_;
    std::vector<std::uint8_t> outstanding_;  // queue states asked and not yet answered
    std::size_t nextServer_ = 0;
    std::deque<std::pair<std::size_t, int>> queueStates_;  // (server, port) waiting
    ControlRecord identityRequest_{};
    ControlRecord settingsRequest_{};
    std::array<LpdRequest, 4> queueRequests_{};
};

}  // namespace

std::vector<ServerAnswer> PollServers(std::span<const sockaddr_in> servers,
                                      const FleetOptions& options) {
    if (servers.empty()) return {};
    FleetRun run(servers, options.query);
    platform::net::EventLoop loop;
    if (!loop.Valid()) {
        const int error = errno != 0 ? errno : -1;
        std::vector<ServerAnswer> answers = run.TakeAnswers();
        for (ServerAnswer& answer : answers) answer.controlError = error;
        return answers;
    }
    ExchangePool pool(loop, run, options.limit, options.maxSockets);
    pool.Start();
    loop.Run();
    return run.TakeAnswers();
}

}  // namespace device
