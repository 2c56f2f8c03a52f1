// A pool of request/reply exchanges on one event loop: each exchange connects to an IPv4
// address and port, sends a request, reads its reply, and is handed back to its client
// with the reply's bytes or the error of the step that failed. The pool knows nothing of
// what the bytes mean.
//
// The client hands out exchanges one at a time whenever a connection is free, so the
// order in which waiting work starts is the client's; the connections open at once never
// exceed the pool's budget. Each step (connect, send, receive) is bounded by the step
// limit, counted from the loop's wake-up in which it began (EventLoop::Now), and by the
// exchange's own deadline if it has one: a step moves the deadline of
// its connection's place, whose one timer, set with the step limit (one delay, which the
// loop keeps in order at no cost), waits on for what is left of the deadline when it
// comes; only a deadline before the timer's moves the timer.
// When a reply came, the client may send a follow-up request on the same connection.
//
// The sockets are the loop's as one handler's (ReadyHandler), each watched once,
// edge-triggered, for its whole exchange: a step changes no watch, and a place's next
// exchange is told apart from the last one's socket by the uses counted in its token.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "device/time_limit.h"
#include "platform/net/event_loop.h"
#include "platform/net/socket_calls.h"

namespace device {

/// The steps of an exchange, in order.
enum class ExchangeStep : std::uint8_t { kConnect, kSend, kReceive };

/// How a reply is read.
enum class ReplyRead : std::uint8_t {
    /// One receive of at most the reply's size: what the peer sent first.
    kOneReceive,
    /// Receives until the peer closes. A reply that fills the reply's size before the
    /// close is handed over as it is, marked cut; the rest is not read.
    kUntilClosed,
};

/// One exchange: a request sent on a connection and its reply read.
struct Exchange {
    /// The client's own: which exchange this is, handed back when it ends.
    std::uint64_t tag = 0;
    /// Where to connect; not looked at for a follow-up.
    sockaddr_in to{};
    /// The request's bytes: they stay the client's, as they are, until the exchange ends.
    std::span<const char> request;
    /// The most bytes the reply may have.
    std::size_t replyMax = 0;
    ReplyRead read = ReplyRead::kOneReceive;
    /// The epoch: none; else no step of the exchange waits past it (each step's limit is
    /// then the step limit or what is left until it, whichever is less). A client gives
    /// all the exchanges of one piece of work the same, so that they share one budget.
    TimeLimit::Clock::time_point deadline{};
    /// What the client's ExchangeEnded touches first, if anything: the pool fetches it
    /// into the cache while the reply's receive is in the kernel.
    const void* hint = nullptr;
};

/// How an exchange ended.
struct ExchangeOutcome {
    /// 0: the reply is in `reply` (empty when the peer closed without one); else the
    /// error of the step that failed: ETIMEDOUT for a connect past the step limit, EAGAIN
    /// for a send or a receive past it, else the socket's own error (-1 when none was
    /// given).
    int error = 0;
    /// The step that failed; kReceive when the reply came.
    ExchangeStep step = ExchangeStep::kConnect;
    /// The reply's bytes, valid during the call that hands them over.
    std::span<const char> reply;
    /// Read until closed: the reply filled its size and the peer had more, or had not
    /// closed yet when it did.
    bool cut = false;
};

/// What a pool works for: it hands out exchanges and hears how each ended.
class ExchangeClient {
  public:
    virtual ~ExchangeClient() = default;
    /// Fills `next` with the exchange to start now; false when none waits now. Asked
    /// whenever a connection is free.
    virtual bool NextExchange(Exchange& next) = 0;
    /// The exchange tagged `tag` ended. After a reply, the client may fill `followUp`
    /// (tag, request, reply size, reading) and return true to send it on the same
    /// connection; otherwise (and after a failure, whatever it returns) the connection is
    /// closed. May be called from within NextExchange's caller when a start fails at once.
    virtual bool ExchangeEnded(std::uint64_t tag, const ExchangeOutcome& outcome,
                               Exchange& followUp) = 0;
};

class ExchangePool final : private platform::net::ReadyHandler {
  public:
    /// Exchanges of `client` on `loop`, at most `maxConnections` open at once (0: what
    /// the descriptor limit leaves), each connect, send and receive bounded by
    /// `stepLimit`'s limit of each call (none: they wait as the platform's calls do, or
    /// until the exchange's deadline).
    ExchangePool(platform::net::EventLoop& loop, ExchangeClient& client, TimeLimit stepLimit,
                 std::size_t maxConnections);
    /// Closes what is still open, without telling the client.
    ~ExchangePool() override;
    ExchangePool(const ExchangePool&) = delete;
    ExchangePool& operator=(const ExchangePool&) = delete;

