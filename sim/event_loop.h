// A single-threaded event loop: descriptors watched with epoll, one-shot timers, and
// SIGINT/SIGTERM (through a signalfd) ending the loop. Callbacks may unwatch or cancel
// anything, themselves included: events of a watch removed during a round are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace sim {

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using IoCallback = std::function<void(std::uint32_t events)>;
    using TimerCallback = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// False when epoll or the signal descriptor could not be made.
    [[nodiscard]] bool Valid() const { return epoll_ >= 0 && signals_ >= 0; }

    /// Watches `fd` (not owned) for epoll `events`; returns a watch id, 0 on failure.
    std::uint64_t Watch(int fd, std::uint32_t events, IoCallback callback);
    bool Change(std::uint64_t watch, std::uint32_t events);
    /// Stops watching; the descriptor stays open. Unknown ids are harmless.
    void Unwatch(std::uint64_t watch);

    /// Calls `callback` once after `delay`; returns a timer id (never 0).
    std::uint64_t After(std::chrono::milliseconds delay, TimerCallback callback);
    /// Cancels a timer that has not fired; 0 and unknown ids are harmless.
    void Cancel(std::uint64_t timer);

    /// Runs until Stop() or a SIGINT/SIGTERM.
    void Run();
    void Stop() { running_ = false; }

  private:
    struct Watched {
        int fd;
        IoCallback callback;
    };
    void FireTimers();
    int NextTimeoutMs() const;

    int epoll_ = -1;
    int signals_ = -1;
    bool running_ = false;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, Watched> watches_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, TimerCallback> timers_;
    std::unordered_map<std::uint64_t, Clock::time_point> timerDue_;
};

}  // namespace sim
