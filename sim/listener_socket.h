// Listening sockets of the simulator: a non-blocking socket bound to one address and
// port (TCP ones listening), and its watch on the event loop.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/unique_fd.h"
#include "platform/net/event_loop.h"

namespace sim {

inline constexpr std::uint16_t kControlPort = 1111;
inline constexpr std::uint16_t kLpdPort = 515;

/// An open listening socket and its watch; no descriptor when closed.
struct Listener {
    platform::io::UniqueFd fd;
    std::uint64_t watch = 0;
};

/// A non-blocking socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to address:port
/// (network byte order address); TCP ones listen. -1 with `error` set when it cannot.
int OpenSocket(std::uint32_t address, std::uint16_t port, int type, std::string* error);

/// Stops watching and closes the listener; a closed one is left as it is.
void CloseListener(platform::net::EventLoop& loop, Listener& listener);

}  // namespace sim
