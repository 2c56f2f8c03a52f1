/*
 * Opens the simulator's listening sockets and closes them together with their event-loop watch.
 * OpenSocket makes a non-blocking, close-on-exec IPv4 socket, sets address reuse and free binding,
 * defers accept for TCP, binds and, for TCP, listens. A bind or listen failure closes the
 * descriptor and explains itself through BindErrorText.
 */
#include "sim/listener_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/ipv4_text.h"

namespace sim {
namespace {

// Both protocols have the client speak first: the kernel hands over a connection
// only when its first bytes are in, so that it is served in the same wake-up that
// accepts it. A client silent this long is handed over anyway.
constexpr int kDeferAcceptSeconds = 2;

// Builds the message shown on a failed bind or listen. It adds a hint for EACCES, which the
// privileged ports 515 and 1111 raise without the right privileges, and one for EADDRINUSE.
std::string BindErrorText(std::uint32_t address, std::uint16_t port, const char* protocol,
                          int error) {
    std::string text = std::string("cannot listen at ") + FormatIpv4(address) + " " + protocol +
                       " port " + std::to_string(port) + ": " + std::strerror(error);
    if (error == EACCES) {
        text +=
            ".\n  Ports 515 and 1111 need root or CAP_NET_BIND_SERVICE. Run as root, give "
            "the program the capability\n  (setcap cap_net_bind_service=ep corvane-sim), or "
            "run it in a private user and network\n  namespace: unshare --user "
            "--map-root-user --net sh -c 'ip link set lo up && corvane-sim ...'";
    } else if (error == EADDRINUSE) {
        text += " (another corvane-sim, or a line printer daemon, already uses it)";
    }
    return text;
}

}  // namespace

int OpenSocket(std::uint32_t address, std::uint16_t port, int type, std::string* error) {
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (type == SOCK_STREAM) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds,
                     sizeof kDeferAcceptSeconds);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0)) {
        *error = BindErrorText(address, port, type == SOCK_STREAM ? "TCP" : "UDP", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The watch is removed before the descriptor is closed, so the loop never holds a closed
// descriptor; the cleared watch and fd mark the listener closed.
void CloseListener(platform::net::EventLoop& loop, Listener& listener) {
    loop.Unwatch(listener.watch);
    listener.watch = 0;
    listener.fd.Reset();
}

}  // namespace sim
