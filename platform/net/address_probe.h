// Making sure an IPv4 address is free on a segment before giving it out, as RFC 5227
// describes: an ARP probe (sender protocol address 0.0.0.0, target the address) out of
// an interface, and any answer while the probe waits (an ARP packet from another station
// whose sender protocol address is the address, or another station's probe for it)
// means the address is in use, by the hardware address that answered. An address this
// host holds itself is in use by the interface's own hardware address; the kernel
// would not answer a probe of its own.
//
// Many probes may be under way at once, one per interface and address. The caller
// keeps the time: it waits on Fd(), calls ReadWaiting when frames wait, and Finish once
// a probe's wait has passed. Needs CAP_NET_RAW.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/net/arp_packet.h"
#include "platform/net/hardware_address.h"
#include "platform/net/packet_socket.h"

namespace platform::net {

class AddressProbes {
  public:
    /// Opens the socket for ARP on the interface (0: every interface); Valid() and
    /// Error() say how that went.
    explicit AddressProbes(int interfaceIndex);

    [[nodiscard]] bool Valid() const { return socket_.Valid(); }
    [[nodiscard]] int Error() const { return socket_.Error(); }
    [[nodiscard]] int Fd() const { return socket_.Fd(); }

    /// Sends the probe for `address` (network byte order) out of the interface. False,
    /// with errno, when it could not be sent (ENODEV: the interface has no hardware
    /// address). A probe for an address this host holds is not sent: it finishes in use.
    bool Begin(int interfaceIndex, std::uint32_t address);
    /// Whether a probe for the address is under way on the interface.
    [[nodiscard]] bool UnderWay(int interfaceIndex, std::uint32_t address) const;

    /// Reads the ARP frames that wait (a bounded number) and marks the probes they
    /// show in use. True when frames may still wait.
    bool ReadWaiting();

    /// What a probe found: who holds the address.
    struct Holder {
        HardwareAddress hardwareAddress{};
        bool thisHost = false;  ///< the address is one of this host's own
    };
    /// Ends the probe: the holder of the address, or nothing when no one answered.
    std::optional<Holder> Finish(int interfaceIndex, std::uint32_t address);

  private:
    struct Probe {
        HardwareAddress own{};
        std::optional<Holder> holder;
    };
    using Key = std::pair<int, std::uint32_t>;
    void Judge(int interfaceIndex, std::uint32_t address, const ArpPacket& packet);
    /// Whether the address is one of this host's (read again when the last reading is
    /// older than a tenth of a second).
    bool IsOwnAddress(std::uint32_t address);

    PacketSocket socket_;
    std::map<Key, Probe> probes_;
    std::map<int, HardwareAddress> ownAddresses_;  ///< of the interfaces probed on
    std::unordered_set<std::uint32_t> hostAddresses_;
    std::chrono::steady_clock::time_point ownAddressesRead_{};
};

}  // namespace platform::net
