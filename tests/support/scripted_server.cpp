/*
 * Runs a TCP server on a thread of its own that serves one connection at a time. The constructor
 * binds and listens, then starts Serve, which accepts each client, reads its request, records it
 * under the mutex and acts on the script's answer. An eventfd lets the destructor wake the
 * thread's poll at once instead of waiting up to its one-second timeout.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace test_support {

ScriptedServer::ScriptedServer(std::string address, std::uint16_t port, std::size_t requestSize,
                               Script script)
    : requestSize_(requestSize), script_(std::move(script)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    // On failure listenFd_ stays -1 and no thread starts, so Listening() is false and the
    // destructor has nothing to join.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, 16) != 0) {
        error_ = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                 std::strerror(errno);
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    // stop_ is set before the wake-up write so that the woken loop sees it and exits; the join
    // comes before closing the descriptors that the thread polls.
    stop_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::vector<std::string> ScriptedServer::Requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedServer::Serve() {
    while (!stop_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A timeout, an error or a wake-up each lead back to the stop_ check; the wake-up is never
        // read, so after the destructor's write every poll returns at once.
        if (::poll(fds, 2, 1000) <= 0 || (fds[1].revents & POLLIN) != 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string request;
        char buffer[512];
        // Read the request: up to its size, or until the client pauses for 300 ms.
        while (request.size() < requestSize_) {
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 300) <= 0) break;
            // A read never asks for more than what is left of requestSize_, so with a size of 100
            // the request stops at exactly 100 bytes even if the client sends more.
            const ssize_t n =
                ::recv(client, buffer, std::min(sizeof buffer, requestSize_ - request.size()), 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        const Answer answer = script_(request);
        if (answer.reset) {
            // SO_LINGER with a zero timeout makes the close() below send a reset instead of an
            // orderly close.
            const linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else if (!answer.closeSilently && !answer.bytes.empty()) {
            ::send(client, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

std::vector<std::string> ScriptedServer::WaitForRequests(std::size_t count) const {
    for (int i = 0; i < 500; ++i) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (requests_.size() >= count) return requests_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Requests();
}

std::string UniqueLoopbackAddress(int tag) {
    const int pid = static_cast<int>(::getpid());
    return "127." + std::to_string(1 + tag % 250) + "." + std::to_string(pid / 250 % 250) + "." +
           std::to_string(2 + pid % 250);
}

}  // namespace test_support
