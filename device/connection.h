// One TCP connection to a print server: the control port or the line printer daemon.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "device/time_limit.h"
#include "platform/net/socket_calls.h"

namespace device {

/// Connects a new stream socket to `port` of the server's address (`server`'s own port is
/// not looked at). With a bounded limit, the connect and every later send and receive
/// on the socket give up after it (its NextCall, as it is when each starts: with a server
/// budget, LimitNextCall keeps later calls to what is left of it). Returns the connected
/// socket, or an invalid one with the socket error code in `error` (never 0 on failure).
platform::net::ScopedSocket ConnectTo(const sockaddr_in& server, std::uint16_t port,
                                      const TimeLimit& limit, int* error = nullptr);

/// For a limit with a server budget under way: the socket's sends and receives from now
/// on wait at most what is left of it (NextCall). Nothing for any other limit. False when
/// the socket refused the setting.
bool LimitNextCall(platform::net::SOCKET s, const TimeLimit& limit);

}  // namespace device
