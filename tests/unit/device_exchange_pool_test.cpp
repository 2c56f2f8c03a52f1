// The pool of exchanges against peers on the test's own loop and loopback: the
// connections open at once stay within the budget and every exchange is answered; each
// step has its own time limit (a connect that is never accepted, a peer that never
// answers, each reported within about one limit; a slow peer within it is waited for at
// every step); a follow-up goes on the same connection; a reply is one receive, or read
// until the peer closes, never beyond its size (and marked cut when it had more).
#include "device/exchange_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/io/unique_fd.h"
#include "platform/net/event_loop.h"

namespace {

using namespace std::chrono_literals;
using namespace device;
using platform::io::UniqueFd;
using platform::net::EventLoop;
using Clock = std::chrono::steady_clock;

sockaddr_in LocalAddress(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return at;
}

// A stream socket bound to 127.0.0.1 on a port of its own, listening with `backlog`
// (none: bound only, so that connects to it are refused).
UniqueFd BoundSocket(int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return UniqueFd();
    if (backlog >= 0 && ::listen(fd.Get(), backlog) != 0) return UniqueFd();
    return fd;
}

// A peer on the test's own loop: each request (what one read brings) is answered with
// "re:" and the request after `delay`; split, the answer goes in two writes 20 ms apart
// and the connection is closed after it.
class LoopPeer {
  public:
    struct Seen {
        int connection;
        std::string request;
    };

    LoopPeer(EventLoop& loop, std::chrono::milliseconds delay, bool split = false)
        : loop_(loop), delay_(delay), split_(split), listener_(BoundSocket(16)) {
        listenWatch_ = loop_.Watch(listener_.Get(), platform::net::kReadable,
                                   [this](std::uint32_t) { Accept(); });
    }
    ~LoopPeer() {
        loop_.Unwatch(listenWatch_);
        for (auto& [id, c] : connections_) loop_.Unwatch(c.watch);
    }
    LoopPeer(const LoopPeer&) = delete;
    LoopPeer& operator=(const LoopPeer&) = delete;

    [[nodiscard]] sockaddr_in Address() const { return LocalAddress(listener_.Get()); }

    std::vector<Seen> seen;
    int accepted = 0;
    int mostPending = 0;  // requests waiting for their answers at once

  private:
    struct Connection {
        UniqueFd fd;
        EventLoop::WatchId watch = 0;
    };

