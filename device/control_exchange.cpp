#include "control_exchange.h"

#include "connection.h"

namespace device {

namespace net = platform::net;

net::ScopedSocket OpenControlConnection(const sockaddr_in& server, TimeLimit limit) {
    return ConnectTo(server, CONTROL_PORT, limit);
}

int ExchangeCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                    std::uint32_t param1, std::uint32_t param2, std::size_t* received) {
    if (received != nullptr) *received = 0;
    BuildRequest(record, command, param1, param2);
    if (net::Send(s, &record, sizeof record, 0) == net::SOCKET_ERROR) return -1;
    const int count = net::Recv(s, &record, sizeof record, 0);
    if (count == net::SOCKET_ERROR) return -1;
    if (received != nullptr) *received = static_cast<std::size_t>(count);
    return 0;
}

bool RunControlCommand(net::SOCKET s, ControlRecord& record, std::uint8_t command,
                       std::uint32_t param1, std::uint32_t param2) {
    return CommandSucceeded(ExchangeCommand(s, record, command, param1, param2), record);
}

}  // namespace device
