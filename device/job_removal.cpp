/*
 * Removes the job in hand on one port in two stages on an event loop. First, a fleet query asks
 * the server for its identity and that port's queue, without settings. Then FindJobInHand judges
 * the answer, the caller's agreement is asked, and RemoveCommand sends the remove-jobs request
 * through a single-exchange ExchangePool. Steps owns both stages and drops the query before the
 * command is made. RemoveJobInHand runs the same steps on a loop of its own and returns what done
 * was given.
 */
#include "device/job_removal.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "device/exchange_pool.h"
#include "device/fleet_hosts.h"
#include "device/lpd_client.h"
#include "device/port_number.h"
#include "device/queue_view.h"
#include "platform/net/event_loop.h"

namespace device {
namespace {

namespace net = platform::net;

// What the server's answer says before anything is sent: false with the outcome when
// nothing can be removed; true with the job when one is in hand.
bool FindJobInHand(JobRemoval& removal, int portNumber) {
    const ServerAnswer& answer = removal.answer;
    // The checks run in this order, so the outcome is the first thing missing: no connection
    // before no identity, before no port, and so on.
    if (answer.outcome == ReadOutcome::kNoConnection) {
        removal.outcome = RemovalOutcome::kNoConnection;
        return false;
    }
    if (!Identified(answer)) {
        removal.outcome = RemovalOutcome::kNotIdentified;
        return false;
    }
    if (!answer.reading.identity.ports.Has(portNumber)) {
        removal.outcome = RemovalOutcome::kNoSuchPort;
        return false;
    }
    const QueueView view = ViewOf(PortSlot(answer.ports, portNumber));
    if (!view.answered) {
        removal.outcome = RemovalOutcome::kQueueNotAnswered;
        return false;
    }
    if (!view.jobInHand) {
        removal.outcome = RemovalOutcome::kNoJobInHand;
        return false;
    }
    // The number comes from the first job listed, or stays empty when the reply lists none.
    removal.job = {std::string(view.file), std::string(view.user), std::string(view.host),
                   std::string(view.time),
                   view.jobs.empty() ? std::string() : std::string(view.jobs.front().number)};
    return true;
}

// The remove-jobs command of one port: connected, sent, and its answer received once
// and not looked at. Sent once the send went through, whatever the receive brings.
class RemoveCommand final : public ExchangeClient {
  public:
    using Ended = std::function<void(bool sent)>;
    // pool_ is declared last, so it is built after the fields NextExchange reads and destroyed
    // before them.
    RemoveCommand(net::EventLoop& loop, const sockaddr_in& server, TimeLimit limit, int portNumber,
                  Ended ended)
        : loop_(loop),
          server_(server),
          deadline_(limit.deadline),
          queue_(QueueName(portNumber)),
          ended_(std::move(ended)),
          pool_(loop, *this, limit, 1) {
        // When QueueName gives no queue for the port, Start reports not sent without connecting.
        if (queue_ != nullptr) request_ = MakeLpdRequest(kLpdRemoveJobs, queue_);
    }
    ~RemoveCommand() override { loop_.Cancel(finish_); }
    RemoveCommand(const RemoveCommand&) = delete;
    RemoveCommand& operator=(const RemoveCommand&) = delete;

    void Start() {
        if (queue_ == nullptr) {
            Finish(false);
            return;
        }
        pool_.Start();
    }

    bool NextExchange(Exchange& next) override {
        // Only one exchange is ever handed out.
        if (given_) return false;
        given_ = true;
        next = {.tag = 0,
                .to = server_,
                .request = request_,
                .replyMax = kRemoveAnswerMax,
                .read = ReplyRead::kOneReceive,
                .deadline = deadline_};
        // The server's address is kept, but the port is always the LPD port, whatever port
        // `server` held.
        next.to.sin_family = AF_INET;
        next.to.sin_port = htons(kLpdPort);
        return true;
    }

    bool ExchangeEnded(std::uint64_t, const ExchangeOutcome& outcome, Exchange&) override {
        // Sent when there was no error, or when the error came while receiving, after the request
        // had gone out.
        Finish(outcome.error == 0 || outcome.step == ExchangeStep::kReceive);
        return false;
    }

