/*
 * Wraps an AF_PACKET socket bound to one EtherType and interface, which sends and receives frames
 * with their link-layer addresses. Helpers look interfaces up by name, index and hardware address.
 * On any failure the constructor leaves fd_ empty and error_ set, and Receive and Send use fd_ as
 * it stands.
 */
#include "platform/net/packet_socket.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::net {

PacketSocket::PacketSocket(Framing framing, std::uint16_t etherType, int interfaceIndex) {
    // Whole frames carry their link header; the other framing has the kernel strip it on receipt
    // and build it on send from the destination and EtherType.
    const int type = framing == Framing::kWholeFrames ? SOCK_RAW : SOCK_DGRAM;
    // The EtherType goes in network byte order, both here and in the bind below.
    io::UniqueFd fd(::socket(AF_PACKET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(etherType)));
    if (fd.Get() < 0) {
        error_ = errno;
        return;
    }
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(etherType);
    local.sll_ifindex = interfaceIndex;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error_ = errno;
        return;
    }
    // fd_ takes the descriptor only after bind succeeds; on an earlier return, fd closes it.
    fd_.Reset(fd.Release());
}

void PacketSocket::GrowReceiveBuffer(int bytes) const {
    // SO_RCVBUFFORCE can pass the system limit but needs CAP_NET_ADMIN. SO_RCVBUF, which the
    // kernel caps, is the fallback, and its failure is ignored.
    if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

ssize_t PacketSocket::Receive(std::span<std::uint8_t> buffer, FrameOrigin& origin) const {
    sockaddr_ll from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_.Get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    // A negative count is recvfrom's own, with errno as it left it, and origin is then untouched.
    if (n < 0) return n;
    origin.interfaceIndex = from.sll_ifindex;
    // Frames this host sends are seen here too and are marked outgoing.
    origin.outgoing = from.sll_pkttype == PACKET_OUTGOING;
    origin.source = {};
    // Copies at most six address bytes; a shorter address leaves the rest zero.
    std::copy_n(from.sll_addr, std::min<std::size_t>(from.sll_halen, origin.source.size()),
                origin.source.begin());
    return n;
}

bool PacketSocket::Send(std::span<const std::uint8_t> bytes, int interfaceIndex,
                        const HardwareAddress& destination, std::uint16_t etherType) const {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(etherType);
    to.sll_ifindex = interfaceIndex;
    to.sll_halen = static_cast<unsigned char>(destination.size());
    std::copy(destination.begin(), destination.end(), to.sll_addr);
    const ssize_t n = ::sendto(fd_.Get(), bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Only a send that takes every byte counts as success.
    return n == static_cast<ssize_t>(bytes.size());
}

int InterfaceIndex(std::string_view name) {
    // No interface name reaches IFNAMSIZ with its terminator, so such names get 0, as empty ones
    // do. if_nametoindex also gives 0 for an unknown name.
    if (name.empty() || name.size() >= IFNAMSIZ) return 0;
    return static_cast<int>(::if_nametoindex(std::string(name).c_str()));
}

std::string InterfaceName(int index) {
    char name[IFNAMSIZ] = {};
    if (index <= 0 || ::if_indextoname(static_cast<unsigned>(index), name) == nullptr) return "";
    return name;
}

std::optional<HardwareAddress> InterfaceHardwareAddress(int index) {
    const std::string name = InterfaceName(index);
    if (name.empty()) return std::nullopt;
    const io::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return std::nullopt;
    ifreq request{};
    // The name is shorter than IFNAMSIZ, so the zeroed request keeps its terminator.
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    if (::ioctl(fd.Get(), SIOCGIFHWADDR, &request) != 0) return std::nullopt;
    // Only Ethernet-type addresses fit the six-byte HardwareAddress; loopback and other types give
    // nothing.
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return std::nullopt;
    HardwareAddress address{};
    std::memcpy(address.data(), request.ifr_hwaddr.sa_data, address.size());
    return address;
}

}  // namespace platform::net
