// Link-layer sockets (AF_PACKET): the frames of one EtherType as they cross one
// interface or every interface, taken whole or as their payloads, and frames sent out of
// an interface; and the interfaces of the network namespace by name and index. Opening a
// link-layer socket needs CAP_NET_RAW.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io/unique_fd.h"
#include "platform/net/hardware_address.h"

namespace platform::net {

inline constexpr std::uint16_t kEtherTypeArp = 0x0806;
inline constexpr std::uint16_t kEtherTypeRarp = 0x8035;

/// Where a frame came from.
struct FrameOrigin {
    int interfaceIndex = 0;
    HardwareAddress source{};
    /// Sent by this host: a socket sees the frames an interface sends as well as those it
    /// receives.
    bool outgoing = false;
};

class PacketSocket {
  public:
    enum class Framing {
        kWholeFrames,  ///< the link header is part of what is sent and received
        kPayloads,     ///< the kernel writes and strips the link header
    };

    /// Opens a non-blocking, close-on-exec socket for the frames of `etherType` on the
    /// interface `interfaceIndex` (0: every interface). With `etherType` 0 it receives
    /// nothing: a socket that only sends. Valid() says whether it opened, Error() why
    /// not (an errno value: EPERM without CAP_NET_RAW).
    PacketSocket(Framing framing, std::uint16_t etherType, int interfaceIndex);

    [[nodiscard]] bool Valid() const { return fd_.Get() >= 0; }
    [[nodiscard]] int Error() const { return error_; }
    [[nodiscard]] int Fd() const { return fd_.Get(); }

    /// Asks for a receive buffer of `bytes`: beyond the system's bound where the process
    /// may (CAP_NET_ADMIN), else as far as the bound allows. A burst of frames larger than
    /// the buffer loses the frames beyond it.
    void GrowReceiveBuffer(int bytes) const;

    /// Takes one waiting frame (or its payload) into `buffer`, cut to its size, without
    /// waiting: the bytes taken, or -1 with errno (EAGAIN when none waits).
    ssize_t Receive(std::span<std::uint8_t> buffer, FrameOrigin& origin) const;

    /// Sends out of the interface `interfaceIndex`: a whole frame as it is, or a payload
    /// behind a link header to `destination` of type `etherType`. True when the kernel
    /// took it; else errno says why.
    bool Send(std::span<const std::uint8_t> bytes, int interfaceIndex,
              const HardwareAddress& destination, std::uint16_t etherType) const;

  private:
    io::UniqueFd fd_;
    int error_ = 0;
};

/// The index of the interface named `name` in this network namespace; 0 when there is
/// none (or the name could not be one).
int InterfaceIndex(std::string_view name);
/// The name of the interface with that index; empty when there is none.
std::string InterfaceName(int index);
/// The hardware address of the interface with that index; nothing when it has none.
std::optional<HardwareAddress> InterfaceHardwareAddress(int index);

}  // namespace platform::net
