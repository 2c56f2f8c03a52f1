#include "platform/net/timer_queue.h"

#include <algorithm>

namespace platform::net {
namespace {

// Cancelled entries a queue or the heap may hold beyond twice its live ones before it is
// compacted.
constexpr std::size_t kStaleSlack = 1024;

constexpr std::uint32_t IndexOf(std::uint64_t id) {
    return static_cast<std::uint32_t>(id & 0xFFFFFFFFU) - 1;
}

constexpr std::uint64_t IdOf(std::uint32_t index, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(index) + 1);
}

}  // namespace

TimerQueue::Timer* TimerQueue::Find(TimerId timer) {
    if (timer == 0) return nullptr;
    const std::uint32_t index = IndexOf(timer);
    if (index >= timers_.size()) return nullptr;
    Timer& t = timers_[index];
    if (!t.live || t.generation != static_cast<std::uint32_t>(timer >> 32)) return nullptr;
    return &t;
}

std::uint8_t TimerQueue::LaneFor(std::chrono::milliseconds delay) {
    // Mostly the delay of the timer set before.
    if (lanes_[lastLane_].delay == delay) return lastLane_;
    Lane* unused = nullptr;
    for (Lane& lane : lanes_) {
        if (lane.delay == delay) {
            lastLane_ = static_cast<std::uint8_t>(&lane - lanes_.data());
            return lastLane_;
        }
        if (unused == nullptr && lane.live == 0) unused = &lane;
    }
    if (unused == nullptr) return kInHeap;
    unused->delay = delay;
    unused->ids.clear();
    lastLane_ = static_cast<std::uint8_t>(unused - lanes_.data());
    return lastLane_;
}

TimerQueue::TimerId TimerQueue::Add(Clock::time_point now, std::chrono::milliseconds delay,
                                    Callback callback) {
    delay = std::max(delay, std::chrono::milliseconds(0));
    std::uint32_t index = 0;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(timers_.size());
        timers_.emplace_back();
    }
    Timer& t = timers_[index];
    t.due = now + delay;
    t.sequence = nextSequence_++;
    t.live = true;
    t.callback = std::move(callback);
    t.lane = LaneFor(delay);
    const TimerId id = IdOf(index, t.generation);
    if (t.lane != kInHeap) {
        Lane& lane = lanes_[t.lane];
        lane.ids.push_back(id);
        ++lane.live;
    } else {
        heap_.push_back({t.due, t.sequence, id});
        std::push_heap(heap_.begin(), heap_.end(), [](const HeapEntry& a, const HeapEntry& b) {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        });
        ++heapLive_;
    }
    ++live_;
    return id;
}

void TimerQueue::Release(Timer& timer, std::uint32_t index) {
    timer.live = false;
    ++timer.generation;
    timer.callback = nullptr;
    if (timer.lane != kInHeap) {
        Lane& lane = lanes_[timer.lane];
        if (--lane.live == 0) {
            // Only cancelled entries are left: the queue is free for another delay.
            lane.ids.clear();
            lane.delay = std::chrono::milliseconds(-1);
        }
    } else {
        --heapLive_;
    }
    --live_;
    free_.push_back(index);
}

void TimerQueue::Cancel(TimerId timer) {
    Timer* t = Find(timer);
    if (t == nullptr) return;
    const std::uint8_t lane = t->lane;
    Release(*t, IndexOf(timer));
    if (lane != kInHeap) {
        CompactLane(lanes_[lane]);
    } else {
        CompactHeap();
    }
}

void TimerQueue::CompactLane(Lane& lane) {
    if (lane.ids.size() <= 2 * lane.live + kStaleSlack) return;
    std::erase_if(lane.ids, [this](TimerId id) { return Find(id) == nullptr; });
}

void TimerQueue::CompactHeap() {
    if (heap_.size() <= 2 * heapLive_ + kStaleSlack) return;
    std::erase_if(heap_, [this](const HeapEntry& e) { return Find(e.id) == nullptr; });
    std::make_heap(heap_.begin(), heap_.end(), [](const HeapEntry& a, const HeapEntry& b) {
        return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    });
}

TimerQueue::Timer* TimerQueue::Earliest(TimerId* id) {
    Timer* best = nullptr;
    const auto earlier = [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    };
    for (Lane& lane : lanes_) {
        while (!lane.ids.empty() && Find(lane.ids.front()) == nullptr) lane.ids.pop_front();
        if (lane.ids.empty()) continue;
        Timer* t = Find(lane.ids.front());
        if (best == nullptr || earlier(*t, *best)) {
            best = t;
            *id = lane.ids.front();
        }
    }
    const auto later = [](const HeapEntry& a, const HeapEntry& b) {
        return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    };
    while (!heap_.empty() && Find(heap_.front().id) == nullptr) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
    if (!heap_.empty()) {
        Timer* t = Find(heap_.front().id);
        if (best == nullptr || earlier(*t, *best)) {
            best = t;
            *id = heap_.front().id;
        }
    }
    return best;
}

std::optional<TimerQueue::Clock::time_point> TimerQueue::NextDue() {
    if (live_ == 0) return std::nullopt;
    TimerId id = 0;
    const Timer* t = Earliest(&id);
    if (t == nullptr) return std::nullopt;
    return t->due;
}

void TimerQueue::FireDue(Clock::time_point now, const bool* going) {
    const std::uint64_t setBefore = nextSequence_;
    while (live_ > 0 && (going == nullptr || *going)) {
        TimerId id = 0;
        Timer* t = Earliest(&id);
        // Timers set from here on are due at `now` at the earliest and come after every
        // earlier one due then: the first of them ends the round.
        if (t == nullptr || t->due > now || t->sequence >= setBefore) return;
        Callback callback = std::move(t->callback);
        // Released before it runs: its callback may cancel it (harmlessly) or set others.
        Release(*t, IndexOf(id));
        callback();
    }
}

}  // namespace platform::net
