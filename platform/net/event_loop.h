// One thread serving many descriptors: an event loop with one-shot timers.
//
// A descriptor is watched for readiness with a callback, which hears what the descriptor
// is ready for; the caller keeps owning the descriptor and unwatches it before closing it
// (or, when nothing else shares it, right after: UnwatchClosed). An owner of many
// descriptors that come and go (a pool of connections) may instead hear of them through
// one handler, by tokens of its own (ReadyHandler, WatchFor), which costs no watch of the
// loop's per descriptor.
// A timer calls its callback once, after a delay; it can be cancelled until then.
// Signals are taken as events too (WatchSignals): blocked for the thread, read from a
// descriptor of the loop's, each handed to its callback on the loop's thread like a
// descriptor's readiness, so that a program that waits for the network and for signals
// waits in one place; StopOnSignals is the callback that ends the run. Run waits for
// descriptors, timers and signals and calls their callbacks, one at a time, until Stop,
// or until nothing is left to wait for (no watch and no timer; watched signals alone do
// not keep it running).
//
// Callbacks may watch, change, unwatch and cancel anything, themselves included: the
// events of a watch removed during a round are dropped, and timers set by a timer's
// callback wait for the next round, even with no delay. Timers fall due in the order of
// their due times, and those due at the same time in the order they were set.
//
// Timers are cheap in number: timers set with the same delay fall due in the order they
// were set, so each delay in use keeps its own queue (setting, cancelling and firing one
// costs the same whatever the number outstanding); timers with a delay beyond the few
// queues kept go to a heap. A front end that sets one time limit per step of each of
// thousands of connections pays next to nothing for its deadlines.
//
// The loop's contract is this header; the kernel's interface under it (epoll, signalfd)
// is in poll_backend.h and epoll_backend.cpp, the timers in timer_queue.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "platform/io/unique_fd.h"
#include "platform/net/poll_backend.h"
#include "platform/net/timer_queue.h"

namespace platform::net {

/// Readiness bits, as epoll(7) names them.
inline constexpr std::uint32_t kReadable = 0x001;     // EPOLLIN
inline constexpr std::uint32_t kWritable = 0x004;     // EPOLLOUT
inline constexpr std::uint32_t kFailed = 0x008;       // EPOLLERR
inline constexpr std::uint32_t kHungUp = 0x010;       // EPOLLHUP
inline constexpr std::uint32_t kPeerClosed = 0x2000;  // EPOLLRDHUP
/// Asked with the others: a watch hears when readiness comes, not while it lasts (each
/// arrival of bytes, each connect's end), so the caller reads or writes until the call
/// would block before it waits again; the watch then never needs changing.
inline constexpr std::uint32_t kEdgeTriggered = 0x80000000;  // EPOLLET

/// The owner of many descriptors that come and go (a pool of connections), told of their
/// readiness through one handler instead of a watch and a callback each: it names each
/// descriptor by a token of its own, and so tells events of a descriptor it has closed
/// and replaced (a closed descriptor's last round may still bring some) from the new
/// one's, by a count of uses in the token.
class ReadyHandler {
  public:
    virtual ~ReadyHandler() = default;
    /// The descriptor of `token` is ready for `events`.
    virtual void OnReady(std::uint32_t token, std::uint32_t events) = 0;
    /// The events of `token` come soon: a handler of thousands of descriptors fetches
    /// what it will touch into the cache.
    virtual void Upcoming(std::uint32_t token) const = 0;
};

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    /// Never 0: 0 names no watch.
    using WatchId = std::uint64_t;
    using TimerId = TimerQueue::TimerId;
    using IoCallback = std::function<void(std::uint32_t events)>;
    using TimerCallback = TimerQueue::Callback;
    using SignalCallback = std::function<void(int signal)>;
    /// Never 0: 0 names no handler.
    using HandlerId = std::uint32_t;

    EventLoop();
    /// Unblocks the signals it blocked (WatchSignals).
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// False when the kernel's readiness interface could not be had (errno says why), or
    /// when WatchSignals failed.
    [[nodiscard]] bool Valid() const { return backend_.Valid() && signalsOk_; }

    /// Watches `fd` (still the caller's) for `events` (kReadable, kWritable, kPeerClosed,
    /// kEdgeTriggered; kFailed and kHungUp are always reported). Returns the watch, or 0 when the
    /// kernel refused it (errno says why).
    WatchId Watch(int fd, std::uint32_t events, IoCallback callback);
    /// Changes what a watch waits for; false for an unknown watch or a refusal (errno).
    bool Change(WatchId watch, std::uint32_t events);
    /// Stops watching; the descriptor stays open. 0 and unknown watches are harmless.
    void Unwatch(WatchId watch);
    /// Stops watching a descriptor that the caller has closed, or closes before the loop
    /// waits again, and that no other descriptor shares (no dup, no fork): closing it
    /// takes it out of the kernel's set, so the loop spends no call on it.
    void UnwatchClosed(WatchId watch);

