#include "control_exchange.h"

#include "connection.h"

namespace device {

namespace net = platform::net;

net::ScopedSocket OpenControlConnection(const sockaddr_in& server, const TimeLimit& limit) {
    return ConnectTo(server, CONTROL_PORT, limit);
}

int ExchangeCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                    std::uint32_t param1, std::uint32_t param2, const TimeLimit& limit) {
    BuildRequest(record, command, param1, param2);
    if (!LimitNextCall(s, limit)) return -1;
    if (net::Send(s, &record, sizeof record, 0) == net::SOCKET_ERROR) return -1;
    if (!LimitNextCall(s, limit)) return -1;
    if (net::Recv(s, &record, sizeof record, 0) == net::SOCKET_ERROR) return -1;
    return 0;
}

bool RunControlCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2, const TimeLimit& limit) {
    return CommandSucceeded(ExchangeCommand(s, record, command, param1, param2, limit), record);
}

}  // namespace device
