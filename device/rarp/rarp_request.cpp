#include "device/rarp/rarp_request.h"

#include "device/rarp/rarp_reply.h"
#include "platform/net/arp_packet.h"

namespace device::rarp {

std::optional<RarpRequest> ReadRarpRequest(std::span<const std::uint8_t> payload) {
    const auto packet = platform::net::ParseArpPacket(payload);
    if (!packet ||
        packet->operation !=
            static_cast<std::uint16_t>(platform::net::ArpOperation::kRarpRequest) ||
        (packet->hardwareType != kHardwareTypeEthernet &&
         packet->hardwareType != kHardwareTypeTokenRing)) {
        return std::nullopt;
    }
    return RarpRequest{packet->hardwareType == kHardwareTypeTokenRing, packet->targetHardware};
}

}  // namespace device::rarp
