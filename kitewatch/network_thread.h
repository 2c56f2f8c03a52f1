// One thread with an event loop for the work that waits on the network on behalf of a
// request: a probe, a cancel. Each piece of work is handed over through a queue (woken by
// an eventfd) and runs on the loop as the fleet engine's exchanges and the name lookups
// do, bounded by its own deadline; so no thread waits for a server, a hung server costs a
// few sockets until its time is up, and work whose time is up has ended, not queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/io/unique_fd.h"
#include "platform/net/event_loop.h"

namespace kitewatch {

class NetworkThread {
  public:
    /// A piece of work on the loop: started on the loop's thread, kept until it ends
    /// itself (End), or until the thread ends.
    class Work {
      public:
        virtual ~Work() = default;
        virtual void Start(NetworkThread& thread) = 0;
    };

    /// Starts the thread (make it where the signals the serving thread takes are blocked).
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    /// The loop and the eventfd could be had.
    [[nodiscard]] bool Valid() const { return valid_; }

    /// Hands `work` to the loop; from any thread. Dropped when the thread has ended.
    void Post(std::unique_ptr<Work> work);

    /// The loop's thread only: the loop the work runs on.
    platform::net::EventLoop& Loop() { return loop_; }
    /// The loop's thread only: drops `work` now. A work ending itself returns from its
    /// call at once and touches nothing of its own after it.
    void End(Work* work);

    /// Ends the thread and the work in hand, waiting for it at most `wait`; false when
    /// it has not ended by then (the caller then ends the process without it).
    bool Stop(std::chrono::milliseconds wait);

  private:
    void Run();
    void TakePosted();

    platform::net::EventLoop loop_;
    platform::io::UniqueFd wake_;
    platform::net::EventLoop::WatchId watch_ = 0;
    bool valid_ = false;
    std::unordered_map<Work*, std::unique_ptr<Work>> inHand_;  ///< the loop's thread's

    std::mutex mutex_;
    std::condition_variable ended_;
    std::deque<std::unique_ptr<Work>> posted_;
    bool stopping_ = false;
    bool over_ = false;
    std::thread thread_;
};

}  // namespace kitewatch
