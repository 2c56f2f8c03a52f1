// rarp-timing: on the print servers' side of a segment, the time from each server's
// first RARP request to the first RARP reply that reaches it, from the kernel's time
// stamps of the frames (a link-layer socket seeing what the interface sends and
// receives).
//
//   rarp-timing --netns NAME --interface IF --servers N [--timeout-ms MS] [--late-ms MS]
//
// Prints "ready" once it listens, then, when N servers have had their reply (or the
// time ran out), one line:
//   servers N asked A answered R median_ms M p99_ms P max_ms X late L
// A servers asked, R answered; a server answered later than --late-ms (default 1500)
// after its first request, or not at all, needed a second request: its first was lost
// somewhere (the answering side, a buffer). Exit 0, or 2 when it cannot listen.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/enter_netns.h"

namespace {

constexpr std::uint16_t kRarp = 0x8035;
constexpr std::uint16_t kIpv4 = 0x0800;
constexpr std::uint16_t kRarpPort = 1111;
constexpr int kReceiveBuffer = 32 << 20;

struct Server {
    long long firstRequestNs = -1;
    long long firstReplyNs = -1;
};

std::uint64_t Key(const std::uint8_t* hardware) {
    std::uint64_t key = 0;
    for (int i = 0; i < 6; ++i) key = key << 8 | hardware[i];
    return key;
}

long long StampNs(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
        }
    }
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: rarp-timing --netns NAME --interface IF --servers N [--timeout-ms MS] "
                 "[--late-ms MS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string netns;
    std::string interfaceName;
    std::size_t servers = 0;
    long timeoutMs = 30000;
    long lateMs = 1500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--netns") {
            netns = argv[i + 1];
        } else if (option == "--interface") {
            interfaceName = argv[i + 1];
        } else if (option == "--servers") {
            servers = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (option == "--timeout-ms") {
            timeoutMs = std::strtol(argv[i + 1], nullptr, 10);
        } else if (option == "--late-ms") {
            lateMs = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            return Usage();
        }
    }
    if (netns.empty() || interfaceName.empty() || servers == 0 || timeoutMs <= 0) return Usage();
    if (!bench::EnterNetns(netns, "rarp-timing")) return 2;
    const int index = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = index;
    const int on = 1;
    if (index == 0 || fd < 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        std::perror("rarp-timing: listening");
        return 2;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::unordered_map<std::uint64_t, Server> seen;
    std::size_t answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (answered < servers) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t frame[256];
        char control[256];
        sockaddr_ll from{};
        iovec io{frame, sizeof frame};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 14) continue;
        const long long at = StampNs(message);
        const std::uint16_t type = static_cast<std::uint16_t>(frame[12] << 8 | frame[13]);
        const std::uint8_t* payload = frame + 14;
        const std::size_t length = static_cast<std::size_t>(n) - 14;
        if (type == kRarp && from.sll_pkttype == PACKET_OUTGOING && length >= 28 &&
            payload[6] == 0 && payload[7] == 3) {
            Server& server = seen[Key(payload + 18)];
            if (server.firstRequestNs < 0) server.firstRequestNs = at;
            continue;
        }
        // A RARP reply in a UDP datagram to port 1111: IPv4 header, UDP header, 28 bytes.
        if (type != kIpv4 || from.sll_pkttype == PACKET_OUTGOING || length < 20) continue;
        const std::size_t header = static_cast<std::size_t>(payload[0] & 0x0F) * 4;
        if (payload[9] != IPPROTO_UDP || length < header + 8 + 28) continue;
        const std::uint8_t* udp = payload + header;
        if ((udp[2] << 8 | udp[3]) != kRarpPort) continue;
        const std::uint8_t* reply = udp + 8;
        if (reply[6] != 0 || reply[7] != 4) continue;
        const auto it = seen.find(Key(reply + 18));
        if (it == seen.end() || it->second.firstReplyNs >= 0) continue;
        it->second.firstReplyNs = at;
        ++answered;
    }
    std::vector<double> latencies;
    std::size_t late = 0;
    for (const auto& [key, server] : seen) {
        if (server.firstReplyNs < 0) {
            ++late;
            continue;
        }
        const double ms = static_cast<double>(server.firstReplyNs - server.firstRequestNs) / 1e6;
        latencies.push_back(ms);
        if (ms > static_cast<double>(lateMs)) ++late;
    }
    late += servers > seen.size() ? servers - seen.size() : 0;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        if (latencies.empty()) return 0.0;
        const auto i =
            static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1) + 0.5);
        return latencies[std::min(i, latencies.size() - 1)];
    };
    std::printf(
        "servers %zu asked %zu answered %zu median_ms %.3f p99_ms %.3f max_ms %.3f late %zu\n",
        servers, seen.size(), answered, at(0.5), at(0.99),
        latencies.empty() ? 0.0 : latencies.back(), late);
    return 0;
}
