#include "kitectl/rarp_reply_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "kitecast/rarp_reply.h"

namespace kitectl {
namespace {

constexpr std::uint16_t kRarpPort = 1111;

// A broadcasting datagram socket bound to the interface; -1 with errno when it could not
// be made.
int InterfaceSocket(const std::string& interfaceName) {
    platform::io::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return -1;
    const int enable = 1;
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable) != 0 ||
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                     static_cast<socklen_t>(interfaceName.size() + 1)) != 0) {
        return -1;
    }
    return fd.Release();
}

}  // namespace

bool RarpReplySender::Send(int interfaceIndex, const std::string& interfaceName,
                           const std::string& serial, bool tokenRing, std::uint32_t address) {
    auto it = sockets_.find(interfaceIndex);
    if (it == sockets_.end()) {
        const int fd = InterfaceSocket(interfaceName);
        if (fd < 0) return false;
        it = sockets_.emplace(interfaceIndex, std::make_unique<platform::io::UniqueFd>(fd)).first;
    }
    const RarpReplyPacket reply = BuildRarpReply(serial.c_str(), tokenRing, address);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kRarpPort);
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const ssize_t sent =
        ::sendto(it->second->Get(), reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent == static_cast<ssize_t>(reply.bytes.size())) return true;
    if (sent >= 0) errno = EMSGSIZE;
    return false;
}

}  // namespace kitectl
