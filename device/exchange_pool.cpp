#include "device/exchange_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/net/descriptor_budget.h"

namespace device {
namespace {

namespace net = platform::net;

// Descriptors left for everything else the process opens while the pool runs.
constexpr std::size_t kReservedDescriptors = 32;
// The most room a connection place keeps for replies that come in pieces.
constexpr std::size_t kKeptReplyRoom = 4096;

int ErrorCode(int error) {
    return error != 0 ? error : -1;
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ExchangePool::ExchangePool(net::EventLoop& loop, ExchangeClient& client, TimeLimit stepLimit,
                           std::size_t maxConnections)
    : loop_(loop),
      client_(client),
      limit_(stepLimit),
      budget_(std::clamp<std::size_t>(
          maxConnections != 0 ? maxConnections : net::DescriptorBudget(kReservedDescriptors), 1,
          std::size_t{1} << kIndexBits)) {
    handler_ = loop_.AddHandler(*this);
}

ExchangePool::~ExchangePool() {
    for (std::uint32_t index = 0; index < places_; ++index) {
        if (At(index).busy) Close(index);
    }
    CancelTimers();
    loop_.RemoveHandler(handler_);
}

void ExchangePool::Start() {
    // A start that fails at once ends its exchange from within, and the client may then
    // have more: this loop takes them, so that failures never nest.
    if (starting_) return;
    starting_ = true;
    Exchange next;
    while (open_ < budget_ && client_.NextExchange(next)) Begin(next);
    starting_ = false;
}

void ExchangePool::Load(Connection& c, const Exchange& exchange) {
    c.tag = exchange.tag;
    c.request = exchange.request;
    c.replyMax = static_cast<std::uint32_t>(exchange.replyMax);
    c.read = exchange.read;
    c.deadline = exchange.deadline;
    c.hint = exchange.hint;
    // What one wake-up brings is read into one buffer that serves every connection.
    if (received_.size() < c.replyMax) received_.resize(c.replyMax);
    c.reply.clear();
}

void ExchangePool::Begin(const Exchange& exchange) {
    std::uint32_t index = 0;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = places_++;
        if ((index & kChunkMask) == 0)
            chunks_.push_back(std::make_unique<Connection[]>(kChunkMask + 1));
    }
    ++open_;
    Connection& c = At(index);
    c.busy = true;
    Load(c, exchange);
    c.step = ExchangeStep::kConnect;
    c.stepArmed = false;
    c.unread = false;
    c.socket = net::ScopedSocket(net::StartConnect(exchange.to));
    if (!c.socket.Valid()) {
        Fail(index, ErrorCode(net::WSAGetLastError()));
        return;
    }
    // One watch for the whole exchange, told of each change of readiness: no step
    // changes it, so a step costs no call to the kernel beyond its own.
    c.uses = static_cast<std::uint16_t>((c.uses + 1) & kUsesMask);
    constexpr std::uint32_t kEvents = net::kReadable | net::kWritable | net::kEdgeTriggered;
    if (handler_ == 0 ||
        !loop_.WatchFor(handler_, c.socket.Get(), kEvents, TokenOf(index, c.uses))) {
        Fail(index, handler_ == 0 ? EMFILE : ErrorCode(errno));
        return;
    }
    c.watched = true;
    ArmStep(index);
}

void ExchangePool::OnReady(std::uint32_t token, std::uint32_t events) {
    const std::uint32_t index = PlaceOf(token);
    if (index >= places_) return;
    const Connection& c = At(index);
    if (!c.busy || TokenOf(index, c.uses) != token) return;  // a closed socket's last events
    Step(index, events);
}

void ExchangePool::Upcoming(std::uint32_t token) const {
    const std::uint32_t index = PlaceOf(token);
    if (index >= places_) return;
    const Connection& c = At(index);
    __builtin_prefetch(&c);
    __builtin_prefetch(reinterpret_cast<const char*>(&c) + 64);
}

void ExchangePool::Step(std::uint32_t index, std::uint32_t events) {
    Connection& c = At(index);
    switch (c.step) {
        case ExchangeStep::kConnect: {
            // Writable with no error: connected, and no call needed to learn it.
            const bool failed = (events & (net::kFailed | net::kHungUp)) != 0;
            if (!failed && (events & net::kWritable) == 0) return;  // not connected yet
            const int error = failed ? net::ConnectError(c.socket.Get()) : 0;
            if (error != 0) {
                Fail(index, error);
            } else {
                BeginSend(index);
            }
            return;
        }
        case ExchangeStep::kSend:
            GoOnSending(index);
            return;
        case ExchangeStep::kReceive:
            Receive(index);
            return;
    }
}

void ExchangePool::NextStep(Connection& c, ExchangeStep step) {
    c.step = step;
    c.stepArmed = false;
}

void ExchangePool::BeginSend(std::uint32_t index) {
    Connection& c = At(index);
    NextStep(c, ExchangeStep::kSend);
    c.sent = 0;
    GoOnSending(index);
}

void ExchangePool::GoOnSending(std::uint32_t index) {
    Connection& c = At(index);
    // Until all is sent or the socket is full: the watch tells of room only once it
    // was full.
    while (c.sent < c.request.size()) {
        const int n =
            net::Send(c.socket.Get(), c.request.data() + c.sent, c.request.size() - c.sent, 0);
        if (n == net::SOCKET_ERROR) {
            const int error = net::WSAGetLastError();
            if (!WouldBlock(error)) {
                Fail(index, ErrorCode(error));
            } else {
                ArmStep(index);
            }
            return;
        }
        c.sent += static_cast<std::uint32_t>(n);
    }
    NextStep(c, ExchangeStep::kReceive);
    ArmStep(index);
    // The watch tells only of bytes that come from now on: bytes a one-receive reply
    // before this one left unread are read at once, as a blocking receive would take
    // them.
    if (c.unread) Receive(index);
}

void ExchangePool::Receive(std::uint32_t index) {
    Connection& c = At(index);
    // This wake-up's bytes go to the shared buffer; what earlier wake-ups of the same
    // reply brought waits in the place's own, and the two make the reply.
    if (c.hint != nullptr) __builtin_prefetch(c.hint);  // on its way while recv runs
    char* const buffer = received_.data();
    const std::size_t room = c.replyMax - c.reply.size();
    std::size_t got = 0;
    bool whole = false;
    bool cut = false;
    while (!whole) {
        if (got == room && c.read == ReplyRead::kUntilClosed) {
            // Full: whole if the close follows at once; else cut, and the rest unread.
            char more = 0;
            cut = net::Recv(c.socket.Get(), &more, 1, 0) != 0;
            break;
        }
        const int n = got == room ? 0 : net::Recv(c.socket.Get(), buffer + got, room - got, 0);
        if (n == net::SOCKET_ERROR) {
            const int error = net::WSAGetLastError();
            if (!WouldBlock(error)) {
                Fail(index, ErrorCode(error));
                return;
            }
            // Nothing more now: a wake-up with nothing to read, or a reply under way.
            c.reply.insert(c.reply.end(), buffer, buffer + got);
            return;
        }
        got += static_cast<std::size_t>(n);
        whole = n == 0 || c.read == ReplyRead::kOneReceive;
    }
    // A one-receive reply that filled its room may have left bytes behind.
    c.unread = c.read == ReplyRead::kOneReceive && got == room;
    std::span<const char> reply(buffer, got);
    if (!c.reply.empty()) {
        c.reply.insert(c.reply.end(), buffer, buffer + got);
        reply = c.reply;
    }
    End(index, {0, ExchangeStep::kReceive, reply, cut});
}

void ExchangePool::ArmStep(std::uint32_t index) {
    Connection& c = At(index);
    // Without a limit of its own every step waits as the platform's calls would.
    const bool stepBounded = limit_.perCall.count() > 0;
    const bool hasDeadline = c.deadline != net::EventLoop::Clock::time_point{};
    if (c.stepArmed || (!stepBounded && !hasDeadline)) return;
    c.stepArmed = true;
    const auto now = loop_.Now();
    c.stepDeadline = stepBounded ? now + limit_.perCall : net::EventLoop::Clock::time_point::max();
    if (hasDeadline && c.deadline < c.stepDeadline) c.stepDeadline = c.deadline;
    // One timer a connection place, set with the step limit: a step only moves the
    // deadline, and the timer, when it comes, waits on for what is left of it. So a
    // step costs the loop nothing, and most timers share one delay, which the loop keeps
    // in order at no cost. Only a deadline before the timer's moves it.
    if (c.timer != 0) {
        if (c.timerDue <= c.stepDeadline) return;
        loop_.Cancel(c.timer);
        --timers_;
    }
    const std::chrono::milliseconds delay =
        c.stepDeadline == now + limit_.perCall
            ? limit_.perCall
            : std::chrono::ceil<std::chrono::milliseconds>(c.stepDeadline - now);
    c.timer = loop_.After(delay, [this, index] { Expired(index); });
    c.timerDue = c.stepDeadline;  // it comes then, or within the millisecond after
    ++timers_;
}

void ExchangePool::Expired(std::uint32_t index) {
    Connection& c = At(index);
    c.timer = 0;
    --timers_;
    if (!c.busy) return;  // its exchange ended: no step to bound
    const auto left = c.stepDeadline - net::EventLoop::Clock::now();
    if (left > net::EventLoop::Clock::duration::zero()) {
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(left);
        c.timer = loop_.After(delay, [this, index] { Expired(index); });
        c.timerDue = c.stepDeadline;
        ++timers_;
        return;
    }
    // As the blocking calls report it: a connect times out, a send or receive would block.
    Fail(index, c.step == ExchangeStep::kConnect ? ETIMEDOUT : EAGAIN);
}

void ExchangePool::Fail(std::uint32_t index, int error) {
    End(index, {error, At(index).step, {}});
}

void ExchangePool::End(std::uint32_t index, const ExchangeOutcome& outcome) {
    Connection& c = At(index);
    Exchange followUp;
    const bool more = client_.ExchangeEnded(c.tag, outcome, followUp);
    // A long reply's room is not kept for the place's next exchange.
    if (c.reply.capacity() > kKeptReplyRoom) std::vector<char>().swap(c.reply);
    if (more && outcome.error == 0) {
        Load(c, followUp);
        BeginSend(index);
        return;
    }
    Close(index);
    Start();
    if (open_ == 0) CancelTimers();  // nothing left to bound: the loop need not wait
}

void ExchangePool::CancelTimers() {
    for (std::uint32_t i = 0; i < places_ && timers_ > 0; ++i) {
        if (At(i).timer == 0) continue;
        loop_.Cancel(At(i).timer);
        At(i).timer = 0;
        --timers_;
    }
}

void ExchangePool::Close(std::uint32_t index) {
    Connection& c = At(index);
    c.busy = false;  // its timer, if any, stays for the place's next exchange
    c.socket.Close();
    if (c.watched) loop_.ClosedFor(handler_);  // closing took it out of the kernel's set
    c.watched = false;
    free_.push_back(index);
    --open_;
}

}  // namespace device
