// The kernel's readiness interface under the event loop (epoll on Linux, in
// epoll_backend.cpp): a set of descriptors, each with a key of the loop's choosing, and a
// wait that says which are ready and for what. Readiness bits are those of event_loop.h.
#pragma once

#include <cstdint>
#include <initializer_list>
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

    /// Blocks `signals` for the process and returns a descriptor that becomes readable
    /// when one of them is pending (-1 with errno when it cannot); Drain reads what is
    /// pending and says whether anything was.
    static io::UniqueFd OpenSignals(std::initializer_list<int> signals);
    static bool DrainSignals(int fd);

  private:
    io::UniqueFd set_;
    std::vector<unsigned char> events_;  // room for the kernel's event records
};

}  // namespace platform::net
