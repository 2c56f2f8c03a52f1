// set-floor: the floor of `kitectl config apply` changing one field on every server: the
// same SET to every server with bare non-blocking sockets and one epoll loop, all in
// flight at once: per server a connection to port 1111 that sends the parallel speed
// command and receives once. Nothing is read before and nothing after, no reply is
// looked at beyond its status byte: what is left is the cost of the SETs themselves.
//
//   set-floor ADDRESS_FILE SPEED_CODE     every address of the file (one a line)
//
// Exits 0 when every server answered status 0, 1 otherwise (with a count on stderr), 2
// on a usage or system error. The whole run gives up after 60 s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRecordSize = 140;
constexpr unsigned char kSetParallelSpeed = 21;

struct Conn {
    int fd = -1;
    bool sent = false;
    std::array<unsigned char, kRecordSize> reply{};
    std::size_t got = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: set-floor ADDRESS_FILE SPEED_CODE\n");
        return 2;
    }
    std::vector<sockaddr_in> servers;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(1111);
        if (inet_pton(AF_INET, line.c_str(), &at.sin_addr) == 1) servers.push_back(at);
    }
    std::array<unsigned char, kRecordSize> request{};
    request[8] = kSetParallelSpeed;
    request[9] = 1;
    request[11] = 48;
    request[15] = 1;  // parameter 1: LPT1
    request[19] = static_cast<unsigned char>(std::atoi(argv[2]));
    const int epoll = epoll_create1(0);
    std::vector<Conn> conns(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        Conn& c = conns[i];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (c.fd < 0) {
            std::perror("set-floor: socket");
            return 2;
        }
        connect(c.fd, reinterpret_cast<const sockaddr*>(&servers[i]), sizeof servers[i]);
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }
    std::size_t open = servers.size();
    std::size_t failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::array<epoll_event, 256> events{};
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 1000);
        for (int k = 0; k < n; ++k) {
            Conn& c = conns[events[k].data.u64];
            if (c.fd < 0) continue;
            if (!c.sent && (events[k].events & EPOLLOUT) != 0) {
                c.sent = send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == kRecordSize;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u64 = events[k].data.u64;
                epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
                if (!c.sent) {
                    ++failed;
                    close(c.fd);
                    c.fd = -1;
                    --open;
                }
                continue;
            }
            const ssize_t got = recv(c.fd, c.reply.data() + c.got, c.reply.size() - c.got, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (got > 0) c.got += static_cast<std::size_t>(got);
            if (got > 0 && c.got < c.reply.size()) continue;
            if (got <= 0 || c.reply[9] != 0) ++failed;
            close(c.fd);
            c.fd = -1;
            --open;
        }
    }
    failed += open;
    if (failed > 0) {
        std::fprintf(stderr, "set-floor: %zu of %zu servers not set\n", failed, servers.size());
        return 1;
    }
    return 0;
}
