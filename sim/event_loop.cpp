/*
 * Runs a single-threaded loop over epoll for watched descriptors, an ordered map of one-shot
 * timers, and a signalfd so that SIGINT and SIGTERM end Run instead of the process. Watches and
 * timers share one id counter starting at 1, which leaves 0 for the signal descriptor and for
 * failure. Each round waits until the earliest timer is due (at most a second), dispatches I/O
 * callbacks by id, then fires the timers due.
 */
#include "event_loop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace sim {
namespace {
// The id tagging the signalfd's epoll events. Watch ids start at 1, so none can collide with it.
constexpr std::uint64_t kSignalWatch = 0;
constexpr int kMaxEvents = 256;
}  // namespace

EventLoop::EventLoop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (epoll_ >= 0 && signals_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kSignalWatch;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &event);
    }
}

EventLoop::~EventLoop() {
    if (signals_ >= 0) ::close(signals_);
    if (epoll_ >= 0) ::close(epoll_);
}

std::uint64_t EventLoop::Watch(int fd, std::uint32_t events, IoCallback callback) {
    const std::uint64_t id = nextId_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    // A refused registration, such as an fd already watched, stores nothing and returns 0, though
    // the counter has advanced.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    watches_.emplace(id, Watched{fd, std::move(callback)});
    return id;
}

bool EventLoop::Change(std::uint64_t watch, std::uint32_t events) {
    const auto it = watches_.find(watch);
    if (it == watches_.end()) return false;
    epoll_event event{};
    event.events = events;
    event.data.u64 = watch;
    return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.fd, &event) == 0;
}

void EventLoop::Unwatch(std::uint64_t watch) {
    const auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watches_.erase(it);
}

std::uint64_t EventLoop::After(std::chrono::milliseconds delay, TimerCallback callback) {
    const std::uint64_t id = nextId_++;
    const Clock::time_point due = Clock::now() + delay;
    // Keying by (due, id) keeps timers with equal due times distinct and fires them in creation
    // order. timerDue_ maps an id back to its key for Cancel.
    timers_.emplace(std::make_pair(due, id), std::move(callback));
    timerDue_.emplace(id, due);
    return id;
}

void EventLoop::Cancel(std::uint64_t timer) {
    const auto it = timerDue_.find(timer);
    if (it == timerDue_.end()) return;
    timers_.erase(std::make_pair(it->second, timer));
    timerDue_.erase(it);
}

int EventLoop::NextTimeoutMs() const {
    // With no timers the loop still wakes once a second.
    if (timers_.empty()) return 1000;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        timers_.begin()->first.first - Clock::now());
    if (left.count() <= 0) return 0;
    // Round up so that a timer is never woken for a moment too early.
    return static_cast<int>(std::min<long long>(left.count() + 1, 1000));
}

void EventLoop::FireTimers() {
    const Clock::time_point now = Clock::now();
    // Only timers due now; ones they set (even with no delay) wait for the next round.
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
        // The timer is removed before its callback runs, so a callback that cancels its own id
        // finds nothing.
        auto node = timers_.extract(timers_.begin());
        timerDue_.erase(node.key().second);
        node.mapped()();
    }
}

void EventLoop::Run() {
    running_ = true;
    epoll_event events[kMaxEvents];
    while (running_) {
        const int n = ::epoll_wait(epoll_, events, kMaxEvents, NextTimeoutMs());
        // EINTR just starts another round; any other wait error ends Run.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n && running_; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == kSignalWatch) {
                signalfd_siginfo info{};
                while (::read(signals_, &info, sizeof info) == sizeof info) running_ = false;
                continue;
            }
            const auto it = watches_.find(id);
            // Watches removed by an earlier callback in the same round are skipped.
            if (it == watches_.end()) continue;
            // A copy: the callback may unwatch itself.
            const IoCallback callback = it->second.callback;
            callback(events[i].events);
        }
        if (running_) FireTimers();
    }
}

}  // namespace sim
