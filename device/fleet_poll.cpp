#include "fleet_poll.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>

#include "control_exchange.h"
#include "net/poller.h"

namespace device {
namespace {

namespace net = platform::net;
using Clock = std::chrono::steady_clock;

// Descriptors left for everything else the process opens while a fleet is asked.
constexpr std::size_t kReservedDescriptors = 32;
// Ready sockets taken from one wait.
constexpr std::size_t kReadyBatch = 256;
// Job kind of the control connection; 1..4 are the ports' queue state connections.
constexpr std::uint8_t kControl = 0;

enum class Step : std::uint8_t { kConnect, kSend, kReceive };

struct Job {
    std::uint32_t server = 0;
    std::uint8_t kind = kControl;
};

// One connection in flight, in a slot of its own; the slot's index is its poll token.
struct Connection {
    net::ScopedSocket socket;
    Job job;
    Step step = Step::kConnect;
    bool settingsAsked = false;  // the control command in hand is the settings command
    std::size_t sent = 0;
    std::uint32_t generation = 0;  // a deadline counts only for the step it was set for
    ControlRecord record{};
    LpdRequest request{};
};

// Every step has the same limit, so deadlines fall due in the order they were set: a
// plain queue holds them, and an entry whose step has ended is skipped when it comes up.
struct Deadline {
    Clock::time_point at;
    std::uint32_t slot;
    std::uint32_t generation;
};

std::chrono::microseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

class FleetRun {
  public:
    FleetRun(std::span<const sockaddr_in> servers, const FleetOptions& options)
        : servers_(servers),
          options_(options),
          answers_(servers.size()),
          started_(servers.size()),
          outstanding_(servers.size(), 0) {
        std::size_t budget = options.maxSockets != 0 ? options.maxSockets
                                                     : net::DescriptorBudget(kReservedDescriptors);
        budget = std::max<std::size_t>(1, std::min(budget, servers.size() * 4 + 1));
        slots_.resize(budget);
        free_.reserve(budget);
        for (std::size_t i = budget; i > 0; --i) free_.push_back(static_cast<std::uint32_t>(i - 1));
    }

    std::vector<ServerAnswer> Run() {
        if (!poller_.Valid()) {
            for (ServerAnswer& answer : answers_) answer.controlError = errno != 0 ? errno : -1;
            return std::move(answers_);
        }
        std::vector<net::Poller::Ready> ready(kReadyBatch);
        for (;;) {
            StartWaitingJobs();
            if (active_ == 0) break;
            const int n = poller_.Wait(ready, MillisecondsToNextDeadline());
            if (n == net::SOCKET_ERROR && errno != EINTR) break;
            for (int i = 0; i < n; ++i) Handle(static_cast<std::uint32_t>(ready[i].token));
            ExpireDeadlines();
        }
        return std::move(answers_);
    }

  private:
    [[nodiscard]] bool Waiting() const { return !queueJobs_.empty() || next_ < servers_.size(); }

    // Queue states of servers under way first, so that started servers finish.
    void StartWaitingJobs() {
        while (!free_.empty() && Waiting()) {
            Job job;
            if (!queueJobs_.empty()) {
                job = queueJobs_.front();
                queueJobs_.pop_front();
            } else {
                job.server = static_cast<std::uint32_t>(next_++);
                started_[job.server] = Clock::now();
            }
            Start(job);
        }
    }

    void Start(const Job& job) {
        const std::uint32_t slot = free_.back();
        free_.pop_back();
        ++active_;
        Connection& c = slots_[slot];
        c.job = job;
        c.step = Step::kConnect;
        c.settingsAsked = false;
        sockaddr_in to = servers_[job.server];
        to.sin_family = AF_INET;
        to.sin_port = htons(job.kind == kControl ? CONTROL_PORT : kLpdPort);
        c.socket = net::ScopedSocket(net::StartConnect(to));
        if (!c.socket.Valid()) {
            Fail(slot, ErrorCode(net::WSAGetLastError()));
            return;
        }
        if (poller_.Watch(c.socket.Get(), net::kWritable, slot) != 0) {
            Fail(slot, ErrorCode(errno));
            return;
        }
        SetDeadline(slot);
    }

