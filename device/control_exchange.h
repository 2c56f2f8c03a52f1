// The control protocol's exchange on TCP port 1111.
//
// Each user action (SHOW, SET, RESET) opens one connection, runs its commands one after
// another on it, each waiting for its reply, and closes it before it reports anything.
// A command is done when ExchangeCommand returned 0 and the reply's status is 0
// (CommandSucceeded); anything else is a failure of that command. Nothing is retried.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "control_record.h"
#include "net/socket_calls.h"
#include "time_limit.h"

namespace device {

/// A connection to the control port (CONTROL_PORT) of the server's address, or an
/// invalid socket when the connection failed.
platform::net::ScopedSocket OpenControlConnection(const sockaddr_in& server,
                                                  const TimeLimit& limit);

/// Builds the request for `command` in `record` (BuildRequest) and sends it in one send,
/// then receives once, at most 140 bytes, into the same record: bytes that do not arrive
/// keep the request's values, so a short reply or a closed connection leaves status 1.
/// Returns -1 when the send or the receive failed, else 0 (whatever count arrived).
/// With a server budget under way in `limit`, each call waits at most what is left of it.
int ExchangeCommand(platform::net::SOCKET s, ControlRecord& record, std::uint8_t command,
                    std::uint32_t param1, std::uint32_t param2,
                    const TimeLimit& limit = TimeLimit::Unbounded());

/// ExchangeCommand followed by the success rule.
bool RunControlCommand(platform::net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2,
                       const TimeLimit& limit = TimeLimit::Unbounded());

}  // namespace device
