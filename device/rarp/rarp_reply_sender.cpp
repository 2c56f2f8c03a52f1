#include "device/rarp/rarp_reply_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace device::rarp {

namespace net = platform::net;

RarpReplySender::OpenFault RarpReplySender::Open(const char* interfaceName, Sending sending) {
    socket_.Close();
    const int type = SOCK_DGRAM | (sending == Sending::kNeverWaits ? SOCK_NONBLOCK : 0);
    net::ScopedSocket s(net::Socket(AF_INET, type, 0));
    if (!s.Valid()) {
        error_ = net::WSAGetLastError();
        return OpenFault::kSocket;
    }
    const int enable = 1;
    if (net::SetSockOpt(s.Get(), SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable) != 0) {
        error_ = net::WSAGetLastError();
        return OpenFault::kBroadcast;
    }
    if (interfaceName != nullptr &&
        net::SetSockOpt(s.Get(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName,
                        static_cast<socklen_t>(std::strlen(interfaceName) + 1)) != 0) {
        error_ = net::WSAGetLastError();
        return OpenFault::kInterface;
    }
    socket_ = std::move(s);
    return OpenFault::kNone;
}

bool RarpReplySender::Send(const RarpReplyPacket& reply) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kRarpReplyPort);
    destination.sin_addr.s_addr = htonl(kRarpReplyAddress);
    const int sent =
        net::SendTo(socket_.Get(), reply.bytes.data(), reply.bytes.size(), 0, destination);
    if (sent == static_cast<int>(reply.bytes.size())) return true;
    error_ = sent < 0 ? net::WSAGetLastError() : EMSGSIZE;
    return false;
}

bool InterfaceReplySenders::Send(int interfaceIndex, const std::string& interfaceName,
                                 const RarpReplyPacket& reply) {
    auto it = senders_.find(interfaceIndex);
    if (it == senders_.end()) {
        RarpReplySender sender;
        if (sender.Open(interfaceName.c_str(), RarpReplySender::Sending::kNeverWaits) !=
            RarpReplySender::OpenFault::kNone) {
            error_ = sender.Error();
            return false;
        }
        it = senders_.emplace(interfaceIndex, std::move(sender)).first;
    }
    if (it->second.Send(reply)) return true;
    error_ = it->second.Error();
    return false;
}

}  // namespace device::rarp
