// Opening a control connection to the current server and exchanging one command on it.
//
// Each user action (SHOW, SET, RESET) opens one connection, runs its commands one after
// another on it, each waiting for its reply, and closes it before it shows any message.
// A command is done when ExchangeCommand returned 0 and the reply's status is 0
// (CommandSucceeded); anything else is a failure of that command. Nothing is retried.
#pragma once

#include <cstdint>

#include "net/socket_calls.h"

/// Connects a new stream socket to port CONTROL_PORT of g_ServerSockAddr (whose port it
/// sets). Returns the socket, or INVALID_SOCKET when the connection failed (the socket is
/// closed then; the caller shows its connect message).
platform::net::SOCKET OpenControlConnection();

/// Sends the request for `command` from g_ControlRecord (BuildRequest) in one send, then
/// receives once, at most 140 bytes, into the same buffer: bytes that do not arrive keep
/// the request's values, so a short reply or a closed connection leaves status 1.
/// Returns -1 when the send or the receive failed, else 0 (whatever count arrived).
int ExchangeCommand(platform::net::SOCKET s, std::uint8_t command, std::uint32_t param1,
                    std::uint32_t param2);

/// The success rule: `exchangeResult` is 0 and the reply's status byte is 0.
bool CommandSucceeded(int exchangeResult);

/// ExchangeCommand followed by the success rule.
bool RunControlCommand(platform::net::SOCKET s, std::uint8_t command, std::uint32_t param1,
                       std::uint32_t param2);
