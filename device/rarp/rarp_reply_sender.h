// Sending the RARP reply, for kitecast, kitectl assign and kitectl provision alike: the 28
// bytes of BuildRarpReply as the whole payload of one UDP datagram to the broadcast
// address 255.255.255.255, port 1111, from a datagram socket allowed to broadcast
// (SO_BROADCAST). A sender for one interface is bound to it (SO_BINDTODEVICE, which needs
// CAP_NET_RAW), so that the reply leaves by that interface alone; without one, the
// system's routes choose.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "device/rarp/rarp_reply.h"
#include "platform/net/socket_calls.h"

namespace device::rarp {

/// Where every reply goes: the broadcast address (host byte order) and the UDP port.
inline constexpr std::uint32_t kRarpReplyAddress = 0xFFFFFFFFU;
inline constexpr std::uint16_t kRarpReplyPort = 1111;

class RarpReplySender {
  public:
    /// The step of Open that failed.
    enum class OpenFault {
        kNone,       ///< the socket is ready
        kSocket,     ///< no socket could be made
        kBroadcast,  ///< broadcasting was not allowed
        kInterface,  ///< the socket could not be bound to the interface
    };

    /// Whether a send may wait for room in the socket's buffer.
    enum class Sending { kMayWait, kNeverWaits };

    /// Makes the socket, bound to `interfaceName` when one is given (null: none), in the
    /// order socket, SO_BROADCAST, SO_BINDTODEVICE. A socket made before is closed first.
    /// On failure the step that failed, with the system's error in Error().
    OpenFault Open(const char* interfaceName = nullptr, Sending sending = Sending::kMayWait);

    /// Sends one reply on the open socket. True when it went whole to the socket layer;
    /// false otherwise, with the system's error in Error().
    bool Send(const RarpReplyPacket& reply);

    /// Closes the socket now.
    void Close() { socket_.Close(); }

    /// The system's error (an errno value) of the last Open or Send that failed.
    [[nodiscard]] int Error() const { return error_; }

  private:
    platform::net::ScopedSocket socket_;
    int error_ = 0;
};

/// A sender for each interface replies go out of, made at its first reply and kept
/// (provision answers many servers on one or more interfaces). Its sends never wait.
class InterfaceReplySenders {
  public:
    /// Sends the reply out of the interface. False, with the system's error in Error(),
    /// when its socket could not be made or the reply not sent.
    bool Send(int interfaceIndex, const std::string& interfaceName, const RarpReplyPacket& reply);

    [[nodiscard]] int Error() const { return error_; }

  private:
    std::map<int, RarpReplySender> senders_;
    int error_ = 0;
};

}  // namespace device::rarp