    void Accept() {
        const int id = ++accepted;
        Connection& c = connections_[id];
        c.fd.Reset(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        c.watch = loop_.Watch(c.fd.Get(), platform::net::kReadable,
                              [this, id](std::uint32_t) { Read(id); });
    }

    void Read(int id) {
        char buffer[256];
        const ssize_t n = ::read(connections_[id].fd.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            Close(id);
            return;
        }
        const std::string request(buffer, static_cast<std::size_t>(n));
        seen.push_back({id, request});
        mostPending = std::max(mostPending, ++pending_);
        loop_.After(delay_, [this, id, answer = "re:" + request] {
            --pending_;
            const std::size_t first = split_ ? answer.size() / 2 : answer.size();
            Write(id, answer.substr(0, first));
            if (!split_) return;
            loop_.After(20ms, [this, id, rest = answer.substr(first)] {
                Write(id, rest);
                Close(id);
            });
        });
    }

    void Write(int id, const std::string& bytes) {
        const auto it = connections_.find(id);
        if (it != connections_.end()) {
            EXPECT_EQ(::write(it->second.fd.Get(), bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
        }
    }

    void Close(int id) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        loop_.Unwatch(it->second.watch);
        connections_.erase(it);
    }

    EventLoop& loop_;
    std::chrono::milliseconds delay_;
    bool split_;
    UniqueFd listener_;
    EventLoop::WatchId listenWatch_ = 0;
    std::map<int, Connection> connections_;
    int pending_ = 0;
};

struct Ended {
    std::uint64_t tag;
    int error;
    ExchangeStep step;
    std::string reply;
    bool cut;
    Clock::duration after;  // since the pool started
};

// Hands out its exchanges in order and records how each ended; stops the loop when
// `expected` have ended (or after 10 s, failing).
class RecordingClient final : public ExchangeClient {
  public:
    using FollowUp = std::function<bool(std::uint64_t, const std::string&, Exchange&)>;

    RecordingClient(EventLoop& loop, std::vector<Exchange> exchanges, std::size_t expected,
                    FollowUp followUp = {})
        : loop_(loop),
          exchanges_(std::move(exchanges)),
          expected_(expected),
          followUp_(std::move(followUp)) {
        guard_ = loop_.After(10s, [this] {
            ADD_FAILURE() << "the exchanges did not end";
            loop_.Stop();
        });
    }

    bool NextExchange(Exchange& next) override {
        if (next_ == exchanges_.size()) return false;
        next = exchanges_[next_++];
        return true;
    }

    bool ExchangeEnded(std::uint64_t tag, const ExchangeOutcome& outcome,
                       Exchange& followUp) override {
        const std::string reply(outcome.reply.begin(), outcome.reply.end());
        ended.push_back(
            {tag, outcome.error, outcome.step, reply, outcome.cut, Clock::now() - start});
        if (outcome.error == 0 && followUp_ && followUp_(tag, reply, followUp)) return true;
        if (ended.size() == expected_) {
            loop_.Cancel(guard_);
            loop_.Stop();
        }
        return false;
    }

    Clock::time_point start = Clock::now();
    std::vector<Ended> ended;

  private:
    EventLoop& loop_;
    std::vector<Exchange> exchanges_;
    std::size_t next_ = 0;
    std::size_t expected_;
    FollowUp followUp_;
    EventLoop::TimerId guard_ = 0;
};

Exchange Ask(std::uint64_t tag, const sockaddr_in& to, const std::string& request,
             std::size_t replyMax = 64, ReplyRead read = ReplyRead::kOneReceive) {
    return {tag, to, {request.data(), request.size()}, replyMax, read};
}

TEST(ExchangePool, StaysWithinItsBudgetAndAnswersEveryExchange) {
    EventLoop loop;
    LoopPeer peer(loop, 30ms);
    const std::vector<std::string> requests = {"q0", "q1", "q2", "q3", "q4", "q5"};
    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        exchanges.push_back(Ask(i, peer.Address(), requests[i]));
    }
    RecordingClient client(loop, exchanges, requests.size());
    ExchangePool pool(loop, client, TimeLimit::Of(2s), 2);
    pool.Start();
    loop.Run();
    ASSERT_EQ(client.ended.size(), requests.size());
    for (const Ended& e : client.ended) {
        EXPECT_EQ(e.error, 0);
        EXPECT_EQ(e.reply, "re:" + requests[e.tag]);
    }
    EXPECT_EQ(peer.accepted, 6);
    EXPECT_EQ(peer.mostPending, 2);  // two at once, never more
}

TEST(ExchangePool, EachStepIsBoundedByTheLimitOnItsOwn) {
    constexpr auto kLimit = 300ms;
    EventLoop loop;
    const UniqueFd refusing = BoundSocket(-1);
    // A backlog of none, taken by one connection: later connects are never accepted.
    const UniqueFd full = BoundSocket(0);
    const UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in fullAddress = LocalAddress(full.Get());
    ASSERT_EQ(::connect(filler.Get(), reinterpret_cast<const sockaddr*>(&fullAddress),
                        sizeof fullAddress),
              0);
    const UniqueFd silent = BoundSocket(16);  // accepts in the kernel, never answers
    LoopPeer slow(loop, kLimit * 2 / 3);      // within the limit at every step

    struct Case {
        const char* what;
        sockaddr_in to;
        int error;
        ExchangeStep step;
        bool takesTheLimit;
    };
    const std::vector<Case> cases = {
        {"refused", LocalAddress(refusing.Get()), ECONNREFUSED, ExchangeStep::kConnect, false},
        {"never accepted", fullAddress, ETIMEDOUT, ExchangeStep::kConnect, true},
        {"never answered", LocalAddress(silent.Get()), EAGAIN, ExchangeStep::kReceive, true},
        {"slow", slow.Address(), 0, ExchangeStep::kReceive, false},
    };
    const std::string request = "first";
    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < cases.size(); ++i)
        exchanges.push_back(Ask(i, cases[i].to, request));
    const std::string second = "second";
    // The slow peer's connection asks twice: its steps together take longer than the limit.
    RecordingClient client(loop, exchanges, cases.size() + 1,
                           [&](std::uint64_t tag, const std::string&, Exchange& followUp) {
                               if (tag != 3) return false;
                               followUp = Ask(4, {}, second);
                               return true;
                           });
    ExchangePool pool(loop, client, TimeLimit::Of(kLimit), 0);
    pool.Start();
    loop.Run();
    ASSERT_EQ(client.ended.size(), cases.size() + 1);
    for (const Ended& e : client.ended) {
        if (e.tag == 4) {
            EXPECT_EQ(e.error, 0);
            EXPECT_EQ(e.reply, "re:second");
            EXPECT_GT(e.after, kLimit);
            continue;
        }
        const Case& c = cases[e.tag];
        EXPECT_EQ(e.error, c.error) << c.what;
        EXPECT_EQ(e.step, c.step) << c.what;
        if (c.takesTheLimit) {
            EXPECT_GE(e.after, kLimit) << c.what;
            EXPECT_LT(e.after, kLimit * 2) << c.what;
        }
    }
}

// What a follow-up saw: "first" asked with a reply of at most `replyMax` bytes, then
// "second" on the same connection, of a peer that answers each after `delay`.
struct FollowUpRun {
    std::vector<Ended> ended;
    int accepted = 0;
    std::vector<LoopPeer::Seen> seen;
};

FollowUpRun AskTwice(std::chrono::milliseconds delay, std::size_t replyMax) {
    EventLoop loop;
    LoopPeer peer(loop, delay);
    const std::string first = "first";
    const std::string second = "second";
    RecordingClient client(loop, {Ask(1, peer.Address(), first, replyMax)}, 2,
                           [&](std::uint64_t tag, const std::string&, Exchange& followUp) {
                               if (tag != 1) return false;
                               followUp = Ask(2, {}, second);
                               return true;
                           });
    ExchangePool pool(loop, client, TimeLimit::Of(2s), 1);
    pool.Start();
    loop.Run();
    return {client.ended, peer.accepted, peer.seen};
}

TEST(ExchangePool, AFollowUpGoesOnTheSameConnection) {
    const FollowUpRun run = AskTwice(10ms, 64);
    ASSERT_EQ(run.ended.size(), 2U);
    EXPECT_EQ(run.ended[0].reply, "re:first");
    EXPECT_EQ(run.ended[1].tag, 2U);
    EXPECT_EQ(run.ended[1].reply, "re:second");
    EXPECT_EQ(run.accepted, 1);
    ASSERT_EQ(run.seen.size(), 2U);
    EXPECT_EQ(run.seen[1].connection, run.seen[0].connection);
    EXPECT_EQ(run.seen[1].request, "second");
}

// The watch hears of bytes as they come; bytes that a one-receive reply left behind came
// before the follow-up and must still be its reply at once, as a blocking receive takes
// them, rather than wait for the peer's next answer.
TEST(ExchangePool, WhatAOneReceiveReplyLeftIsTheFollowUpsReplyAtOnce) {
    const FollowUpRun run = AskTwice(300ms, 4);
    ASSERT_EQ(run.ended.size(), 2U);
    EXPECT_EQ(run.ended[0].reply, "re:f");
    EXPECT_EQ(run.ended[1].error, 0);
    EXPECT_EQ(run.ended[1].reply, "irst");
    EXPECT_LT(run.ended[1].after - run.ended[0].after, 150ms);
}

TEST(ExchangePool, AReplyIsOneReceiveOrAllUntilTheCloseWithinItsSize) {
    EventLoop loop;
    LoopPeer peer(loop, 0ms, true);  // "re:first" as "re:f", then "irst" and the close
    const std::string request = "first";
    struct Case {
        ReplyRead read;
        std::size_t replyMax;
        const char* reply;
        bool cut;  // the reply filled its size before the close
    };
    const std::vector<Case> cases = {
        {ReplyRead::kOneReceive, 64, "re:f", false},
        {ReplyRead::kUntilClosed, 64, "re:first", false},
        {ReplyRead::kUntilClosed, 6, "re:fir", true},
        {ReplyRead::kUntilClosed, 3, "re:", true},  // full in the first piece
    };
    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        exchanges.push_back(Ask(i, peer.Address(), request, cases[i].replyMax, cases[i].read));
    }
    RecordingClient client(loop, exchanges, cases.size());
    ExchangePool pool(loop, client, TimeLimit::Of(2s), 0);
    pool.Start();
    loop.Run();
    ASSERT_EQ(client.ended.size(), cases.size());
    for (const Ended& e : client.ended) {
        EXPECT_EQ(e.error, 0) << e.tag;
        EXPECT_EQ(e.reply, cases[e.tag].reply) << e.tag;
        EXPECT_EQ(e.cut, cases[e.tag].cut) << e.tag;
    }
}

}  // namespace
