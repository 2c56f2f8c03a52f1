// fleet-floor: the floor of `kitectl fleet`: the same round trips to every server with
// bare non-blocking sockets and one epoll loop, all in flight at once, nothing read
// beyond what is needed. Per server: a connection to port 1111 that sends the identity
// record and receives once, then sends the settings record and receives once; then four
// connections to port 515 at once, each sending a long queue state request for lpt1,
// lpt2, com1 or com2 and receiving until the daemon closes (the whole reply, as the
// fleet engine takes it, into one buffer that is overwritten). No per-call time limit
// and no reading of the answers: what is left is the cost of the round trips themselves.
//
//   fleet-floor ADDRESS_FILE              every address of the file (one a line)
//   fleet-floor --silent ADDRESS SECONDS  a listener on ADDRESS:1111 that never answers
//
// Exits 0 when every exchange got an answer, 1 otherwise (with a count on stderr), 2 on
// a usage or system error. The whole run gives up after 60 s.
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
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRecordSize = 140;
constexpr int kQueueReceive = 64 * 1024;
constexpr const char* kQueues[] = {"lpt1", "lpt2", "com1", "com2"};

struct Conn {
    int fd = -1;
    int server = 0;
    int kind = 0;   // 0 control, 1..4 queue
    int stage = 0;  // control: 0 connecting, 1 identity sent, 2 settings sent; queue: 0, 1
    std::array<unsigned char, kRecordSize> record{};
};

std::array<unsigned char, kRecordSize> Request(unsigned char command) {
    std::array<unsigned char, kRecordSize> r{};
    r[8] = command;
    r[9] = 1;
    r[11] = 48;
    return r;
}

int Silent(const char* address, int seconds) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(1111);
    inet_pton(AF_INET, address, &at.sin_addr);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 64) != 0) {
        std::perror("fleet-floor: listen");
        return 2;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--silent") == 0)
        return Silent(argv[2], std::atoi(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: fleet-floor ADDRESS_FILE | --silent ADDRESS SECONDS\n");
        return 2;
    }
    std::vector<in_addr> servers;
    std::ifstream file(argv[1]);
    for (std::string line; std::getline(file, line);) {
        in_addr a{};
        if (inet_pton(AF_INET, line.c_str(), &a) == 1) servers.push_back(a);
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t budget = limit.rlim_cur > 64 ? limit.rlim_cur - 64 : 1;

    const int epoll = epoll_create1(0);
    std::vector<Conn> conns(std::min<std::size_t>(budget, servers.size() * 4 + 1));
    std::vector<int> freeSlots;
    for (std::size_t i = conns.size(); i > 0; --i) freeSlots.push_back(static_cast<int>(i - 1));
    std::deque<std::pair<int, int>> jobs;  // (server, kind)
    for (std::size_t i = 0; i < servers.size(); ++i) jobs.emplace_back(static_cast<int>(i), 0);
    const auto identity = Request(23);
    const auto settings = Request(22);
    std::size_t answered = 0;
    std::size_t failed = 0;
    std::size_t active = 0;
    std::vector<char> reply(kQueueReceive);

    auto finish = [&](int slot, bool ok) {
        close(conns[slot].fd);
        conns[slot].fd = -1;
        freeSlots.push_back(slot);
        --active;
        (ok ? answered : failed)++;
    };
    auto start = [&](int server, int kind) {
        const int slot = freeSlots.back();
        freeSlots.pop_back();
        Conn& c = conns[slot];
        c.server = server;
        c.kind = kind;
        c.stage = 0;
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kind == 0 ? 1111 : 515);
        to.sin_addr = servers[server];
        ++active;
        if (c.fd < 0 || (connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
                         errno != EINPROGRESS)) {
            finish(slot, false);
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u32 = static_cast<std::uint32_t>(slot);
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &ev);
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<epoll_event> events(256);
    while ((active > 0 || !jobs.empty()) && std::chrono::steady_clock::now() < deadline) {
        while (!jobs.empty() && !freeSlots.empty()) {
            const auto [server, kind] = jobs.front();
            jobs.pop_front();
            start(server, kind);
        }
        if (active == 0) continue;
        const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 1000);
        for (int i = 0; i < n; ++i) {
            const int slot = static_cast<int>(events[i].data.u32);
            Conn& c = conns[slot];
            if (c.fd < 0) continue;
            epoll_event ev{};
            ev.data.u32 = static_cast<std::uint32_t>(slot);
            ev.events = EPOLLIN;
            if (c.kind == 0) {
                if (c.stage == 0 || c.stage == 1) {
                    if (c.stage == 1 && recv(c.fd, c.record.data(), kRecordSize, 0) <= 0) {
                        finish(slot, false);
                        continue;
                    }
                    const auto& request = c.stage == 0 ? identity : settings;
                    if (send(c.fd, request.data(), kRecordSize, MSG_NOSIGNAL) != kRecordSize) {
                        finish(slot, false);
                        continue;
                    }
                    ++c.stage;
                    epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
                } else {
                    const bool ok = recv(c.fd, c.record.data(), kRecordSize, 0) > 0;
                    const int server = c.server;
                    finish(slot, ok);
                    if (ok) {
                        for (int port = 1; port <= 4; ++port) jobs.emplace_front(server, port);
                    }
                }
            } else if (c.stage == 0) {
                char request[6] = {4, 0, 0, 0, 0, '\n'};
                std::memcpy(request + 1, kQueues[c.kind - 1], 4);
                if (send(c.fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
                    finish(slot, false);
                    continue;
                }
                c.stage = 1;
                epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
            } else {
                // Until the close; a wake-up that ends with more to come waits on.
                ssize_t got = 0;
                while ((got = recv(c.fd, reply.data(), kQueueReceive, 0)) > 0) c.stage = 2;
                if (got == 0) {
                    finish(slot, c.stage == 2);
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    finish(slot, false);
                }
            }
        }
    }
    close(epoll);
    const std::size_t expected = servers.size() * 5;
    if (answered != expected) {
        std::fprintf(stderr, "fleet-floor: %zu of %zu exchanges answered\n", answered, expected);
        return 1;
    }
    std::printf("%zu servers, %zu connections answered\n", servers.size(), answered);
    return 0;
}