  private:
    // Told from a timer, once the pool's calls have returned.
    void Finish(bool sent) {
        // ended_ is moved into a local before it is called, and finish_ is zeroed first, so the
        // callback may destroy this command without the destructor cancelling a spent timer.
        finish_ = loop_.After(std::chrono::milliseconds(0), [this, sent] {
            finish_ = 0;
            const Ended ended = std::move(ended_);
            ended(sent);
        });
    }

    net::EventLoop& loop_;
    sockaddr_in server_;
    TimeLimit::Clock::time_point deadline_;
    const char* queue_;
    LpdRequest request_{};
    Ended ended_;
    bool given_ = false;
    net::EventLoop::TimerId finish_ = 0;
    ExchangePool pool_;
};

}  // namespace

class JobRemovalRun::Steps {
  public:
    // A limit without a deadline is started here, so its budget runs from the run's creation.
    Steps(net::EventLoop& loop, const sockaddr_in& server, TimeLimit limit, int portNumber,
          AgreeToRemove agree, Done done)
        : loop_(loop),
          server_(server),
          limit_(limit.HasDeadline() ? limit : limit.Started()),
          port_(portNumber),
          agree_(std::move(agree)),
          done_(std::move(done)) {}

    void Start() {
        FleetOptions options;
        options.limit = limit_;
        options.query.settings = false;
        // Only the removed port's queue is asked for.
        options.query.portMask = PortBit(port_);
        asking_ = std::make_unique<FleetAsking>(
            loop_, std::vector<sockaddr_in>{server_}, options,
            [this](std::size_t, ServerAnswer& answer) { removal_.answer = std::move(answer); },
            [this] { Asked(); });
        asking_->Start();
    }

  private:
    // The server answered (or not): the job in hand checked, agreed to and removed.
    void Asked() {
        asking_.reset();
        if (!FindJobInHand(removal_, port_)) {
            Finish();
            return;
        }
        // Without an agree function, the job is removed unasked.
        if (agree_ && !agree_(removal_.job)) {
            removal_.outcome = RemovalOutcome::kDeclined;
            Finish();
            return;
        }
        command_ =
            std::make_unique<RemoveCommand>(loop_, server_, limit_, port_, [this](bool sent) {
                removal_.outcome = sent ? RemovalOutcome::kRemoved : RemovalOutcome::kNotSent;
                Finish();
            });
        command_->Start();
    }

    // Always from a timer of the loop: the owner may drop the run when it hears it.
    void Finish() {
        // Both are moved into locals so that `done` may destroy this Steps.
        JobRemoval removal = std::move(removal_);
        const Done done = std::move(done_);
        done(removal);
    }

    net::EventLoop& loop_;
    sockaddr_in server_;
    TimeLimit limit_;
    int port_;
    AgreeToRemove agree_;
    Done done_;
    JobRemoval removal_;
    std::unique_ptr<FleetAsking> asking_;
    std::unique_ptr<RemoveCommand> command_;
};

JobRemovalRun::JobRemovalRun(net::EventLoop& loop, const sockaddr_in& server, TimeLimit limit,
                             int portNumber, AgreeToRemove agree, Done done)
    : steps_(std::make_unique<Steps>(loop, server, limit, portNumber, std::move(agree),
                                     std::move(done))) {}

JobRemovalRun::~JobRemovalRun() = default;

void JobRemovalRun::Start() {
    steps_->Start();
}

JobRemoval RemoveJobInHand(const Session& session, int portNumber, const AgreeToRemove& agree) {
    JobRemoval removal;
    net::EventLoop loop;
    if (!loop.Valid()) {
        // A nonzero error even when errno is 0; the outcome stays kNoConnection.
        removal.answer.controlError = errno != 0 ? errno : -1;
        return removal;
    }
    JobRemovalRun run(loop, session.socketAddress, session.timeLimit, portNumber, agree,
                      [&removal](JobRemoval& done) { removal = std::move(done); });
    run.Start();
    loop.Run();
    return removal;
}

}  // namespace device
