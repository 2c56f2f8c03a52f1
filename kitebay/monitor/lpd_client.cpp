#include "lpd_client.h"

#include <array>
#include <cstring>

#include "net/socket_calls.h"

namespace lpd_client {
namespace {

namespace net = platform::net;

constexpr std::uint8_t kLongQueueState = 0x04;
constexpr std::uint8_t kRemoveJobs = 0x05;
constexpr std::size_t kReceiveMax = kReplyBufferSize - 1;
constexpr std::size_t kRemoveAnswerMax = 79;

// A 6-byte request: the command byte, the four letters of the queue, a line feed.
using Request = std::array<char, 6>;

Request MakeRequest(std::uint8_t command, const char* queueName) {
    Request request{};
    request[0] = static_cast<char>(command);
    std::memcpy(request.data() + 1, queueName, 4);
    request[5] = '\n';
    return request;
}

// A connected socket to the daemon, or an invalid one; the error code in `error`.
net::ScopedSocket ConnectToDaemon(sockaddr_in& server, int& error) {
    net::ScopedSocket s(net::Socket(AF_INET, SOCK_STREAM, 0));
    server.sin_port = htons(LPD_PORT);
    if (net::Connect(s.Get(), server) == net::SOCKET_ERROR) {
        error = net::WSAGetLastError();
        s.Close();
    }
    return s;
}

int ErrorCode(int error) {
    return error != 0 ? error : -1;
}

}  // namespace

const char* QueueName(int portNumber) {
    static constexpr const char* kNames[] = {"lpt1", "lpt2", "com1", "com2"};
    if (portNumber < 1 || portNumber > 4) return nullptr;
    return kNames[portNumber - 1];
}

int QueryQueueState(sockaddr_in& server, const char* queueName, ReplyBuffer& reply) {
    int error = 0;
    net::ScopedSocket s = ConnectToDaemon(server, error);
    if (!s.Valid()) return ErrorCode(error);
    const Request request = MakeRequest(kLongQueueState, queueName);
    if (net::Send(s.Get(), request.data(), request.size(), 0) == net::SOCKET_ERROR) {
        return ErrorCode(net::WSAGetLastError());
    }
    const int n = net::Recv(s.Get(), reply.data(), kReceiveMax, 0);
    if (n == net::SOCKET_ERROR) return ErrorCode(net::WSAGetLastError());
    // The last byte received is dropped, whatever it is (normally the line feed).
    if (n >= 1) reply[static_cast<std::size_t>(n) - 1] = '\0';
    return 0;
}

bool RemovePrintJob(sockaddr_in& server, int portNumber) {
    int error = 0;
    net::ScopedSocket s = ConnectToDaemon(server, error);
    if (!s.Valid()) return false;
    const char* queueName = QueueName(portNumber);
    if (queueName == nullptr) return false;
    const Request request = MakeRequest(kRemoveJobs, queueName);
    if (net::Send(s.Get(), request.data(), request.size(), 0) == net::SOCKET_ERROR) return false;
    std::array<char, kRemoveAnswerMax> answer{};
    net::Recv(s.Get(), answer.data(), answer.size(), 0);  // the answer is not looked at
    return true;
}

}  // namespace lpd_client
