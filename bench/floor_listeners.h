// The listeners of the simulator's floors (sim-floor, bind-floor), laid out and opened
// as corvane-sim opens its own: per address TCP 1111 and 515, or, shared, one listener
// a port on 0.0.0.0; each non-blocking, SO_REUSEADDR, IP_FREEBIND, TCP_DEFER_ACCEPT of
// 2 s, listening with a backlog of SOMAXCONN, and watched by an epoll descriptor.
#pragma once

#include <netinet/in.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FloorListeners {
    std::vector<int> fds;  ///< listening sockets, in the order opened
    int epoll = -1;        ///< watches every listener; event data: its index in fds
};

/// The IPv4 addresses of FILE, one a line (blank and unreadable lines skipped).
std::vector<in_addr> ReadAddresses(const std::string& file);

/// Blocks SIGINT and SIGTERM, the signals that end a floor, so that it takes them in
/// its own time (signalfd, sigwait); returns the set.
sigset_t BlockEndSignals();

/// Raises the soft limit of open files to the hard one, as corvane-sim does.
void RaiseDescriptorLimit();

/// Opens and watches the listeners: 1111 and 515 at every address, or shared ones on
/// 0.0.0.0. False with a message on standard error when one cannot be opened.
bool OpenFloorListeners(const std::vector<in_addr>& addresses, bool shared,
                        FloorListeners& listeners);

}  // namespace bench
