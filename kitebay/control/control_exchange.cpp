/*
 * Runs the control protocol's request-reply step on the shared record g_ControlRecord: connect to
 * the control port, send the built request, receive into the same record, and judge success by the
 * exchange result and the reply's status byte.
 */
#include "control_exchange.h"

#include <arpa/inet.h>

#include "control_record.h"
#include "program_state.h"

using platform::net::INVALID_SOCKET;
using platform::net::SOCKET;
using platform::net::SOCKET_ERROR;

SOCKET OpenControlConnection() {
    // A socket that cannot be made makes the connect fail.
    const SOCKET s = platform::net::Socket(AF_INET, SOCK_STREAM, 0);
    // Every open overwrites the port of the shared address, so later users of g_ServerSockAddr see
    // CONTROL_PORT.
    g_ServerSockAddr.sin_port = htons(CONTROL_PORT);
    if (platform::net::Connect(s, g_ServerSockAddr) < 0) {
        platform::net::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

int ExchangeCommand(SOCKET s, std::uint8_t command, std::uint32_t param1, std::uint32_t param2) {
    BuildRequest(g_ControlRecord, command, param1, param2);
    if (platform::net::Send(s, &g_ControlRecord, sizeof g_ControlRecord, 0) == SOCKET_ERROR) {
        return -1;
    }
    if (platform::net::Recv(s, &g_ControlRecord, sizeof g_ControlRecord, 0) == SOCKET_ERROR) {
        return -1;
    }
    return 0;
}

bool CommandSucceeded(int exchangeResult) {
    // Status is read from the record as the last receive left it, so this must follow its
    // ExchangeCommand with no other exchange in between.
    return exchangeResult == 0 && g_ControlRecord.bStatus == 0;
}

bool RunControlCommand(SOCKET s, std::uint8_t command, std::uint32_t param1, std::uint32_t param2) {
    return CommandSucceeded(ExchangeCommand(s, command, param1, param2));
}
