// Corvane's sequence per server, on the exchange pool: the identity, then (on the same
// control connection) the settings, then each present, asked port's queue state on a
// connection of its own. Queue states of servers under way go before servers not yet
// started, so that started servers finish. A server's answer is held from its start
// until it and every server before it are complete, then handed over (HeldAnswers,
// device/held_answers.h). With a budget per
// server, every exchange of a server carries the deadline set at its start (a step
// before the control connect, such as a name lookup, would take the same), so each of
// its steps waits at most what is left of it.
#include "device/fleet_poll.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "device/control_record.h"
#include "device/exchange_pool.h"
#include "device/held_answers.h"
#include "device/port_number.h"
#include "platform/net/event_loop.h"

namespace device {
namespace {

using Clock = std::chrono::steady_clock;

// An exchange's tag: the server's index, and below it what is asked: the identity, the
// settings, or the queue state of port 1 to 4.
constexpr unsigned kAskedBits = 3;
constexpr std::uint64_t kIdentity = 0;
constexpr std::uint64_t kSettings = 5;
// A server's connections at most: its control connection and four queue states.
constexpr std::size_t kConnectionsPerServer = 5;

std::chrono::microseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

class FleetRun final : public ExchangeClient {
  public:
    FleetRun(std::span<const sockaddr_in> servers, const FleetOptions& options,
             const TakeAnswer& take)
        : servers_(servers),
          query_(options.query),
          limit_(options.limit),
          take_(take),
          held_(take) {
        // The requests are the same for every server: made once, lent to the pool.
        BuildRequest(identityRequest_, CMD_GET_IDENTITY, 0, 0);
        BuildRequest(settingsRequest_, CMD_GET_SETTINGS, 0, 0);
        for (const int port : kPortNumbers) {
            PortSlot(queueRequests_, port) = MakeLpdRequest(kLpdLongQueueState, QueueName(port));
        }
    }

    // Servers are started while fewer than `most` are under way: each may then have its
    // control connection and its four queue states open at once, and no more answers are
    // held than the connections can fill.
    void LimitServersUnderWay(std::size_t most) { mostUnderWay_ = std::max<std::size_t>(1, most); }

    // The loop could not be made: every server fails with `error`, in order.
    void FailAll(int error) {
        for (std::size_t server = 0; server < servers_.size(); ++server) {
            ServerAnswer answer;
            answer.controlError = error;
            take_(server, answer);
        }
    }

    bool NextExchange(Exchange& next) override {
        if (!queueStates_.empty()) {
            const QueueAsked asked = queueStates_.front();
            queueStates_.pop_front();
            next = {.tag = Tag(asked.server, asked.port),
                    .to = To(asked.server, kLpdPort),
                    .request = PortSlot(queueRequests_, asked.port),
                    .replyMax = kQueueReplyMax,
                    .read = ReplyRead::kUntilClosed,
                    .deadline = asked.deadline,
                    .hint = &PortSlot(held_.Of(asked.server).answer.ports, asked.port)};
            return true;
        }
        if (nextServer_ == servers_.size() || underWay_ >= mostUnderWay_) return false;
        const std::size_t server = nextServer_++;
        ++underWay_;
        HeldAnswer& held = held_.Start(server);
        held.started = Clock::now();
        // A limit already started (a session's) keeps its deadline for its one server.
        if (limit_.HasDeadline() || limit_.perServer.count() > 0) {
            held.deadline =
                limit_.HasDeadline() ? limit_.deadline : held.started + limit_.perServer;
        }
        next = Control(server, kIdentity);
        return true;
    }