    void Handle(std::uint32_t slot) {
        Connection& c = slots_[slot];
        if (!c.socket.Valid()) return;
        switch (c.step) {
            case Step::kConnect: {
                const int error = net::ConnectError(c.socket.Get());
                if (error != 0) {
                    Fail(slot, error);
                } else {
                    BeginSend(slot);
                }
                break;
            }
            case Step::kSend:
                GoOnSending(slot);
                break;
            case Step::kReceive:
                Receive(slot);
                break;
        }
    }

    void BeginSend(std::uint32_t slot) {
        Connection& c = slots_[slot];
        if (c.job.kind == kControl) {
            BuildRequest(c.record, c.settingsAsked ? CMD_GET_SETTINGS : CMD_GET_IDENTITY, 0, 0);
        } else {
            c.request = MakeLpdRequest(kLpdLongQueueState, QueueName(c.job.kind));
        }
        c.step = Step::kSend;
        c.sent = 0;
        SetDeadline(slot);
        GoOnSending(slot);
    }

    void GoOnSending(std::uint32_t slot) {
        Connection& c = slots_[slot];
        const bool control = c.job.kind == kControl;
        const char* data = control ? reinterpret_cast<const char*>(&c.record) : c.request.data();
        const std::size_t size = control ? sizeof c.record : c.request.size();
        const int n = net::Send(c.socket.Get(), data + c.sent, size - c.sent, 0);
        if (n == net::SOCKET_ERROR) {
            const int error = net::WSAGetLastError();
            if (error != EAGAIN && error != EWOULDBLOCK) {
                Fail(slot, ErrorCode(error));
            } else {
                Watch(slot, net::kWritable);
            }
            return;
        }
        c.sent += static_cast<std::size_t>(n);
        if (c.sent < size) {
            Watch(slot, net::kWritable);
            return;
        }
        c.step = Step::kReceive;
        SetDeadline(slot);
        Watch(slot, net::kReadable);
    }

    void Receive(std::uint32_t slot) {
        Connection& c = slots_[slot];
        ServerAnswer& answer = answers_[c.job.server];
        if (c.job.kind != kControl) {
            PortAnswer& port = answer.ports[c.job.kind - 1];
            const int n = net::Recv(c.socket.Get(), port.reply.data(), kQueueReceiveMax, 0);
            if (n == net::SOCKET_ERROR) {
                NotReceived(slot);
                return;
            }
            EndQueueReply(port.reply, static_cast<std::size_t>(n));
            port.error = 0;
            const std::uint32_t server = c.job.server;
            Release(slot);
            AnswerCame(server);
            return;
        }
        const int n = net::Recv(c.socket.Get(), &c.record, sizeof c.record, 0);
        if (n == net::SOCKET_ERROR) {
            NotReceived(slot);
            return;
        }
        const bool done = CommandSucceeded(0, c.record);
        if (!c.settingsAsked) {
            answer.responseTime = Since(started_[c.job.server]);
            if (!done) {
                answer.outcome = ReadOutcome::kNotIdentified;
                EndControl(slot, false);
                return;
            }
            answer.reading.identity = ReadIdentity(c.record);
            answer.outcome = ReadOutcome::kNoSettings;
            if (options_.query.settings) {
                c.settingsAsked = true;
                BeginSend(slot);
                return;
            }
        } else if (done) {
            answer.reading.settings = ReadSettings(c.record);
            answer.outcome = ReadOutcome::kRead;
        }
        EndControl(slot, true);
    }

    // A receive that failed; a wake-up with nothing to read waits on.
    void NotReceived(std::uint32_t slot) {
        const int error = net::WSAGetLastError();
        if (error != EAGAIN && error != EWOULDBLOCK) Fail(slot, ErrorCode(error));
    }

