// The event loop's contract: timers fall due in order (ties in the order they were set),
// across the per-delay queues and the heap, and cancelled ones never fire; a callback that
// unwatches another drops that one's events of the same round; an edge-triggered watch
// hears each arrival once; a handler of many descriptors hears them by their tokens; a
// deadline fires when nothing arrives, and the loop ends when nothing is left to wait
// for; signals reach their callbacks on the loop's thread, and a callback that stops the
// run stops it there.
#include "platform/net/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/timer_queue.h"

namespace {

using namespace std::chrono_literals;
using platform::net::EventLoop;
using platform::net::TimerQueue;
using Clock = std::chrono::steady_clock;

// A connected pair of stream sockets, closed at the end of the test.
struct SocketPair {
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    int fd[2] = {-1, -1};
};

TEST(TimerQueue, FiresInDueOrderAcrossQueuesAndHeapAndNeverWhenCancelled) {
    // More delays than the queue keeps per-delay queues for, so that some go to the heap;
    // the same delays again, set later, and timers set at a later `now`.
    struct Case {
        int setAtMs;
        int delayMs;
        bool cancelled;
    };
    const std::vector<Case> cases = {
        {0, 50, false},  {0, 10, false}, {0, 90, true},  {0, 30, false}, {0, 70, false},
        {0, 20, false},  {0, 60, false}, {0, 40, true},  {0, 80, false}, {0, 100, false},
        {0, 110, false}, {0, 10, false}, {5, 5, false},  {5, 45, false}, {5, 115, false},
        {5, 0, false},   {0, 120, true}, {5, 25, false}, {0, 55, false}, {5, 50, false},
    };
    const Clock::time_point start = Clock::now();
    TimerQueue timers;
    std::vector<int> fired;
    std::vector<TimerQueue::TimerId> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ids.push_back(timers.Add(start + std::chrono::milliseconds(c.setAtMs),
                                 std::chrono::milliseconds(c.delayMs),
                                 [&fired, i] { fired.push_back(static_cast<int>(i)); }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].cancelled) timers.Cancel(ids[i]);
    }
    timers.Cancel(ids[2]);  // twice: harmless
    timers.Cancel(0);

    // The expected order: by due time, ties by the order of setting.
    std::vector<int> expected;
    for (int due = 0; due <= 200; ++due) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!cases[i].cancelled && cases[i].setAtMs + cases[i].delayMs == due) {
                expected.push_back(static_cast<int>(i));
            }
        }
    }
    ASSERT_EQ(timers.Size(), expected.size());
    EXPECT_EQ(timers.NextDue(), start + 5ms);
    // Fired a slice of time at a time; a timer set by a callback waits for the next call.
    bool setFromCallback = false;
    timers.Add(start + 30ms, 0ms, [&] {
        fired.push_back(-1);
        timers.Add(start + 30ms, 0ms, [&] { setFromCallback = true; });
    });
    expected.insert(std::find(expected.begin(), expected.end(), 0), -1);  // after all due at 30
    for (int now = 0; now <= 130; now += 10) {
        timers.FireDue(start + std::chrono::milliseconds(now));
        if (now == 30) {
            EXPECT_FALSE(setFromCallback);
        } else if (now == 40) {
            EXPECT_TRUE(setFromCallback);
        }
    }
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(timers.Size(), 0U);
    EXPECT_FALSE(timers.NextDue().has_value());
}

TEST(TimerQueue, ThousandsOfOneDelayReplacedStepByStep) {
    // As the fleet engine uses them: one deadline per step, the last step's cancelled.
    const Clock::time_point start = Clock::now();
    TimerQueue timers;
    constexpr int kConnections = 40000;
    std::vector<TimerQueue::TimerId> current(kConnections);
    std::vector<int> fired;
    for (int step = 0; step < 3; ++step) {
        for (int i = 0; i < kConnections; ++i) {
            timers.Cancel(current[i]);
            const auto at = start + std::chrono::microseconds(step * kConnections + i);
            current[i] = timers.Add(at, 5000ms, [&fired, i] { fired.push_back(i); });
        }
    }
    EXPECT_EQ(timers.Size(), static_cast<std::size_t>(kConnections));
    timers.FireDue(start + 5000ms + std::chrono::microseconds(3 * kConnections));
    ASSERT_EQ(fired.size(), static_cast<std::size_t>(kConnections));
    for (int i = 0; i < kConnections; ++i) ASSERT_EQ(fired[i], i);
}

