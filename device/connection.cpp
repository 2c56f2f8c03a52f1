/*
 * Opens a TCP connection to a server's port and applies a TimeLimit to it. With a bounded limit,
 * both the connect and the later sends and receives are capped by the time that limit gives for
 * the next call.
 */
#include "device/connection.h"

#include <arpa/inet.h>

namespace device {

namespace net = platform::net;

net::ScopedSocket ConnectTo(const sockaddr_in& server, std::uint16_t port, const TimeLimit& limit,
                            int* error) {
    sockaddr_in to = server;
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // A socket that cannot be made makes the connect fail.
    net::ScopedSocket s(net::Socket(AF_INET, SOCK_STREAM, 0));
    // Calls limit.NextCall() at each use instead of once, so the send/receive cap is taken after
    // the connect has run.
    const auto milliseconds = [&limit] { return static_cast<int>(limit.NextCall().count()); };
    const int result = limit.Bounded() ? net::ConnectWithin(s.Get(), to, milliseconds())
                                       : net::Connect(s.Get(), to);
    if (result == 0 &&
        (!limit.Bounded() || net::LimitSendAndReceive(s.Get(), milliseconds()) == 0)) {
        return s;
    }
    if (error != nullptr) {
        // A zero error code is reported as -1, so a failed connect never looks like success to the
        // caller.
        const int code = net::WSAGetLastError();
        *error = code != 0 ? code : -1;
    }
    // On failure the closed socket is still returned; callers must check it instead of expecting
    // an exception.
    s.Close();
    return s;
}

bool LimitNextCall(net::SOCKET s, const TimeLimit& limit) {
    // Without a deadline the socket's timeouts are left as they are.
    if (!limit.HasDeadline()) return true;
    return net::LimitSendAndReceive(s, static_cast<int>(limit.NextCall().count())) == 0;
}

}  // namespace device
