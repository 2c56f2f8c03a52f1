#include "exchange_pool.h"

#include <algorithm>
#include <cerrno>

#include "net/descriptor_budget.h"

namespace device {
namespace {

namespace net = platform::net;

// Descriptors left for everything else the process opens while the pool runs.
constexpr std::size_t kReservedDescriptors = 32;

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
      budget_(std::max<std::size_t>(1, maxConnections != 0
                                           ? maxConnections
                                           : net::DescriptorBudget(kReservedDescriptors))) {}

ExchangePool::~ExchangePool() {
    for (std::uint32_t index = 0; index < slots_.size(); ++index) {
        if (slots_[index].socket.Valid()) Close(index);
    }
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
    c.request.assign(exchange.request.begin(), exchange.request.end());
    c.replyMax = exchange.replyMax;
    if (c.reply.size() < c.replyMax) c.reply.resize(c.replyMax);
    c.read = exchange.read;
    c.received = 0;
}

void ExchangePool::Begin(const Exchange& exchange) {
    std::uint32_t index = 0;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    ++open_;
    Connection& c = slots_[index];
    Load(c, exchange);
    c.step = ExchangeStep::kConnect;
    c.stepArmed = false;
    c.socket = net::ScopedSocket(net::StartConnect(exchange.to));
    if (!c.socket.Valid()) {
        Fail(index, ErrorCode(net::WSAGetLastError()));
        return;
    }
    c.watched = net::kWritable;
    c.watch = loop_.Watch(c.socket.Get(), c.watched, [this, index](std::uint32_t) {
        OnReady(index);
    });
    if (c.watch == 0) {
        Fail(index, ErrorCode(errno));
        return;
    }
    WaitFor(index, net::kWritable);
}

void ExchangePool::OnReady(std::uint32_t index) {
    Connection& c = slots_[index];
    switch (c.step) {
        case ExchangeStep::kConnect: {
            const int error = net::ConnectError(c.socket.Get());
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
    Connection& c = slots_[index];
    NextStep(c, ExchangeStep::kSend);
    c.sent = 0;
    GoOnSending(index);
}

void ExchangePool::GoOnSending(std::uint32_t index) {
    Connection& c = slots_[index];
    const int n = net::Send(c.socket.Get(), c.request.data() + c.sent, c.request.size() - c.sent, 0);
    if (n == net::SOCKET_ERROR) {
        const int error = net::WSAGetLastError();
        if (!WouldBlock(error)) {
            Fail(index, ErrorCode(error));
        } else {
            WaitFor(index, net::kWritable);
        }
        return;
    }
    c.sent += static_cast<std::size_t>(n);
    if (c.sent < c.request.size()) {
        WaitFor(index, net::kWritable);
        return;
    }
    NextStep(c, ExchangeStep::kReceive);
    WaitFor(index, net::kReadable);
}

void ExchangePool::Receive(std::uint32_t index) {
    Connection& c = slots_[index];
    for (;;) {
        const std::size_t room = c.replyMax - c.received;
        const int n = room == 0 ? 0 : net::Recv(c.socket.Get(), c.reply.data() + c.received, room, 0);
        if (n == net::SOCKET_ERROR) {
            // A wake-up with nothing to read waits on.
            const int error = net::WSAGetLastError();
            if (!WouldBlock(error)) Fail(index, ErrorCode(error));
            return;
        }
        c.received += static_cast<std::size_t>(n);
        if (c.read == ReplyRead::kOneReceive || n == 0) break;
    }
    End(index, {0, ExchangeStep::kReceive, std::span<const char>(c.reply.data(), c.received)});
}

void ExchangePool::WaitFor(std::uint32_t index, std::uint32_t events) {
    Connection& c = slots_[index];
    if (c.watched != events) {
        if (!loop_.Change(c.watch, events)) {
            Fail(index, ErrorCode(errno));
            return;
        }
        c.watched = events;
    }
    if (c.stepArmed) return;
    c.stepArmed = true;
    loop_.Cancel(c.deadline);
    c.deadline = 0;
    // Without a limit of its own every step waits as the platform's calls would.
    if (limit_.Bounded()) {
        c.deadline = loop_.After(limit_.perCall, [this, index] { Expired(index); });
    }
}

void ExchangePool::Expired(std::uint32_t index) {
    Connection& c = slots_[index];
    c.deadline = 0;
    // As the blocking calls report it: a connect times out, a send or receive would block.
    Fail(index, c.step == ExchangeStep::kConnect ? ETIMEDOUT : EAGAIN);
}

void ExchangePool::Fail(std::uint32_t index, int error) {
    End(index, {error, slots_[index].step, {}});
}

void ExchangePool::End(std::uint32_t index, const ExchangeOutcome& outcome) {
    Connection& c = slots_[index];
    Exchange followUp;
    const bool more = client_.ExchangeEnded(c.tag, outcome, followUp);
    if (more && outcome.error == 0) {
        Load(c, followUp);
        BeginSend(index);
        return;
    }
    Close(index);
    Start();
}

void ExchangePool::Close(std::uint32_t index) {
    Connection& c = slots_[index];
    loop_.Cancel(c.deadline);
    c.deadline = 0;
    loop_.Unwatch(c.watch);
    c.watch = 0;
    c.socket.Close();
    free_.push_back(index);
    --open_;
}

}  // namespace device