TEST(EventLoop, ACallbackThatUnwatchesDropsTheEventsOfItsRound) {
    SocketPair a;
    SocketPair b;
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(::write(b.fd[1], "x", 1), 1);
    EventLoop loop;
    ASSERT_TRUE(loop.Valid());
    int calls = 0;
    EventLoop::WatchId watches[2] = {0, 0};
    const auto unwatchBoth = [&](std::uint32_t events) {
        EXPECT_NE(events & platform::net::kReadable, 0U);
        ++calls;
        loop.Unwatch(watches[0]);
        loop.Unwatch(watches[1]);
        loop.Unwatch(watches[0]);  // again: harmless
    };
    watches[0] = loop.Watch(a.fd[0], platform::net::kReadable, unwatchBoth);
    watches[1] = loop.Watch(b.fd[0], platform::net::kReadable, unwatchBoth);
    ASSERT_NE(watches[0], 0U);
    ASSERT_NE(watches[1], 0U);
    // Both are ready in the first round; the first callback removes the second's watch.
    EXPECT_TRUE(loop.Run());  // and then nothing is left to wait for
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(loop.Change(watches[1], platform::net::kReadable));
}

// Edge-triggered, a watch hears each arrival once, even when what came is left unread;
// level-triggered it hears it again every round until it is read.
TEST(EventLoop, AnEdgeTriggeredWatchHearsEachArrivalOnce) {
    for (const bool edge : {true, false}) {
        SocketPair pair;
        EventLoop loop;
        ASSERT_TRUE(loop.Valid());
        int calls = 0;
        const std::uint32_t events =
            platform::net::kReadable | (edge ? platform::net::kEdgeTriggered : 0U);
        const EventLoop::WatchId watch = loop.Watch(pair.fd[0], events, [&](std::uint32_t) {
            ++calls;
            char byte = 0;
            EXPECT_EQ(::read(pair.fd[0], &byte, 1), 1);  // one of the two that came
        });
        ASSERT_NE(watch, 0U);
        ASSERT_EQ(::write(pair.fd[1], "ab", 2), 2);
        loop.After(30ms, [&] { ASSERT_EQ(::write(pair.fd[1], "cd", 2), 2); });
        loop.After(60ms, [&] { loop.Unwatch(watch); });
        EXPECT_TRUE(loop.Run());
        EXPECT_EQ(calls, edge ? 2 : 4) << (edge ? "edge" : "level");
    }
}

// A handler of many descriptors hears each one's events with the token it gave; its
// descriptors keep the loop running until they are closed, and a removed handler hears
// nothing more.
TEST(EventLoop, AHandlerHearsItsDescriptorsByTheirTokens) {
    struct Recorder final : platform::net::ReadyHandler {
        std::vector<std::uint32_t> heard;
        void OnReady(std::uint32_t token, std::uint32_t) override { heard.push_back(token); }
        void Upcoming(std::uint32_t) const override {}
    };
    SocketPair a;
    SocketPair b;
    SocketPair c;
    EventLoop loop;
    ASSERT_TRUE(loop.Valid());
    Recorder recorder;
    Recorder removed;
    const EventLoop::HandlerId handler = loop.AddHandler(recorder);
    const EventLoop::HandlerId gone = loop.AddHandler(removed);
    ASSERT_NE(handler, 0U);
    ASSERT_NE(gone, handler);
    constexpr std::uint32_t kEdge = platform::net::kReadable | platform::net::kEdgeTriggered;
    ASSERT_TRUE(loop.WatchFor(handler, a.fd[0], kEdge, 7));
    ASSERT_TRUE(loop.WatchFor(handler, b.fd[0], kEdge, 0xFFFFFFFFU));
    ASSERT_TRUE(loop.WatchFor(gone, c.fd[0], kEdge, 9));
    loop.RemoveHandler(gone);
    loop.ClosedFor(gone);  // as if closed: it no longer keeps the loop
    ASSERT_EQ(::write(c.fd[1], "c", 1), 1);
    ASSERT_EQ(::write(a.fd[1], "a", 1), 1);
    loop.After(30ms, [&] { ASSERT_EQ(::write(b.fd[1], "b", 1), 1); });
    loop.After(60ms, [&] {
        loop.ClosedFor(handler);
        loop.ClosedFor(handler);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(loop.Run());
    EXPECT_GE(Clock::now() - start, 60ms);  // the handler's descriptors kept it running
    EXPECT_EQ(recorder.heard, (std::vector<std::uint32_t>{7, 0xFFFFFFFFU}));
    EXPECT_TRUE(removed.heard.empty());
}

TEST(EventLoop, ADeadlineFiresWhenNothingArrives) {
    SocketPair quiet;
    EventLoop loop;
    ASSERT_TRUE(loop.Valid());
    bool read = false;
    const EventLoop::WatchId watch =
        loop.Watch(quiet.fd[0], platform::net::kReadable, [&](std::uint32_t) { read = true; });
    ASSERT_NE(watch, 0U);
    std::vector<std::string> order;
    const EventLoop::TimerId cancelled = loop.After(20ms, [&] { order.push_back("cancelled"); });
    loop.After(60ms, [&] {
        order.push_back("deadline");
        loop.Unwatch(watch);
    });
    loop.After(30ms, [&] {
        order.push_back("first");
        loop.After(0ms, [&] { order.push_back("set by first"); });
    });
    loop.Cancel(cancelled);
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(loop.Run());
    const auto took = Clock::now() - start;
    EXPECT_FALSE(read);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "set by first", "deadline"}));
    EXPECT_GE(took, 60ms);  // never woken before its time
    EXPECT_LT(took, 2s);
}

