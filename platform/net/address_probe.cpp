/*
 * Checks whether IPv4 addresses are already in use on a link by sending ARP probes and judging the
 * frames that come back. Begin records a pending probe under its interface and address,
 * ReadWaiting judges each waiting frame against the pending probes, and Finish hands back the
 * holder that was found and drops the probe. The interface's own hardware address is cached per
 * interface index. The host's own IPv4 addresses are refreshed at most every kOwnAddressesFresh,
 * and an address among them is taken as held by this host without sending a probe.
 */
#include "platform/net/address_probe.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/net/arp_packet.h"

namespace platform::net {
namespace {

// ARP frames read in one call; the rest wait for the next.
constexpr int kFramesPerCall = 256;
// Longer than any ARP payload on Ethernet; longer frames are cut.
constexpr std::size_t kFrameBytes = 128;
// Room for the answers to a thousand probes sent at once.
constexpr int kReceiveBuffer = 4 << 20;

// How long the host's own addresses, once read, are taken as they were: a burst of
// probes reads them once.
constexpr std::chrono::milliseconds kOwnAddressesFresh{100};

}  // namespace

bool AddressProbes::IsOwnAddress(std::uint32_t address) {
    const auto now = std::chrono::steady_clock::now();
    // Refreshes the set once the last read is 100 ms old or older; if getifaddrs fails, the set
    // stays empty until the next refresh.
    if (now - ownAddressesRead_ >= kOwnAddressesFresh) {
        ownAddressesRead_ = now;
        hostAddresses_.clear();
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
                if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
                hostAddresses_.insert(
                    reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            }
            ::freeifaddrs(list);
        }
    }
    // `address` is compared against s_addr's raw value, so it must be in the same byte order.
    return hostAddresses_.count(address) != 0;
}

AddressProbes::AddressProbes(int interfaceIndex)
    : socket_(PacketSocket::Framing::kPayloads, kEtherTypeArp, interfaceIndex) {
    // The receive buffer is only grown once the packet socket has opened.
    if (socket_.Valid()) socket_.GrowReceiveBuffer(kReceiveBuffer);
}

bool AddressProbes::Begin(int interfaceIndex, std::uint32_t address) {
    auto own = ownAddresses_.find(interfaceIndex);
    if (own == ownAddresses_.end()) {
        const auto found = InterfaceHardwareAddress(interfaceIndex);
        if (!found) {
            // Sets errno as a failed send would, so callers read one reason either way.
            errno = ENODEV;
            return false;
        }
        // Cached for the life of the object and never read again.
        own = ownAddresses_.emplace(interfaceIndex, *found).first;
    }
    Probe probe;
    probe.own = own->second;
    if (IsOwnAddress(address)) {
        probe.holder = Holder{own->second, true};
        // A second Begin for the same pair replaces the earlier probe and drops any holder already
        // found.
        probes_[{interfaceIndex, address}] = probe;
        return true;
    }
    const auto packet = SerializeArpPacket(ArpProbe(own->second, address));
    if (!socket_.Send(packet, interfaceIndex, kBroadcastHardwareAddress, kEtherTypeArp)) {
        return false;
    }
    // The probe is recorded only after the send succeeded.
    probes_[{interfaceIndex, address}] = probe;
    return true;
}

bool AddressProbes::UnderWay(int interfaceIndex, std::uint32_t address) const {
    return probes_.count({interfaceIndex, address}) != 0;
}

void AddressProbes::Judge(int interfaceIndex, std::uint32_t address, const ArpPacket& packet) {
    const auto it = probes_.find({interfaceIndex, address});
    // The first holder found stands; later frames for the same probe are ignored.
    if (it == probes_.end() || it->second.holder) return;
    if (ShowsAddressInUse(packet, it->second.own, address)) {
        it->second.holder = Holder{packet.senderHardware, false};
    }
}

bool AddressProbes::ReadWaiting() {
    for (int i = 0; i < kFramesPerCall; ++i) {
        std::uint8_t frame[kFrameBytes];
        FrameOrigin origin;
        const ssize_t n = socket_.Receive(frame, origin);
        // Any negative return ends the call with false; frames read earlier in it have already
        // been judged.
        if (n < 0) return false;
        // Frames this host sent are skipped, and with no probe pending the frames are still read
        // so that they do not pile up.
        if (origin.outgoing || probes_.empty()) continue;
        const auto packet = ParseArpPacket(std::span(frame, static_cast<std::size_t>(n)));
        if (!packet) continue;
        // An answer names the address as its sender; another station's probe as its
        // target.
        Judge(origin.interfaceIndex, packet->senderAddress, *packet);
        if (packet->senderAddress == 0)
            Judge(origin.interfaceIndex, packet->targetAddress, *packet);
    }
    return true;
}

std::optional<AddressProbes::Holder> AddressProbes::Finish(int interfaceIndex,
                                                           std::uint32_t address) {
    const auto it = probes_.find({interfaceIndex, address});
    if (it == probes_.end()) return std::nullopt;
    // The holder is copied before erase frees the entry. An unknown pair and an unanswered probe
    // both give nullopt; UnderWay tells them apart beforehand.
    std::optional<Holder> holder = it->second.holder;
    probes_.erase(it);
    return holder;
}

}  // namespace platform::net