    /// A handler of many descriptors (at most 255 on a loop at once); 0 when no more can be
    /// had. It stays the caller's; RemoveHandler before it goes.
    HandlerId AddHandler(ReadyHandler& handler);
    /// The handler hears nothing more; its descriptors must be closed or forgotten.
    void RemoveHandler(HandlerId handler);
    /// Watches `fd` (still the caller's) for `events` on behalf of `handler`, which hears
    /// them with `token`. False when the kernel refused it (errno says why).
    bool WatchFor(HandlerId handler, int fd, std::uint32_t events, std::uint32_t token);
    /// A descriptor watched for a handler was closed (as UnwatchClosed).
    void ClosedFor(HandlerId handler);

    /// Within a callback, the time at which the loop woke for it (thousands of
    /// callbacks of one wake-up then read the clock once); elsewhere the clock's.
    [[nodiscard]] Clock::time_point Now() const { return inRound_ ? roundTime_ : Clock::now(); }

    /// Calls `callback` once after `delay` (0 or more); returns the timer, never 0.
    TimerId After(std::chrono::milliseconds delay, TimerCallback callback);
    /// Cancels a timer that has not fired; 0, fired and unknown timers are harmless.
    void Cancel(TimerId timer);

    /// From now on the given signals are blocked for the calling thread (and the threads
    /// it starts later: watch them before starting any) and each one that comes is handed
    /// to `callback` in a round of Run, on the loop's thread. A signal that comes again
    /// before it is taken is heard once. A signal watched before goes to the new
    /// callback from now on. Call it when the loop is ready to take them (before, they
    /// keep their own disposition); when the loop goes they get it back, and those that
    /// came and were not taken go with the loop. False when they could not be blocked and
    /// watched (errno says why; Valid is then false).
    bool WatchSignals(std::initializer_list<int> signals, const SignalCallback& callback);
    /// WatchSignals with a callback that stops the run.
    bool StopOnSignals(std::initializer_list<int> signals);

    /// Runs until Stop or nothing left to wait for. False when waiting itself failed
    /// (errno says why).
    bool Run();
    /// Run returns after the callback in hand: no other descriptor's, timer's or
    /// signal's callback of the round runs; they wait for the next Run.
    void Stop() { running_ = false; }

  private:
    // One cache line each: a dispatch reads the watch and calls its callback.
    struct alignas(64) Watched {
        int fd = -1;
        std::uint32_t generation = 1;
        bool live = false;
        IoCallback callback;
    };
    // Watches are kept in chunks that never move, so that a callback stays where it is
    // while it runs, even when it makes new watches.
    static constexpr unsigned kChunkBits = 8;
    static constexpr std::uint32_t kChunkMask = (1U << kChunkBits) - 1;

    Watched& At(std::uint32_t index) { return chunks_[index >> kChunkBits][index & kChunkMask]; }
    void Prefetch(std::uint64_t key) const;
    void Dispatch(std::uint64_t key, std::uint32_t events);
    [[nodiscard]] Watched* Find(WatchId watch);
    /// The handler named in a handler's key; null when it was removed.
    [[nodiscard]] ReadyHandler* HandlerOf(std::uint64_t key) const;
    void Forget(WatchId watch);
    /// Hands the signals that came to their callbacks, one by one while the loop runs.
    void TakeSignals();

    PollBackend backend_;
    TimerQueue timers_;
    std::vector<std::unique_ptr<Watched[]>> chunks_;
    std::uint32_t watchCount_ = 0;  // places made in the chunks
    std::vector<std::uint32_t> freeWatches_;
    // Watches removed during a round: their places are reused only after it, so that a
    // callback that removes itself is not overwritten while it runs.
    std::vector<std::uint32_t> removedInRound_;
    std::size_t liveWatches_ = 0;
    io::UniqueFd signals_;  // readable while a watched signal is pending
    std::map<int, SignalCallback> signalCallbacks_;
    std::vector<int> blockedSignals_;  // by this loop: unblocked when it goes
    bool signalsOk_ = true;
    bool running_ = false;
    bool inRound_ = false;  // callbacks of a wake-up run
    Clock::time_point roundTime_;
    std::vector<ReadyHandler*> handlers_;  // by HandlerId - 1; null: removed
};

}  // namespace platform::net