// Runs `body` in a child process of its own (signal masks and dispositions stay there)
// and returns what it reports: empty when all went as it should, else what did not.
std::string InChild(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(report[0]);
        const std::string failure = body();
        const bool written = ::write(report[1], failure.data(), failure.size()) ==
                             static_cast<ssize_t>(failure.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    std::string failure;
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        failure.append(buffer, n);
    ::close(report[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "the child could not report";
    return failure;
}

// Signals sent to the process, from another thread, reach their callbacks on the loop's
// thread, each its own; a signal watched again goes to its new callback; StopOnSignals
// ends the run, and the loop's time limit never had to.
TEST(EventLoop, SignalsReachTheirCallbacksOnTheLoopsThread) {
    EXPECT_EQ(
        InChild([]() -> std::string {
            EventLoop loop;
            std::vector<std::string> heard;
            const std::thread::id loopThread = std::this_thread::get_id();
            bool elsewhere = false;
            const auto record = [&](const char* name) {
                return [&, name](int signal) {
                    elsewhere = elsewhere || std::this_thread::get_id() != loopThread;
                    heard.push_back(name + std::string(" ") + sigabbrev_np(signal));
                };
            };
            if (!loop.WatchSignals({SIGUSR1, SIGUSR2}, record("first"))) return "no watch";
            if (!loop.WatchSignals({SIGHUP}, record("second"))) return "no second watch";
            if (!loop.StopOnSignals({SIGTERM})) return "no stop";
            loop.After(10s, [&] { loop.Stop(); });  // the signals never ended the run
            std::thread sender([] {
                for (const int signal : {SIGUSR1, SIGHUP, SIGUSR2}) {
                    ::kill(::getpid(), signal);
                    std::this_thread::sleep_for(20ms);
                }
                ::kill(::getpid(), SIGTERM);
            });
            const Clock::time_point start = Clock::now();
            const bool ran = loop.Run();
            sender.join();
            if (!ran) return "the run failed";
            if (Clock::now() - start > 5s) return "not stopped by SIGTERM";
            if (elsewhere) return "a callback ran on another thread";
            const std::vector<std::string> expected = {"first USR1", "second HUP", "first USR2"};
            if (heard != expected) return "heard " + std::to_string(heard.size());
            // Watched again: the new callback hears it.
            heard.clear();
            if (!loop.WatchSignals({SIGUSR1}, record("again"))) return "no watch again";
            ::kill(::getpid(), SIGUSR1);
            ::kill(::getpid(), SIGTERM);
            loop.Run();
            if (heard != std::vector<std::string>{"again USR1"}) return "not heard anew";
            return "";
        }),
        "");
}

// A callback that stops the run leaves the rest of the round (other signals, timers due
// with it) for the next run; when the loop goes, the signals it blocked are unblocked,
// and one that came and was not taken is dropped rather than ending the process.
TEST(EventLoop, StopLeavesTheRestOfTheRoundAndTheLoopGivesItsSignalsBack) {
    EXPECT_EQ(InChild([]() -> std::string {
                  std::vector<std::string> heard;
                  {
                      EventLoop loop;
                      const auto stopAt = [&](const char* name) {
                          return [&, name] {
                              heard.emplace_back(name);
                              loop.Stop();
                          };
                      };
                      if (!loop.WatchSignals({SIGUSR1, SIGUSR2}, [&](int signal) {
                              heard.emplace_back(sigabbrev_np(signal));
                              loop.Stop();
                          })) {
                          return "no watch";
                      }
                      loop.After(0ms, stopAt("timer 1"));
                      loop.After(0ms, stopAt("timer 2"));
                      std::this_thread::sleep_for(5ms);
                      loop.Run();
                      if (heard != std::vector<std::string>{"timer 1"}) return "timers went on";
                      ::kill(::getpid(), SIGUSR1);
                      ::kill(::getpid(), SIGUSR2);
                      loop.Run();
                      const std::vector<std::string> first = {"timer 1", "USR1"};
                      if (heard != first) return "the round went on after USR1";
                      loop.Run();
                      loop.Run();
                      const std::vector<std::string> all = {"timer 1", "USR1", "USR2", "timer 2"};
                      if (heard != all) return "the rest of the round was lost";
                      ::kill(::getpid(), SIGUSR2);  // pending as the loop goes
                  }
                  sigset_t blocked;
                  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
                  if (sigismember(&blocked, SIGUSR1) != 0 || sigismember(&blocked, SIGUSR2) != 0)
                      return "still blocked";
                  sigset_t pending;
                  ::sigpending(&pending);
                  if (sigismember(&pending, SIGUSR2) != 0) return "still pending";
                  return "";
              }),
              "");
}

}  // namespace
