/*
 * Holds a send-only packet socket on one interface, broadcasts RARP requests through it, and adds
 * or removes IPv4 addresses there. Open must succeed before Ask, Hold or Release, which use what
 * it installs. held_ records each address this object added, so only those are removed again, by
 * Release or the destructor.
 */
#include "sim/rarp_interface.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/net/interface_addresses.h"
#include "platform/net/packet_socket.h"
#include "sim/rarp_packet.h"

namespace sim {
namespace {

bool IsLoopback(std::uint32_t address) {
    return (ntohl(address) >> 24) == 127;
}

}  // namespace

int HeldPrefixLength(std::uint32_t address, std::uint32_t mask) {
    const int prefix = platform::net::PrefixLengthOf(mask);
    if (prefix > 0) return prefix;
    const std::uint32_t first = ntohl(address) >> 24;
    return first < 128 ? 8 : first < 192 ? 16 : first < 224 ? 24 : 32;
}

RarpInterface::RarpInterface() = default;

RarpInterface::~RarpInterface() {
    // Release erases from held_ before removing, so the loop ends even when a removal fails.
    std::string ignored;
    while (!held_.empty()) Release(held_.begin()->first, &ignored);
}

bool RarpInterface::Open(const std::string& name, std::string* error) {
    const int index = platform::net::InterfaceIndex(name);
    if (index == 0) {
        *error = "no network interface '" + name + "'";
        return false;
    }
    // Only sends: EtherType 0 takes in no frames.
    auto socket = std::make_unique<platform::net::PacketSocket>(
        platform::net::PacketSocket::Framing::kWholeFrames, 0, index);
    if (!socket->Valid()) {
        *error = "cannot send frames out of " + name + ": " + std::strerror(socket->Error()) +
                 (socket->Error() == EPERM ? " (CAP_NET_RAW is needed)" : "");
        return false;
    }
    std::string why;
    auto addresses = std::make_unique<platform::net::InterfaceAddresses>(&why);
    if (!addresses->Valid()) {
        *error = "cannot change the addresses of " + name + ": " + why;
        return false;
    }
    // Members are set only after both helpers work, so a failed Open changes nothing.
    name_ = name;
    index_ = index;
    socket_ = std::move(socket);
    addresses_ = std::move(addresses);
    return true;
}

bool RarpInterface::Ask(std::string_view serial, std::string* error) const {
    const auto frame = BuildRarpRequestFrame(serial);
    if (socket_->Send(frame, index_, platform::net::kBroadcastHardwareAddress, kRarpEtherType)) {
        return true;
    }
    *error = std::strerror(errno);
    return false;
}

bool RarpInterface::Hold(std::uint32_t address, std::uint32_t mask, std::string* error) {
    if (address == 0 || IsLoopback(address)) return true;
    const int prefix = HeldPrefixLength(address, mask);
    if (const auto held = held_.find(address); held != held_.end()) {
        // A different prefix for a held address removes it and adds it again.
        if (held->second == prefix) return true;
        if (!Release(address, error)) return false;
    }
    switch (addresses_->Add(index_, address, prefix, error)) {
        case platform::net::InterfaceAddresses::Added::kAdded:
            held_[address] = prefix;
            return true;
        case platform::net::InterfaceAddresses::Added::kAlreadyThere:
            // An address the interface already had is not recorded, so it is never removed later.
            return true;
        case platform::net::InterfaceAddresses::Added::kFailed:
            break;
    }
    return false;
}

bool RarpInterface::Release(std::uint32_t address, std::string* error) {
    if (held_.erase(address) == 0) return true;
    return addresses_->Remove(index_, address, error);
}

}  // namespace sim
