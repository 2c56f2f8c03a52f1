// rarp-watch: waits on a UDP port for datagrams and shows each one: source, the
// destination address of its IP header, its bytes, and, for a 28-byte RARP reply,
// every field decoded. Used by the system tests and the demo in the print-server
// namespace.
//
//   rarp-watch [--port N] [--count N] [--timeout-ms N]
//
// Prints "ready" once listening, then per datagram a "datagram" line, a "bytes" line
// and the decoded fields. Exits 0 after --count datagrams (default 1), 3 on time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads a datagram already known to be 28 bytes long; each two-byte field is big-endian, so the
// high byte is shifted left by 8 and joined with the low byte.
void PrintDecoded(const unsigned char* p) {
    const unsigned hardwareType = (p[0] << 8) | p[1];
    const unsigned protocolType = (p[2] << 8) | p[3];
    const unsigned operation = (p[6] << 8) | p[7];
    const char* form = hardwareType == 1 ? "Ethernet" : hardwareType == 6 ? "Token Ring" : "?";
    std::printf("  hardware type            %u (%s)\n", hardwareType, form);
    std::printf("  protocol type            0x%04X%s\n", protocolType,
                protocolType == 0x0800 ? " (IPv4)" : "");
    std::printf("  hardware address length  %u\n", p[4]);
    std::printf("  protocol address length  %u\n", p[5]);
    std::printf("  operation                %u%s\n", operation,
                operation == 4 ? " (RARP reply)" : "");
    std::printf("  sender hardware address  %02X:%02X:%02X:%02X:%02X:%02X\n", p[8], p[9], p[10],
                p[11], p[12], p[13]);
    std::printf("  sender protocol address  %u.%u.%u.%u\n", p[14], p[15], p[16], p[17]);
    std::printf("  target hardware address  %02X:%02X:%02X:%02X:%02X:%02X\n", p[18], p[19], p[20],
                p[21], p[22], p[23]);
    // Joins the last three bytes of the target hardware address into one number; for example,
    // bytes 5E CA F9 give 0x5ECAF9, which is 6212345.
    const unsigned serialLow = (p[21] << 16) | (p[22] << 8) | p[23];
    std::printf("    vendor byte            0x%02X (%s)\n", p[20],
                p[20] == 0x5C   ? "Ethernet"
                : p[20] == 0x3A ? "Token Ring"
                                : "?");
    std::printf("    serial value mod 2^24  %u\n", serialLow);
    std::printf("  target protocol address  %u.%u.%u.%u\n", p[24], p[25], p[26], p[27]);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 1111;
    int count = 1;
    long timeoutMs = 10000;
    // Options are read in name-value pairs, so a last argument with no value after it is ignored;
    // atoi and atol give 0 for text that is not a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--count")
            count = std::atoi(argv[i + 1]);
        else if (option == "--timeout-ms")
            timeoutMs = std::atol(argv[i + 1]);
        else {
            std::fprintf(stderr, "rarp-watch: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    // IP_PKTINFO makes recvmsg attach each datagram's destination address as control data, which
    // is read further down.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("rarp-watch: bind");
        return 2;
    }
    // Flushed at once so that a process reading through a pipe sees "ready" before it sends
    // anything.
    std::printf("ready on UDP port %d\n", port);
    std::fflush(stdout);

    // One deadline covers all the datagrams awaited, not each one: with --count 3 and the default
    // 10000 ms, all three must arrive within ten seconds in total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int received = 0; received < count;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{s, POLLIN, 0};
        // A deadline already passed, a poll time-out (0) and a poll error (-1) all end the run the
        // same way, with exit status 3.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            std::printf("timeout\n");
            return 3;
        }
        unsigned char data[2048];
        char control[256];
        sockaddr_in from{};
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(s, &message, 0);
        // A failed receive is not counted; the loop goes back to poll with the time left.
        if (n < 0) continue;
        std::string destination = "?";
        // If no IP_PKTINFO control message is found, the destination is printed as "?".
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                // inet_ntoa returns a shared static buffer, so its result is copied into a
                // std::string before the next inet_ntoa call in the printf below.
                destination = ::inet_ntoa(info.ipi_addr);
            }
        }
        std::printf("datagram from %s:%u to %s port %d length %zd\n", ::inet_ntoa(from.sin_addr),
                    ntohs(from.sin_port), destination.c_str(), port, n);
        std::printf("bytes");
        for (ssize_t i = 0; i < n; ++i) std::printf(" %02X", data[i]);
        std::printf("\n");
        // Only datagrams of exactly 28 bytes are decoded, which keeps every index PrintDecoded
        // reads inside the data received.
        if (n == 28) PrintDecoded(data);
        // Each datagram is flushed by itself so that a waiting reader sees it as soon as it
        // arrives.
        std::fflush(stdout);
        ++received;
    }
    ::close(s);
    return 0;
}
