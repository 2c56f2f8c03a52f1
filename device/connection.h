// One TCP connection to a print server: the control port or the line printer daemon.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "net/socket_calls.h"
#include "time_limit.h"

namespace device {

/// Connects a new stream socket to `port` of the server's address (`server`'s own port is
/// not looked at). With a bounded limit, the connect and every later send and receive
/// on the socket give up after it. Returns the connected socket, or an invalid one with
/// the socket error code in `error` (never 0 on failure).
platform::net::ScopedSocket ConnectTo(const sockaddr_in& server, std::uint16_t port,
                                      TimeLimit limit, int* error = nullptr);

}  // namespace device
