/*
 * Runs one control command on an open connection. The request is built into the caller's record,
 * sent in one send, and the reply is received into that same record. Each call is bounded by what
 * is left of the limit's server budget. The two RunControlCommand forms apply the success rule to
 * that exchange; the second also fills a CommandFailure that tells a socket error apart from a
 * refusal by status or a short reply.
 */
#include "device/control_exchange.h"

#include <cstddef>

#include "device/connection.h"

namespace device {

namespace net = platform::net;

net::ScopedSocket OpenControlConnection(const sockaddr_in& server, const TimeLimit& limit,
                                        int* error) {
    return ConnectTo(server, CONTROL_PORT, limit, error);
}

int ExchangeCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                    std::uint32_t param1, std::uint32_t param2, const TimeLimit& limit,
                    std::size_t* received) {
    if (received != nullptr) *received = 0;
    BuildRequest(record, command, param1, param2);
    // The budget is set again before each call, so the receive waits only for what the send left
    // of it.
    if (!LimitNextCall(s, limit)) return -1;
    if (net::Send(s, &record, sizeof record, 0) == net::SOCKET_ERROR) return -1;
    if (!LimitNextCall(s, limit)) return -1;
    const int count = net::Recv(s, &record, sizeof record, 0);
    if (count == net::SOCKET_ERROR) return -1;
    if (received != nullptr) *received = static_cast<std::size_t>(count);
    return 0;
}

bool RunControlCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2, const TimeLimit& limit) {
    return CommandSucceeded(ExchangeCommand(s, record, command, param1, param2, limit), record);
}

bool RunControlCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2, CommandFailure& failure,
                       const TimeLimit& limit) {
    std::size_t received = 0;
    const int result = ExchangeCommand(s, record, command, param1, param2, limit, &received);
    if (CommandSucceeded(result, record)) return true;
    failure = CommandFailure{};
    failure.replyBytes = received;
    if (result != 0) {
        failure.error = net::WSAGetLastError();
    } else if (received > offsetof(ControlRecord, bStatus)) {
        failure.status = record.bStatus;
    }
    return false;
}

}  // namespace device
