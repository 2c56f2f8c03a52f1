// The event loop's one-shot timers, in the order they fall due.
//
// Timers set with the same delay fall due in the order they were set (the clock never
// goes back), so each delay in use keeps a queue of its own: setting a timer appends to
// its queue, the earliest of all is at the front of one of them, and a cancelled one is
// only marked, and dropped when it comes to a front. A few such queues are kept (the
// delays a program uses again and again: one time limit, one tick); a timer whose delay
// has no queue of its own goes to a heap. Queues and heap are compacted when cancelled
// entries outnumber live ones, so memory follows the timers outstanding.
//
// Ties fall due in the order the timers were set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace platform::net {

class TimerQueue {
  public:
    using Clock = std::chrono::steady_clock;
    /// Never 0: 0 names no timer.
    using TimerId = std::uint64_t;
    using Callback = std::function<void()>;

    /// A timer due at `now` + `delay` (a negative delay counts as 0).
    TimerId Add(Clock::time_point now, std::chrono::milliseconds delay, Callback callback);
    /// Cancels a timer that has not fired; 0, fired and unknown timers are harmless.
    void Cancel(TimerId timer);

    [[nodiscard]] std::size_t Size() const { return live_; }
    /// When the earliest timer falls due; none when no timer is set.
    std::optional<Clock::time_point> NextDue();
    /// Fires, in order, every timer due at `now` that was set before this call: timers
    /// that their callbacks set wait for the next call, even with no delay. With
    /// `going`, it stops once a callback has made that false (its loop was stopped).
    void FireDue(Clock::time_point now, const bool* going = nullptr);

  private:
    static constexpr std::size_t kLanes = 8;
    static constexpr std::uint8_t kInHeap = 0xFF;

    struct Timer {
        Clock::time_point due;
        std::uint64_t sequence = 0;  // order of setting, for ties
        std::uint32_t generation = 1;
        std::uint8_t lane = kInHeap;
        bool live = false;
        Callback callback;
    };
    // The timers of one delay, in the order they were set (and so fall due).
    struct Lane {
        std::chrono::milliseconds delay{-1};  // -1: free for any delay
        std::deque<TimerId> ids;
        std::size_t live = 0;
    };
    struct HeapEntry {
        Clock::time_point due;
        std::uint64_t sequence;
        TimerId id;
    };

    [[nodiscard]] Timer* Find(TimerId timer);
    std::uint8_t LaneFor(std::chrono::milliseconds delay);
    /// The earliest live timer (stale fronts dropped on the way), or nullptr.
    Timer* Earliest(TimerId* id);
    void Release(Timer& timer, std::uint32_t index);
    void CompactLane(Lane& lane);
    void CompactHeap();

    std::vector<Timer> timers_;
    std::vector<std::uint32_t> free_;
    std::vector<Lane> lanes_ = std::vector<Lane>(kLanes);
    std::uint8_t lastLane_ = 0;    // the queue of the last delay looked up
    std::vector<HeapEntry> heap_;  // a min-heap on (due, sequence)
    std::size_t heapLive_ = 0;
    std::size_t live_ = 0;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace platform::net
