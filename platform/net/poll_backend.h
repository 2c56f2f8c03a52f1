// The kernel's readiness interface under the event loop (epoll on Linux, in
// epoll_backend.cpp): a set of descriptors, each with a key of the loop's choosing, and a
// wait that says which are ready and for what; and signals read from a descriptor (a
// signalfd). Readiness bits are those of event_loop.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/io/unique_fd.h"

namespace platform::net {

class PollBackend {
  public:
    struct Ready {
        std::uint64_t key = 0;
        std::uint32_t events = 0;
    };

    PollBackend();
    [[nodiscard]] bool Valid() const { return set_.Get() >= 0; }

    /// Starts watching `fd` for `events` under `key`; false with errno on a refusal.
    bool Add(int fd, std::uint32_t events, std::uint64_t key);
    /// Changes what `fd` is watched for; false with errno on a refusal.
    bool Modify(int fd, std::uint32_t events, std::uint64_t key);
    /// Stops watching `fd` (an unwatched or closed one is harmless).
    void Remove(int fd);

    /// Waits at most `milliseconds` (-1: as long as it takes) and fills `ready` from its
    /// start. Returns the count (0 when the time passed, or when a signal interrupted the
    /// wait), or -1 with errno.
    int Wait(std::span<Ready> ready, int milliseconds);

    /// Blocks `signals` for the calling thread and adds to `newlyBlocked` those that were
    /// not blocked before; false with errno.
    static bool BlockSignals(std::span<const int> signals, std::vector<int>* newlyBlocked);
    /// Unblocks `signals` for the calling thread.
    static void UnblockSignals(std::span<const int> signals);
    /// Makes `fd` (a new descriptor when it holds none) readable while one of `signals`,
    /// and no other, is pending; false with errno.
    static bool WatchSignals(io::UniqueFd& fd, std::span<const int> signals);
    /// Takes the next pending signal of those `fd` watches; 0 when none is.
    static int TakeSignal(int fd);

  private:
    io::UniqueFd set_;
    std::vector<unsigned char> events_;  // room for the kernel's event records
};

}  // namespace platform::net
