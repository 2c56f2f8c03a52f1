#include "device/rarp/rarp_reply.h"

#include <cstring>

namespace device::rarp {
namespace {

constexpr std::uint16_t kProtocolTypeIpv4 = 0x0800;
constexpr std::uint8_t kHardwareAddressLength = 6;
constexpr std::uint8_t kProtocolAddressLength = 4;
constexpr std::uint16_t kOperationRarpReply = 4;

void PutBigEndian16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::uint32_t SerialValue(const char* serialNumber) {
    std::uint32_t value = 0;
    for (const char* p = serialNumber; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    return value;
}

RarpReplyPacket BuildRarpReply(const char* serialNumber, bool tokenRing,
                               std::uint32_t assignedAddress) {
    const std::uint32_t value = SerialValue(serialNumber);
    RarpReplyPacket reply;
    std::uint8_t* packet = reply.bytes.data();

    PutBigEndian16(packet + 0, tokenRing ? kHardwareTypeTokenRing : kHardwareTypeEthernet);
    PutBigEndian16(packet + 2, kProtocolTypeIpv4);
    packet[4] = kHardwareAddressLength;
    packet[5] = kProtocolAddressLength;
    PutBigEndian16(packet + 6, kOperationRarpReply);
    std::memset(packet + 8, 0, 10);  // sender hardware and protocol address

    packet[18] = 0x00;
    packet[19] = 0x00;
    packet[20] = tokenRing ? kVendorByteTokenRing : kVendorByteEthernet;
    packet[21] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    packet[22] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    packet[23] = static_cast<std::uint8_t>(value & 0xFF);

    // The address is already in network order in memory: copy its bytes as they lie.
    std::memcpy(packet + 24, &assignedAddress, 4);
    return reply;
}

}  // namespace device::rarp
