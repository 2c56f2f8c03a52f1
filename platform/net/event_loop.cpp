#include "platform/net/event_loop.h"

#include <cerrno>
#include <climits>

namespace platform::net {
namespace {

// The key of the signal descriptor; a watch's key is never 0.
constexpr std::uint64_t kSignalKey = 0;
// Ready descriptors taken from one wait.
constexpr std::size_t kReadyBatch = 256;

constexpr std::uint32_t IndexOf(std::uint64_t key) {
    return static_cast<std::uint32_t>(key & 0xFFFFFFFFU) - 1;
}

constexpr std::uint64_t KeyOf(std::uint32_t index, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(index) + 1);
}

// A handler's descriptor: its token above, and below the mark with the handler's id in
// its last byte, which no watch's index reaches.
constexpr std::uint32_t kHandlerMark = 0xFFFFFF00U;
constexpr std::size_t kMostHandlers = 255;

constexpr bool IsHandlerKey(std::uint64_t key) {
    return (static_cast<std::uint32_t>(key) & kHandlerMark) == kHandlerMark;
}

constexpr std::uint32_t TokenOf(std::uint64_t key) {
    return static_cast<std::uint32_t>(key >> 32);
}

}  // namespace

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
    if (blockedSignals_.empty()) return;
    // What came while the loop watched it was the loop's: taken before the signals get
    // their own disposition back, so that it does not strike then.
    if (PollBackend::WatchSignals(signals_, blockedSignals_)) {
        while (PollBackend::TakeSignal(signals_.Get()) != 0) {
        }
    }
    PollBackend::UnblockSignals(blockedSignals_);
}

EventLoop::Watched* EventLoop::Find(WatchId watch) {
    if (watch == kSignalKey) return nullptr;
    const std::uint32_t index = IndexOf(watch);
    if (index >= watchCount_) return nullptr;
    Watched& w = At(index);
    if (!w.live || w.generation != static_cast<std::uint32_t>(watch >> 32)) return nullptr;
    return &w;
}

EventLoop::WatchId EventLoop::Watch(int fd, std::uint32_t events, IoCallback callback) {
    std::uint32_t index = 0;
    if (!freeWatches_.empty()) {
        index = freeWatches_.back();
        freeWatches_.pop_back();
    } else {
        if (watchCount_ + 1 >= kHandlerMark) {
            errno = EMFILE;
            return 0;
        }
        index = watchCount_++;
        if ((index & kChunkMask) == 0)
            chunks_.push_back(std::make_unique<Watched[]>(kChunkMask + 1));
    }
    Watched& w = At(index);
    const WatchId key = KeyOf(index, w.generation);
    if (!backend_.Add(fd, events, key)) {
        freeWatches_.push_back(index);  // never handed out: free at once
        return 0;
    }
    w.fd = fd;
    w.live = true;
    w.callback = std::move(callback);
    ++liveWatches_;
    return key;
}

bool EventLoop::Change(WatchId watch, std::uint32_t events) {
    const Watched* w = Find(watch);
    return w != nullptr && backend_.Modify(w->fd, events, watch);
}

void EventLoop::Unwatch(WatchId watch) {
    const Watched* w = Find(watch);
    if (w == nullptr) return;
    backend_.Remove(w->fd);
    Forget(watch);
}

void EventLoop::UnwatchClosed(WatchId watch) {
    Forget(watch);
}

void EventLoop::Forget(WatchId watch) {
    Watched* w = Find(watch);
    if (w == nullptr) return;
    w->live = false;
    ++w->generation;
    w->fd = -1;
    --liveWatches_;
    // Its callback may be the one running: it goes when the round is over.
    removedInRound_.push_back(IndexOf(watch));
}

EventLoop::HandlerId EventLoop::AddHandler(ReadyHandler& handler) {
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
        if (handlers_[i] != nullptr) continue;
        handlers_[i] = &handler;
        return static_cast<HandlerId>(i + 1);
    }
    if (handlers_.size() == kMostHandlers) return 0;
    handlers_.push_back(&handler);
    return static_cast<HandlerId>(handlers_.size());
}

ReadyHandler* EventLoop::HandlerOf(std::uint64_t key) const {
    return handlers_[(key & 0xFFU) - 1];  // the id is the key's last byte
}

