/*
 * Opens the listeners for the floors, plus the setup helpers they call first: reading addresses,
 * blocking the end signals and raising the descriptor limit. OpenFloorListeners picks the
 * addresses (each given one, or INADDR_ANY when shared). It opens port 1111 and then 515 at each
 * through OpenListener, and registers each socket with one epoll descriptor. It stops at the first
 * listener that cannot be opened.
 */
#include "bench/floor_listeners.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {
namespace {

constexpr int kDeferAcceptSeconds = 2;  // corvane-sim's
constexpr std::uint16_t kPorts[] = {1111, 515};

int OpenListener(std::uint32_t address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR, IP_FREEBIND and TCP_DEFER_ACCEPT results go unchecked, so only socket, bind
    // and listen decide whether a listener opens.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds,
                 sizeof kDeferAcceptSeconds);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // close may overwrite errno, so the bind or listen error is saved and put back for the
        // caller's strerror message.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<in_addr> ReadAddresses(const std::string& file) {
    std::vector<in_addr> addresses;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        in_addr a{};
        // Lines that are not dotted IPv4 addresses are dropped without notice.
        if (!line.empty() && ::inet_pton(AF_INET, line.c_str(), &a) == 1) addresses.push_back(a);
    }
    return addresses;
}

sigset_t BlockEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    return set;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit moves; when it already equals the hard limit nothing is set.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool OpenFloorListeners(const std::vector<in_addr>& addresses, bool shared,
                        FloorListeners& listeners) {
    listeners.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (listeners.epoll < 0) return false;
    std::vector<std::uint32_t> where;
    // Shared gives a single INADDR_ANY entry, so two listeners in all, however many addresses
    // there are.
    if (shared) {
        where.push_back(INADDR_ANY);
    } else {
        for (const in_addr& a : addresses) where.push_back(a.s_addr);
    }
    listeners.fds.reserve(where.size() * 2);
    for (const std::uint32_t address : where) {
        for (const std::uint16_t port : kPorts) {
            const int fd = OpenListener(address, port);
            if (fd < 0) {
                char text[INET_ADDRSTRLEN] = "?";
                const in_addr a{address};
                ::inet_ntop(AF_INET, &a, text, sizeof text);
                std::fprintf(stderr, "cannot listen at %s port %u: %s\n", text, port,
                             std::strerror(errno));
                return false;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            // The index is taken before push_back, so the event data is the listener's position in
            // fds; e.g. the second address's 515 listener gets 3.
            event.data.u64 = listeners.fds.size();
            ::epoll_ctl(listeners.epoll, EPOLL_CTL_ADD, fd, &event);
            listeners.fds.push_back(fd);
        }
    }
    return true;
}

}  // namespace bench