    bool ExchangeEnded(std::uint64_t tag, const ExchangeOutcome& outcome,
                       Exchange& followUp) override {
        const std::size_t server = tag >> kAskedBits;
        const std::uint64_t asked = tag & ((1U << kAskedBits) - 1);
        HeldAnswer& held = held_.Of(server);
        ServerAnswer& answer = held.answer;
        if (asked != kIdentity && asked != kSettings) {
            PortAnswer& port = PortSlot(answer.ports, static_cast<int>(asked));
            port.error = outcome.error;
            port.cut = outcome.cut;
            port.reply.assign(outcome.reply.data(), outcome.reply.size());
            if (--held.outstanding == 0) Complete(held);
            return false;
        }
        const bool identity = asked == kIdentity;
        if (identity) answer.responseTime = Since(held.started);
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
            ReplyOver(identity ? identityRequest_ : settingsRequest_, outcome.reply);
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

    [[nodiscard]] Exchange Control(std::size_t server, std::uint64_t asked) {
        const ControlRecord& request = asked == kIdentity ? identityRequest_ : settingsRequest_;
        return {Tag(server, asked),
                To(server, CONTROL_PORT),
                {reinterpret_cast<const char*>(&request), sizeof request},
                sizeof(ControlRecord),
                ReplyRead::kOneReceive,
                held_.Of(server).deadline,
                &held_.Of(server).answer};
    }

    // The control connection is done; an identified server's ports are asked next.
    bool ControlEnded(std::size_t server, bool identified) {
        HeldAnswer& held = held_.Of(server);
        ServerAnswer& answer = held.answer;
        for (const int port : kPortNumbers) {
            if (!identified || !answer.reading.identity.ports.Has(port)) continue;
            if ((query_.portMask & PortBit(port)) == 0) continue;
            PortSlot(answer.ports, port).asked = true;
            ++held.outstanding;
            queueStates_.push_back({server, port, held.deadline});
        }
        if (held.outstanding == 0) Complete(held);
        return false;
    }

    void Complete(HeldAnswer& held) {
        held.answer.totalTime = Since(held.started);
        --underWay_;
        held_.Complete(held);
    }

    std::span<const sockaddr_in> servers_;
    FleetQuery query_;
    TimeLimit limit_;
    const TakeAnswer& take_;
    HeldAnswers held_;
    std::size_t nextServer_ = 0;
    std::size_t underWay_ = 0;  // started and not yet complete
    std::size_t mostUnderWay_ = SIZE_MAX;
    // A queue state waiting for a connection, with what it needs to start, so that the
    // server's place is not reached for it before its reply.
    struct QueueAsked {
        std::size_t server;
        int port;
        Clock::time_point deadline;
    };
    std::deque<QueueAsked> queueStates_;
    ControlRecord identityRequest_{};
    ControlRecord settingsRequest_{};
    std::array<LpdRequest, kPortCount> queueRequests_{};
};

}  // namespace

std::vector<ServerAnswer> PollServers(std::span<const sockaddr_in> servers,
                                      const FleetOptions& options) {
    std::vector<ServerAnswer> answers;
    answers.reserve(servers.size());
    PollServers(servers, options, [&answers](std::size_t, ServerAnswer& answer) {
        answers.push_back(std::move(answer));
    });
    return answers;
}

void PollServers(std::span<const sockaddr_in> servers, const FleetOptions& options,
                 const TakeAnswer& take) {
    if (servers.empty()) return;
    FleetRun run(servers, options, take);
    platform::net::EventLoop loop;
    if (!loop.Valid()) {
        run.FailAll(errno != 0 ? errno : -1);
        return;
    }
    ExchangePool pool(loop, run, options.limit, options.maxSockets);
    run.LimitServersUnderWay(pool.Budget() / kConnectionsPerServer);
    pool.Start();
    loop.Run();
}

// The asking's parts, in the order they are made and the reverse of their end: the pool
// goes first, closing what is open, before the run it asks.
class FleetAsking::Run {
  public:
    Run(platform::net::EventLoop& loop, std::vector<sockaddr_in> servers,
        const FleetOptions& options, TakeAnswer take, std::function<void()> done)
        : loop_(loop),
          servers_(std::move(servers)),
          take_(std::move(take)),
          done_(std::move(done)),
          counted_([this](std::size_t index, ServerAnswer& answer) {
              take_(index, answer);
              if (++taken_ == servers_.size()) Finish();
          }),
          run_(servers_, options, counted_),
          pool_(loop, run_, options.limit, options.maxSockets) {
        run_.LimitServersUnderWay(pool_.Budget() / kConnectionsPerServer);
    }
    ~Run() { loop_.Cancel(finish_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void Start() {
        if (servers_.empty()) {
            Finish();
        } else {
            pool_.Start();
        }
    }

  private:
    // Told from a timer, once the pool's calls have returned: the owner may drop the
    // asking when it hears it.
    void Finish() {
        finish_ = loop_.After(std::chrono::milliseconds(0), [this] {
            finish_ = 0;
            const std::function<void()> done = std::move(done_);
            done();
        });
    }

    platform::net::EventLoop& loop_;
    std::vector<sockaddr_in> servers_;
    TakeAnswer take_;
    std::function<void()> done_;
    TakeAnswer counted_;
    std::size_t taken_ = 0;
    platform::net::EventLoop::TimerId finish_ = 0;
    FleetRun run_;
    ExchangePool pool_;
};

FleetAsking::FleetAsking(platform::net::EventLoop& loop, std::vector<sockaddr_in> servers,
                         const FleetOptions& options, TakeAnswer take, std::function<void()> done)
    : run_(std::make_unique<Run>(loop, std::move(servers), options, std::move(take),
                                 std::move(done))) {}

FleetAsking::~FleetAsking() = default;

void FleetAsking::Start() {
    run_->Start();
}

}  // namespace device
