/*
 * Runs an event loop on its own thread for network work posted from other threads. Post queues
 * work under the mutex and writes the eventfd. The loop's watch on that eventfd then drains it,
 * and TakePosted moves the work into inHand_ and starts it. Work leaves only through End, or when
 * Run ends everything after the loop stops. Stop sets stopping_, wakes the loop and waits on
 * ended_ for over_.
 */
#include "kitewatch/network_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace kitewatch {

NetworkThread::NetworkThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // If the loop or eventfd fails, valid_ stays false, no thread starts, and Post drops
    // everything.
    if (!loop_.Valid() || wake_.Get() < 0) return;
    watch_ = loop_.Watch(wake_.Get(), platform::net::kReadable, [this](std::uint32_t) {
        std::uint64_t count = 0;
        // Non-blocking: a read takes the whole counter and resets it, and the next read fails with
        // nothing pending, so several Posts cost one pass.
        while (::read(wake_.Get(), &count, sizeof count) > 0) {
        }
        TakePosted();
    });
    if (watch_ == 0) return;
    valid_ = true;
    // Started last, so the watch is registered before any wake can arrive.
    thread_ = std::thread([this] { Run(); });
}

NetworkThread::~NetworkThread() {
    // Nothing on the loop blocks, so the thread ends soon after it is asked to.
    if (!Stop(std::chrono::milliseconds(1000)) && thread_.joinable()) thread_.join();
}

// Work refused while stopping, or when invalid, is destroyed on return. The write happens outside
// the lock.
void NetworkThread::Post(std::unique_ptr<Work> work) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !valid_) return;
        posted_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

void NetworkThread::TakePosted() {
    std::deque<std::unique_ptr<Work>> posted;
    bool stopping = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock so that Start runs without the mutex and may itself Post.
        posted.swap(posted_);
        stopping = stopping_;
    }
    // On stop, the loop is told to stop, and work just taken is destroyed with the local deque,
    // never started.
    if (stopping) {
        loop_.Stop();
        return;
    }
    for (std::unique_ptr<Work>& work : posted) {
        // The pointer is taken before the move because it is the map key. The work is inserted
        // before Start so it can End itself inside Start.
        Work* const at = work.get();
        inHand_.emplace(at, std::move(work));
        at->Start(*this);
    }
}

void NetworkThread::End(Work* work) {
    // Erased before it goes, so that what its end closes never finds it in the map.
    const auto found = inHand_.find(work);
    // An unknown pointer, such as one already ended, is ignored.
    if (found == inHand_.end()) return;
    const std::unique_ptr<Work> ending = std::move(found->second);
    inHand_.erase(found);
}

void NetworkThread::Run() {
    loop_.Run();
    // The work in hand ends with the thread: its sockets closed, its answers never given.
    while (!inHand_.empty()) End(inHand_.begin()->first);
    loop_.Unwatch(watch_);
    const std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
    over_ = true;
    ended_.notify_all();
}

bool NetworkThread::Stop(std::chrono::milliseconds wait) {
    // Returns true at once when no thread was started or it was already joined.
    if (!thread_.joinable()) return true;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    std::unique_lock<std::mutex> lock(mutex_);
    // On timeout, the thread is left running and unjoined.
    if (!ended_.wait_for(lock, wait, [this] { return over_; })) return false;
    lock.unlock();
    thread_.join();
    return true;
}

}  // namespace kitewatch