    void Fail(std::uint32_t slot, int error) {
        Connection& c = slots_[slot];
        ServerAnswer& answer = answers_[c.job.server];
        if (c.job.kind != kControl) {
            answer.ports[c.job.kind - 1].error = error;
            const std::uint32_t server = c.job.server;
            Release(slot);
            AnswerCame(server);
            return;
        }
        answer.controlError = error;
        if (!c.settingsAsked) {
            answer.responseTime = Since(started_[c.job.server]);
            answer.outcome =
                c.step == Step::kConnect ? ReadOutcome::kNoConnection : ReadOutcome::kNotIdentified;
        }
        EndControl(slot, c.settingsAsked);
    }

    // The control connection is done; an identified server's ports are asked next.
    void EndControl(std::uint32_t slot, bool identified) {
        const std::uint32_t server = slots_[slot].job.server;
        Release(slot);
        ServerAnswer& answer = answers_[server];
        if (identified) {
            for (std::uint8_t port = 1; port <= 4; ++port) {
                if (!answer.reading.identity.ports.Has(port)) continue;
                if ((options_.query.portMask & (1U << (port - 1))) == 0) continue;
                answer.ports[port - 1].asked = true;
                ++outstanding_[server];
                queueJobs_.push_back({server, port});
            }
        }
        if (outstanding_[server] == 0) answer.totalTime = Since(started_[server]);
    }

    void AnswerCame(std::uint32_t server) {
        if (--outstanding_[server] == 0) answers_[server].totalTime = Since(started_[server]);
    }

    void Release(std::uint32_t slot) {
        Connection& c = slots_[slot];
        c.socket.Close();  // a closed socket leaves the poll set
        ++c.generation;
        free_.push_back(slot);
        --active_;
    }

    void Watch(std::uint32_t slot, std::uint32_t events) {
        Connection& c = slots_[slot];
        if (poller_.Rewatch(c.socket.Get(), events, slot) != 0) Fail(slot, ErrorCode(errno));
    }

    void SetDeadline(std::uint32_t slot) {
        Connection& c = slots_[slot];
        ++c.generation;
        // Without a limit of its own every call waits as the platform's would.
        if (options_.limit.Bounded()) {
            deadlines_.push_back({Clock::now() + options_.limit.perCall, slot, c.generation});
        }
    }

    [[nodiscard]] bool Current(const Deadline& d) const {
        return slots_[d.slot].socket.Valid() && slots_[d.slot].generation == d.generation;
    }

    int MillisecondsToNextDeadline() {
        while (!deadlines_.empty() && !Current(deadlines_.front())) deadlines_.pop_front();
        if (deadlines_.empty()) return -1;
        const auto left = deadlines_.front().at - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        // Rounded up, so that a wake-up never comes before the deadline.
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    void ExpireDeadlines() {
        const Clock::time_point now = Clock::now();
        while (!deadlines_.empty() && deadlines_.front().at <= now) {
            const Deadline d = deadlines_.front();
            deadlines_.pop_front();
            if (!Current(d)) continue;
            // As the blocking client reports it: a connect times out, a send or receive
            // would block.
            Fail(d.slot, slots_[d.slot].step == Step::kConnect ? ETIMEDOUT : EAGAIN);
        }
    }

    static int ErrorCode(int error) { return error != 0 ? error : -1; }

    std::span<const sockaddr_in> servers_;
    FleetOptions options_;
    std::vector<ServerAnswer> answers_;
    std::vector<Clock::time_point> started_;
    std::vector<std::uint8_t> outstanding_;  // queue states asked and not yet answered
    net::Poller poller_;
    std::vector<Connection> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t active_ = 0;
    std::size_t next_ = 0;  // the next server not yet started
    std::deque<Job> queueJobs_;
    std::deque<Deadline> deadlines_;
};

}  // namespace

std::vector<ServerAnswer> PollServers(std::span<const sockaddr_in> servers,
                                      const FleetOptions& options) {
    if (servers.empty()) return {};
    FleetRun run(servers, options);
    return run.Run();
}

}  // namespace device
