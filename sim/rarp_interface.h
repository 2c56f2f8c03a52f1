// --rarp-interface: the interface on which a device without an address asks for one, and
// on which a device holds the address it has, as a print server on a segment does.
//
// A device's RARP request (rarp_packet.h) goes out of the interface as an Ethernet frame
// from the device's own hardware address (a link-layer socket). The address a device has
// is put on the interface as a host address (/32), so that it is reachable there and the
// kernel answers ARP for it: an ARP probe finds it in use. It is taken off when the
// device forgets it or moves to another, and every address put on is taken off when the
// simulator ends; an address that was on the interface already is left as it was, and a
// loopback address is never put on. Sending frames needs CAP_NET_RAW, changing the
// interface's addresses CAP_NET_ADMIN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::net {
class PacketSocket;
class InterfaceAddresses;
}  // namespace platform::net

namespace sim {

class RarpInterface {
  public:
    RarpInterface();
    ~RarpInterface();
    RarpInterface(const RarpInterface&) = delete;
    RarpInterface& operator=(const RarpInterface&) = delete;

    /// Opens the interface named; false with the reason (no such interface, or a
    /// capability missing).
    bool Open(const std::string& name, std::string* error);
    [[nodiscard]] bool IsOpen() const { return index_ != 0; }
    [[nodiscard]] const std::string& Name() const { return name_; }

    /// Sends the RARP request of the device with this serial; false with the reason.
    bool Ask(std::string_view serial, std::string* error) const;

    /// Puts `address` (network byte order) on the interface with the subnet of `mask`
    /// (see above); an address held already with another subnet is put on again. False
    /// with the reason.
    bool Hold(std::uint32_t address, std::uint32_t mask, std::string* error);
    /// Takes off an address that Hold put on; any other is left as it is. False with the
    /// reason when it could not be taken off.
    bool Release(std::uint32_t address, std::string* error);

  private:
    std::string name_;
    int index_ = 0;
    std::unique_ptr<platform::net::PacketSocket> socket_;
    std::unique_ptr<platform::net::InterfaceAddresses> addresses_;
    std::unordered_map<std::uint32_t, int> held_;  ///< the addresses Hold put on: prefix
};

/// The prefix length a device's address is held with: that of `mask` (network byte
/// order) when its one bits are contiguous from the top, else the classful one of
/// `address`.
int HeldPrefixLength(std::uint32_t address, std::uint32_t mask);

}  // namespace sim
