// One thread keeping many sockets in flight: an epoll set that says which of its sockets
// are ready, and the descriptor budget such a thread may spend.
//
// A socket is watched with a token of the caller's choosing (an index into its own
// table, say); Wait hands back the tokens of the ready sockets with what they are ready
// for. Closing a socket removes it from the set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/unique_fd.h"
#include "socket_calls.h"

namespace platform::net {

/// Readiness bits, as epoll(7) names them.
inline constexpr std::uint32_t kReadable = 0x001;  // EPOLLIN
inline constexpr std::uint32_t kWritable = 0x004;  // EPOLLOUT
inline constexpr std::uint32_t kFailed = 0x008;    // EPOLLERR
inline constexpr std::uint32_t kHungUp = 0x010;    // EPOLLHUP

class Poller {
  public:
    struct Ready {
        std::uint64_t token = 0;
        std::uint32_t events = 0;
    };

    Poller();
    [[nodiscard]] bool Valid() const { return epoll_.Get() >= 0; }

    /// Starts watching `s` for `events` (kReadable, kWritable); 0 or SOCKET_ERROR.
    int Watch(SOCKET s, std::uint32_t events, std::uint64_t token);
    /// Changes what `s` is watched for; 0 or SOCKET_ERROR.
    int Rewatch(SOCKET s, std::uint32_t events, std::uint64_t token);

    /// Waits at most `milliseconds` (-1: as long as it takes) and fills `ready` from its
    /// start. Returns the count (0 when the time passed), or SOCKET_ERROR (EINTR when a
    /// signal came: the caller decides whether to go on).
    int Wait(std::span<Ready> ready, int milliseconds);

  private:
    io::UniqueFd epoll_;
    std::vector<unsigned char> events_;  // room for the kernel's event records
};

/// Raises the soft limit of open descriptors towards the hard limit, to at most
/// `ceiling`; never lowers it. Returns the soft limit in force afterwards.
std::size_t RaiseDescriptorLimit(std::size_t ceiling);

/// How many more descriptors this process may open now: the soft limit less those open
/// and less `reserve` kept for everything else (files, the resolver, standard streams);
/// at least 1.
std::size_t DescriptorBudget(std::size_t reserve);

}  // namespace platform::net