void EventLoop::RemoveHandler(HandlerId handler) {
    if (handler != 0 && handler <= handlers_.size()) handlers_[handler - 1] = nullptr;
}

bool EventLoop::WatchFor(HandlerId handler, int fd, std::uint32_t events, std::uint32_t token) {
    const std::uint64_t key = (static_cast<std::uint64_t>(token) << 32) | kHandlerMark | handler;
    if (!backend_.Add(fd, events, key)) return false;
    ++liveWatches_;
    return true;
}

void EventLoop::ClosedFor(HandlerId /*handler*/) {
    --liveWatches_;
}

EventLoop::TimerId EventLoop::After(std::chrono::milliseconds delay, TimerCallback callback) {
    return timers_.Add(Clock::now(), delay, std::move(callback));
}

void EventLoop::Cancel(TimerId timer) {
    timers_.Cancel(timer);
}

bool EventLoop::WatchSignals(std::initializer_list<int> signals, const SignalCallback& callback) {
    signalsOk_ = PollBackend::BlockSignals(signals, &blockedSignals_);
    if (!signalsOk_) return false;
    for (const int signal : signals) signalCallbacks_[signal] = callback;
    std::vector<int> watched;
    for (const auto& entry : signalCallbacks_) watched.push_back(entry.first);
    const bool fresh = signals_.Get() < 0;
    signalsOk_ = PollBackend::WatchSignals(signals_, watched) &&
                 (!fresh || backend_.Add(signals_.Get(), kReadable, kSignalKey));
    return signalsOk_;
}

bool EventLoop::StopOnSignals(std::initializer_list<int> signals) {
    return WatchSignals(signals, [this](int) { Stop(); });
}

void EventLoop::TakeSignals() {
    // One at a time: a callback that stops the run leaves the others for the next.
    while (running_) {
        const int signal = PollBackend::TakeSignal(signals_.Get());
        if (signal == 0) return;
        const auto it = signalCallbacks_.find(signal);
        if (it == signalCallbacks_.end()) continue;
        const SignalCallback callback = it->second;  // it may watch the signal anew
        callback(signal);
    }
}

void EventLoop::Prefetch(std::uint64_t key) const {
    if (IsHandlerKey(key)) {
        if (const ReadyHandler* handler = HandlerOf(key)) handler->Upcoming(TokenOf(key));
        return;
    }
    const std::uint32_t index = IndexOf(key);
    if (key != kSignalKey && index < watchCount_) {
        __builtin_prefetch(&chunks_[index >> kChunkBits][index & kChunkMask]);
    }
}

void EventLoop::Dispatch(std::uint64_t key, std::uint32_t events) {
    if (key == kSignalKey) {
        TakeSignals();
        return;
    }
    if (IsHandlerKey(key)) {
        if (ReadyHandler* handler = HandlerOf(key)) handler->OnReady(TokenOf(key), events);
        return;
    }
    Watched* w = Find(key);
    if (w == nullptr) return;  // removed earlier in this round
    w->callback(events);
}

bool EventLoop::Run() {
    running_ = true;
    std::vector<PollBackend::Ready> ready(kReadyBatch);
    while (running_ && (liveWatches_ > 0 || timers_.Size() > 0)) {
        int timeout = -1;
        if (const auto due = timers_.NextDue()) {
            const auto left = *due - Clock::now();
            // Rounded up, so that a timer is never woken for a moment too early.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = ms <= 0 ? 0 : ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        const int n = backend_.Wait(ready, timeout);
        if (n < 0) {
            running_ = false;
            return false;
        }
        roundTime_ = Clock::now();
        inRound_ = true;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) && running_; ++i) {
            // The watches of thousands of descriptors are far apart: the next ones are
            // fetched while this one's callback runs.
            if (i + 2 < static_cast<std::size_t>(n)) Prefetch(ready[i + 2].key);
            Dispatch(ready[i].key, ready[i].events);
        }
        if (running_) {
            roundTime_ = Clock::now();
            timers_.FireDue(roundTime_, &running_);
        }
        inRound_ = false;
        for (const std::uint32_t index : removedInRound_) {
            At(index).callback = nullptr;
            freeWatches_.push_back(index);
        }
        removedInRound_.clear();
    }
    return true;
}

}  // namespace platform::net
