#include "device/rarp/serial_hardware_address.h"

#include <cstdint>
#include <cstdio>

#include "device/rarp/assignment_check.h"
#include "device/rarp/rarp_reply.h"

namespace device::rarp {
namespace {

constexpr std::uint32_t kSerialBits = 24;
constexpr std::uint32_t kLargestSerial = 99'999'999;

}  // namespace

platform::net::HardwareAddress HardwareAddressOf(const char* serialNumber) {
    const std::uint32_t value = SerialValue(serialNumber);
    return {0x00,
            0x00,
            IsTokenRingSerial(serialNumber) ? kVendorByteTokenRing : kVendorByteEthernet,
            static_cast<std::uint8_t>((value >> 16) & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF),
            static_cast<std::uint8_t>(value & 0xFF)};
}

bool HasVendorPrefix(const platform::net::HardwareAddress& address) {
    return address[0] == 0x00 && address[1] == 0x00 &&
           (address[2] == kVendorByteEthernet || address[2] == kVendorByteTokenRing);
}

std::vector<std::string> SerialsOf(const platform::net::HardwareAddress& address) {
    std::vector<std::string> serials;
    if (!HasVendorPrefix(address)) return serials;
    const std::uint32_t low = (std::uint32_t{address[3]} << 16) | (std::uint32_t{address[4]} << 8) |
                              std::uint32_t{address[5]};
    for (std::uint32_t value = low; value <= kLargestSerial; value += 1U << kSerialBits) {
        char text[16];
        std::snprintf(text, sizeof text, "%08u", value);
        // The vendor byte says which models' prefixes the serial may have.
        if (HardwareAddressOf(text) == address) serials.emplace_back(text);
    }
    return serials;
}

}  // namespace device::rarp
