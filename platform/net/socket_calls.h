// Winsock-1.1-shaped socket calls over POSIX sockets.
//
// The programs were written against Windows Sockets: a start-up and clean-up of the
// socket library, SOCKET handles closed with closesocket, and the last socket error
// asked for after a failed call. This layer keeps those shapes so that the programs'
// code reads as it did, and adds what POSIX needs for the same behaviour:
//  * WSAStartup and WSACleanup always succeed (there is no library to load);
//  * sends never raise SIGPIPE (a peer that closed gives an error, as on Windows);
//  * calls interrupted by a signal are resumed;
//  * a stream connect gives up after three SYN attempts, about 7 s on Linux, so that
//    a silent host freezes a window no longer than the original platform's ~21 s;
//  * the last socket error is kept per thread, so that a closesocket between the
//    failure and WSAGetLastError does not change it.
// Nothing here knows of any particular program.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace platform::net {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

/// What WSAStartup reports about the socket layer.
struct WSADATA {
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
};

/// Makes a Winsock version word, low byte major, high byte minor (MAKEWORD).
constexpr std::uint16_t MakeVersion(std::uint8_t major, std::uint8_t minor) {
    return static_cast<std::uint16_t>(major | (minor << 8));
}

/// Starts the socket layer: 0 on success, else a non-zero error code.
int WSAStartup(std::uint16_t requestedVersion, WSADATA* data);
/// Ends the socket layer; harmless without a start-up. Returns 0.
int WSACleanup();
/// The error code of the last failed call of this layer on this thread (an errno value).
int WSAGetLastError();

/// socket(2) with close-on-exec; INVALID_SOCKET on failure.
SOCKET Socket(int family, int type, int protocol);
/// Closes a socket; INVALID_SOCKET is harmless. 0 or SOCKET_ERROR.
int closesocket(SOCKET s);
/// Connects to an IPv4 address; 0 or SOCKET_ERROR.
int Connect(SOCKET s, const sockaddr_in& to);
/// One send(2) call without SIGPIPE; the count sent or SOCKET_ERROR.
int Send(SOCKET s, const void* data, std::size_t length, int flags);
/// One recv(2) call; the count received (0 when the peer closed) or SOCKET_ERROR.
int Recv(SOCKET s, void* buffer, std::size_t length, int flags);
/// One sendto(2) call to an IPv4 address; the count sent or SOCKET_ERROR.
int SendTo(SOCKET s, const void* data, std::size_t length, int flags, const sockaddr_in& to);
/// setsockopt(2); 0 or SOCKET_ERROR.
int SetSockOpt(SOCKET s, int level, int name, const void* value, socklen_t length);

/// Connect with a time limit of its own: gives up after `milliseconds` (> 0) with the
/// error ETIMEDOUT, or earlier as Connect does. The socket stays blocking. 0 or
/// SOCKET_ERROR.
int ConnectWithin(SOCKET s, const sockaddr_in& to, int milliseconds);
/// Bounds every later send and receive on the socket to `milliseconds` (> 0): a call
/// that waits longer fails with EAGAIN. 0 or SOCKET_ERROR.
int LimitSendAndReceive(SOCKET s, int milliseconds);

/// Starts a connect that does not wait: a new non-blocking stream socket (three SYN
/// attempts at most, as Connect) whose connect to `to` is under way, or done at once.
/// Its outcome is known once the socket is writable (ConnectError). INVALID_SOCKET when
/// the socket could not be made or the connect failed at once (the error is kept).
SOCKET StartConnect(const sockaddr_in& to);
/// The outcome of a connect started by StartConnect once its socket is writable: 0 when
/// it is connected, else the error code (an errno value).
int ConnectError(SOCKET s);

/// Owns one socket and closes it when it goes out of scope.
class ScopedSocket {
  public:
    ScopedSocket() = default;
    explicit ScopedSocket(SOCKET s) : socket_(s) {}
    ~ScopedSocket() { Close(); }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    ScopedSocket(ScopedSocket&& other) noexcept : socket_(other.Release()) {}
    ScopedSocket& operator=(ScopedSocket&& other) noexcept {
        if (this != &other) {
            Close();
            socket_ = other.Release();
        }
        return *this;
    }

    [[nodiscard]] SOCKET Get() const { return socket_; }
    [[nodiscard]] bool Valid() const { return socket_ != INVALID_SOCKET; }
    SOCKET Release() {
        const SOCKET s = socket_;
        socket_ = INVALID_SOCKET;
        return s;
    }
    /// Closes now (closesocket); later calls and the destructor do nothing.
    void Close() {
        if (socket_ != INVALID_SOCKET) closesocket(Release());
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace platform::net