    /// Starts the client's exchanges in the free connections; from then on the pool
    /// starts more by itself as connections free, while the loop runs. The loop has
    /// nothing left to wait for once every exchange ended and the client has no more.
    void Start();

    /// The most connections open at once.
    [[nodiscard]] std::size_t Budget() const { return budget_; }

  private:
    // What every step touches first, in one cache line: thousands of places are far
    // apart in memory, and each wake-up reaches one of them cold.
    struct alignas(64) Connection {
        platform::net::ScopedSocket socket;
        std::uint16_t uses = 0;  // exchanges begun in this place, counted round 4096
        std::uint64_t tag = 0;
        platform::net::EventLoop::Clock::time_point stepDeadline;
        ExchangeStep step = ExchangeStep::kConnect;
        ReplyRead read = ReplyRead::kOneReceive;
        bool busy = false;       // an exchange is under way in this place
        bool stepArmed = false;  // the step's time limit runs
        bool unread = false;     // a one-receive reply filled its room: more may wait
        bool watched = false;    // the socket is in the loop's set
        std::uint32_t sent = 0;
        std::span<const char> request;
        std::uint32_t replyMax = 0;
        const void* hint = nullptr;
        // Less often.
        platform::net::EventLoop::TimerId timer = 0;
        platform::net::EventLoop::Clock::time_point timerDue;  // the deadline `timer` was set for
        platform::net::EventLoop::Clock::time_point deadline;  // the exchange's, if any
        // A reply read until the close that came in more than one wake-up: what came in
        // the ones before. Most replies come whole in one and never touch it.
        std::vector<char> reply;
    };

    // The loop's: a place's socket is ready, named by the place and its uses, so that a
    // closed socket's last events never reach the place's next exchange.
    void OnReady(std::uint32_t token, std::uint32_t events) override;
    void Upcoming(std::uint32_t token) const override;
    static std::uint32_t TokenOf(std::uint32_t index, std::uint16_t uses) {
        return index | (static_cast<std::uint32_t>(uses) << kIndexBits);
    }
    static std::uint32_t PlaceOf(std::uint32_t token) { return token & ((1U << kIndexBits) - 1); }

    void Begin(const Exchange& exchange);
    void Load(Connection& c, const Exchange& exchange);
    void Step(std::uint32_t index, std::uint32_t events);
    void BeginSend(std::uint32_t index);
    void GoOnSending(std::uint32_t index);
    void Receive(std::uint32_t index);
    /// Starts the time limit of the step in hand, unless it runs already.
    void ArmStep(std::uint32_t index);
    void NextStep(Connection& c, ExchangeStep step);
    /// The exchange's timer came: the step in hand fails if its deadline has passed, else
    /// the timer waits on for the rest.
    void Expired(std::uint32_t index);
    void Fail(std::uint32_t index, int error);
    void End(std::uint32_t index, const ExchangeOutcome& outcome);
    void Close(std::uint32_t index);
    void CancelTimers();

    platform::net::EventLoop& loop_;
    platform::net::EventLoop::HandlerId handler_ = 0;
    ExchangeClient& client_;
    TimeLimit limit_;
    std::size_t budget_;
    // Places are made as needed, up to the budget, in chunks that never move: no copy
    // of what is there, and no moment with the old and the new places both held.
    static constexpr unsigned kIndexBits = 20;  // of a token: so at most 2^20 places
    static constexpr std::uint32_t kUsesMask = (1U << (32 - kIndexBits)) - 1;
    static constexpr unsigned kChunkBits = 8;
    static constexpr std::uint32_t kChunkMask = (1U << kChunkBits) - 1;
    Connection& At(std::uint32_t index) { return chunks_[index >> kChunkBits][index & kChunkMask]; }
    [[nodiscard]] const Connection& At(std::uint32_t index) const {
        return chunks_[index >> kChunkBits][index & kChunkMask];
    }
    std::vector<std::unique_ptr<Connection[]>> chunks_;
    std::uint32_t places_ = 0;
    std::vector<std::uint32_t> free_;
    std::vector<char> received_;  // what one wake-up brings, for any connection
    std::size_t open_ = 0;
    std::size_t timers_ = 0;  // places whose timer is set
    bool starting_ = false;
};

}  // namespace device
