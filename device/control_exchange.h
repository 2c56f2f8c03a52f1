// The control protocol's exchange on TCP port 1111.
//
// Each user action (SHOW, SET, RESET) opens one connection, runs its commands one after
// another on it, each waiting for its reply, and closes it before it reports anything.
// A command is done when ExchangeCommand returned 0 and the reply's status is 0
// (CommandSucceeded); anything else is a failure of that command. Nothing is retried.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "device/control_record.h"
#include "device/time_limit.h"
#include "platform/net/socket_calls.h"

namespace device {

/// A connection to the control port (CONTROL_PORT) of the server's address, or an
/// invalid socket when the connection failed (with the socket error in `error`, when
/// given).
platform::net::ScopedSocket OpenControlConnection(const sockaddr_in& server, const TimeLimit& limit,
                                                  int* error = nullptr);

/// Builds the request for `command` in `record` (BuildRequest) and sends it in one send,
/// then receives once, at most 140 bytes, into the same record: bytes that do not arrive
/// keep the request's values, so a short reply or a closed connection leaves status 1.
/// Returns -1 when the send or the receive failed, else 0 (whatever count arrived);
/// `received`, when given, gets the count (0 when nothing was received). With a server
/// budget under way in `limit`, each call waits at most what is left of it.
int ExchangeCommand(platform::net::SOCKET s, ControlRecord& record, std::uint8_t command,
                    std::uint32_t param1, std::uint32_t param2,
                    const TimeLimit& limit = TimeLimit::Unbounded(),
                    std::size_t* received = nullptr);

/// ExchangeCommand followed by the success rule.
bool RunControlCommand(platform::net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2,
                       const TimeLimit& limit = TimeLimit::Unbounded());

/// Why a command was not done, for a front end that says so: the status byte of the
/// reply when a reply reached it (the server refused the command with that code; a print
/// server's codes other than 0 have no documented meaning); else no status, and the bytes
/// that came back (0: the connection closed at once) or the socket error of the connect,
/// send or receive that failed.
struct CommandFailure {
    std::optional<std::uint8_t> status;
    std::size_t replyBytes = 0;
    int error = 0;
};

/// RunControlCommand that, when the command was not done, says why in `failure`.
bool RunControlCommand(platform::net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2, CommandFailure& failure,
                       const TimeLimit& limit = TimeLimit::Unbounded());

}  // namespace device
