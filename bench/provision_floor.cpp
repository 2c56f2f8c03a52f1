// provision-floor: the floor of `kitectl provision`: the same replies to the same
// requests with bare sockets and nothing else. A link-layer socket for RARP requests,
// one for ARP, a broadcasting UDP socket bound to the interface; the table read as
// `SERIAL ADDRESS` lines; for each request of a server in the table, the same ARP probe
// (RFC 5227) and the same one-second wait for an answer, then kitecast's 28-byte reply
// to 255.255.255.255 port 1111. No checks, no log, no command line library.
//
//   provision-floor --netns NAME --interface IF --table FILE [--limit-ms MS]
//
// Prints "ready" once it listens; exits 0 when every server of the table has been
// answered, 1 when --limit-ms (default 60000) passes first, 2 when it cannot run.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <unordered_map>

#include "bench/enter_netns.h"

namespace {

using Clock = std::chrono::steady_clock;

// One entry per table line. `probing` is set while a probe is out, and it keeps the same request
// from being probed twice. `inUse` is set when another host claims the address during that probe,
// and nothing clears it. `answered` is set once the reply has gone out in full.
struct Entry {
    std::uint8_t hardware[6];
    std::uint32_t address;  // network order
    bool tokenRing;
    bool probing = false;
    bool inUse = false;
    bool answered = false;
};

// Packs the six bytes big-endian into the low 48 bits, so 00:00:5C:12:D6:87 gives 0x00005C12D687;
// table lookups and packet lookups must agree on this order.
std::uint64_t Key(const std::uint8_t* hardware) {
    std::uint64_t key = 0;
    for (int i = 0; i < 6; ++i) key = key << 8 | hardware[i];
    return key;
}

// SOCK_DGRAM makes the kernel strip the Ethernet header, so each recv starts at the ARP/RARP
// hardware type field. Binding to the index limits the socket to that interface. The result is -1
// when either socket or bind fails.
int PacketSocket(std::uint16_t type, int index) {
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(type));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(type);
    local.sll_ifindex = index;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return -1;
    }
    // That is 4 MiB. SO_RCVBUFFORCE needs CAP_NET_ADMIN; the SO_RCVBUF fallback is capped by the
    // kernel's rmem_max.
    const int bytes = 4 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string netns;
    std::string interfaceName;
    std::string tablePath;
    long limitMs = 60000;
    // Options are read in pairs, and an unknown option is skipped with its value. A non-numeric
    // --limit-ms gives 0, so the loop never runs and the exit is 1 unless the table is empty.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--netns") {
            netns = argv[i + 1];
        } else if (option == "--interface") {
            interfaceName = argv[i + 1];
        } else if (option == "--table") {
            tablePath = argv[i + 1];
        } else if (option == "--limit-ms") {
            limitMs = std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    if (netns.empty() || interfaceName.empty() || tablePath.empty()) {
        std::fprintf(stderr, "usage: provision-floor --netns NAME --interface IF --table FILE\n");
        return 2;
    }
    // Entered before any socket is opened, so every socket and the interface index belong to that
    // namespace.
    if (!bench::EnterNetns(netns, "provision-floor")) return 2;

    std::unordered_map<std::uint64_t, Entry> table;
    std::ifstream file(tablePath);
    std::string serial;
    std::string address;
    // std::stoul throws on a non-numeric serial, ending the program. The serial's low 24 bits
    // become the last three hardware bytes: 1234567 is 0x12D687, and prefix "123" is not token
    // ring, so the key is 00:00:5C:12:D6:87. On a duplicate key, emplace keeps the first entry.
    while (file >> serial >> address) {
        Entry entry{};
        const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(serial));
        const std::string prefix = serial.substr(0, 3);
        entry.tokenRing = prefix == "036" || prefix == "033" || prefix == "061" ||
                          prefix == "065" || prefix == "050" || prefix == "081";
        const std::uint8_t hardware[6] = {0,
                                          0,
                                          static_cast<std::uint8_t>(entry.tokenRing ? 0x3A : 0x5C),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value)};
        std::memcpy(entry.hardware, hardware, 6);
        entry.address = ::inet_addr(address.c_str());
        table.emplace(Key(hardware), entry);
    }

    // 0 when no such interface exists; the check below rejects it.
    const int index = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    const int rarp = PacketSocket(0x8035, index);
    const int arp = PacketSocket(0x0806, index);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ifreq request{};
    // `request` is zeroed, so copying IFNAMSIZ-1 bytes always leaves a terminator.
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    if (index == 0 || rarp < 0 || arp < 0 || udp < 0 ||
        ::setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(udp, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                     static_cast<socklen_t>(interfaceName.size() + 1)) != 0 ||
        ::ioctl(udp, SIOCGIFHWADDR, &request) != 0) {
        std::perror("provision-floor");
        return 2;
    }
    std::uint8_t own[6];
    std::memcpy(own, request.ifr_hwaddr.sa_data, 6);
    std::unordered_map<std::uint32_t, Entry*> probing;  // by address
    // Every deadline is now+1s and is appended in time order, so the front is always the earliest.
    std::deque<std::pair<Clock::time_point, Entry*>> due;
    std::size_t answered = 0;
    std::printf("ready\n");
    std::fflush(stdout);

    sockaddr_ll everyone{};
    everyone.sll_family = AF_PACKET;
    everyone.sll_protocol = htons(0x0806);
    everyone.sll_ifindex = index;
    everyone.sll_halen = 6;
    std::memset(everyone.sll_addr, 0xFF, 6);
    sockaddr_in broadcast{};
    broadcast.sin_family = AF_INET;
    broadcast.sin_port = htons(1111);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
    while (answered < table.size() && Clock::now() < limit) {
        // The time left to the limit, shortened to the nearest due deadline. Rounding up with ceil
        // keeps poll from waking just before that deadline and spinning. The poll result is
        // ignored because both sockets are drained non-blocking.
        int wait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
        if (!due.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(due.front().first - Clock::now());
            wait =
                static_cast<int>(std::max<long long>(0, std::min<long long>(wait, left.count())));
        }
        pollfd fds[2] = {{rarp, POLLIN, 0}, {arp, POLLIN, 0}};
        ::poll(fds, 2, wait);
        std::uint8_t packet[128];
        // ARP layout: op at 6, sender hardware at 8, sender IP at 14. Any ARP frame from another
        // machine whose sender IP is under probe marks it in use; frames carrying this interface's
        // own hardware address are skipped. A read under 28 bytes, including -1 on EAGAIN, ends
        // the draining.
        for (ssize_t n; (n = ::recv(arp, packet, sizeof packet, 0)) >= 28;) {
            std::uint32_t sender;
            std::memcpy(&sender, packet + 14, 4);
            const auto it = probing.find(sender);
            if (it != probing.end() && std::memcmp(packet + 8, own, 6) != 0)
                it->second->inUse = true;
        }
        for (ssize_t n; (n = ::recv(rarp, packet, sizeof packet, 0)) >= 28;) {
            // Opcode 3 is a RARP request; the target hardware address at 18 names the asking
            // server.
            if (packet[6] != 0 || packet[7] != 3) continue;
            const auto it = table.find(Key(packet + 18));
            if (it == table.end() || it->second.probing || it->second.answered) continue;
            Entry& entry = it->second;
            // Ethernet, IPv4, lengths 6 and 4, op 1. The sender IP and target hardware stay zero,
            // with only the target IP set, as a probe under RFC 5227.
            std::uint8_t probe[28] = {0, 1, 8, 0, 6, 4, 0, 1};
            std::memcpy(probe + 8, own, 6);
            std::memcpy(probe + 24, &entry.address, 4);
            ::sendto(arp, probe, sizeof probe, 0, reinterpret_cast<const sockaddr*>(&everyone),
                     sizeof everyone);
            entry.probing = true;
            probing[entry.address] = &entry;
            due.emplace_back(Clock::now() + std::chrono::seconds(1), &entry);
        }
        // An entry is dropped from `probing` before `inUse` is checked, so late claims no longer
        // touch it.
        while (!due.empty() && due.front().first <= Clock::now()) {
            Entry& entry = *due.front().second;
            due.pop_front();
            probing.erase(entry.address);
            entry.probing = false;
            if (entry.inUse) continue;
            // Hardware type 6 for token ring, else 1; op 4 is a RARP reply. The sender fields stay
            // zero, and the target hardware and IP carry the answer.
            std::uint8_t reply[28] = {
                0, static_cast<std::uint8_t>(entry.tokenRing ? 6 : 1), 8, 0, 6, 4, 0, 4};
            std::memcpy(reply + 18, entry.hardware, 6);
            std::memcpy(reply + 24, &entry.address, 4);
            // Only a full 28-byte send counts. After a short or failed send the entry stays
            // unanswered, and its next request is probed again.
            if (::sendto(udp, reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&broadcast),
                         sizeof broadcast) == sizeof reply) {
                entry.answered = true;
                ++answered;
            }
        }
    }
    return answered == table.size() ? 0 : 1;
}
