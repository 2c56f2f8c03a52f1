// Feeds arbitrary frame payloads to what discover and provision read from the segment:
// the RARP request, and the ARP packet the address probe judges. Whatever comes, a
// request names a hardware address whose serials (at most six) give that address back,
// and a probe's judgement never reads outside the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device/rarp/rarp_request.h"
#include "device/rarp/serial_hardware_address.h"
#include "platform/net/arp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    if (const auto request = device::rarp::ReadRarpRequest(payload)) {
        const auto serials = device::rarp::SerialsOf(request->hardwareAddress);
        if (serials.size() > 6) std::abort();
        for (const auto& serial : serials) {
            if (serial.size() != 8 ||
                device::rarp::HardwareAddressOf(serial.c_str()) != request->hardwareAddress) {
                std::abort();
            }
        }
    }
    if (const auto packet = platform::net::ParseArpPacket(payload)) {
        const auto again = platform::net::SerializeArpPacket(*packet);
        for (std::size_t i = 0; i < again.size(); ++i) {
            if (again[i] != data[i]) std::abort();
        }
        (void)platform::net::ShowsAddressInUse(*packet, {}, packet->targetAddress);
    }
    return 0;
}
