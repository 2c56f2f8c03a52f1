#include "platform/net/socket_calls.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <csignal>

namespace platform::net {
namespace {

// The last error is kept per thread, as WSAGetLastError keeps it.
thread_local int t_lastError = 0;

// Three SYN attempts in all: the first and two retries.
constexpr int kSynRetries = 2;

int Fail() {
    t_lastError = errno;
    return SOCKET_ERROR;
}

// Keeps the connect of a TCP socket to the platform's figure of SYN attempts.
void SetSynAttempts(SOCKET s) {
    const int retries = kSynRetries;
    ::setsockopt(s, IPPROTO_TCP, TCP_SYNCNT, &retries, sizeof retries);
}

// The same for a socket of any kind: only a stream connect has SYN attempts.
void LimitSynAttempts(SOCKET s) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM) {
        SetSynAttempts(s);
    }
}

// The outcome of a connect in progress, once poll said it ended.
int ConnectOutcome(SOCKET s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return Fail();
    if (error == 0) return 0;
    errno = error;
    return Fail();
}

}  // namespace

int WSAStartup(std::uint16_t requestedVersion, WSADATA* data) {
    // A peer that closes must show as a failed send, never end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (data != nullptr) {
        data->wVersion = requestedVersion;
        data->wHighVersion = MakeVersion(2, 2);
    }
    return 0;
}

int WSACleanup() {
    return 0;
}

int WSAGetLastError() {
    return t_lastError;
}

SOCKET Socket(int family, int type, int protocol) {
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) return Fail();
    return s;
}

int closesocket(SOCKET s) {
    if (s == INVALID_SOCKET) return 0;
    const int saved = errno;
    const int result = ::close(s);
    errno = saved;
    return result == 0 ? 0 : SOCKET_ERROR;
}

int Connect(SOCKET s, const sockaddr_in& to) {
    LimitSynAttempts(s);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    if (errno != EINTR) return Fail();
    // Interrupted by a signal: the connection attempt goes on; wait for its outcome.
    pollfd entry{s, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) return Fail();
    }
    return ConnectOutcome(s);
}

int ConnectWithin(SOCKET s, const sockaddr_in& to, int milliseconds) {
    LimitSynAttempts(s);
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return Fail();
    int result = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        pollfd entry{s, POLLOUT, 0};
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int ready =
                ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready > 0) {
                result = ConnectOutcome(s);
                break;
            }
            if (ready == 0) {
                errno = ETIMEDOUT;
                result = Fail();
                break;
            }
            if (errno != EINTR) {
                result = Fail();
                break;
            }
        }
    } else if (result != 0) {
        result = Fail();
    }
    const int saved = errno;
    ::fcntl(s, F_SETFL, flags);
    errno = saved;
    return result;
}

SOCKET StartConnect(const sockaddr_in& to) {
    const SOCKET s = Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    SetSynAttempts(s);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ||
        errno == EINPROGRESS || errno == EINTR) {
        return s;
    }
    Fail();
    closesocket(s);
    return INVALID_SOCKET;
}

int ConnectError(SOCKET s) {
    return ConnectOutcome(s) == 0 ? 0 : t_lastError;
}

int LimitSendAndReceive(SOCKET s, int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return Fail();
    }
    return 0;
}

int Send(SOCKET s, const void* data, std::size_t length, int flags) {
    for (;;) {
        const ssize_t n = ::send(s, data, length, flags | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return Fail();
    }
}

int Recv(SOCKET s, void* buffer, std::size_t length, int flags) {
    for (;;) {
        const ssize_t n = ::recv(s, buffer, length, flags);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return Fail();
    }
}

int SendTo(SOCKET s, const void* data, std::size_t length, int flags, const sockaddr_in& to) {
    for (;;) {
        const ssize_t n = ::sendto(s, data, length, flags | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return Fail();
    }
}

int SetSockOpt(SOCKET s, int level, int name, const void* value, socklen_t length) {
    if (::setsockopt(s, level, name, value, length) == 0) return 0;
    return Fail();
}

}  // namespace platform::net
