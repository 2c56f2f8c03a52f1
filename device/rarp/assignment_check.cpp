#include "device/rarp/assignment_check.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "common/dotted_address.h"
#include "platform/net/inet_address.h"

namespace device::rarp {
namespace {

// kitecast's octet buffer: 15 characters and the terminator.
constexpr std::size_t kOctetBuffer = 16;

}  // namespace

bool IsSerialNumber(const char* text) {
    if (std::strlen(text) != 8) return false;
    for (int i = 0; i < 8; ++i) {
        // Compared as signed characters: a byte of 128 or more is below '0'.
        const auto c = static_cast<signed char>(text[i]);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsTokenRingSerial(const char* serialNumber) {
    constexpr std::array<std::string_view, 6> kTokenRingPrefixes = {"036", "033", "061",
                                                                    "065", "050", "081"};
    const std::string_view serial(serialNumber);
    for (const std::string_view prefix : kTokenRingPrefixes) {
        if (serial.substr(0, 3) == prefix) return true;
    }
    return false;
}

AssignmentVerdict CheckAssignment(const char* serialNumber, const char* addressText,
                                  Assignment* out) {
    if (!IsSerialNumber(serialNumber)) return AssignmentVerdict::kBadSerial;
    out->tokenRing = IsTokenRingSerial(serialNumber);
    if (dotted_address::Check<kOctetBuffer>(addressText) != 0) {
        return AssignmentVerdict::kInvalidAddress;
    }
    const std::uint32_t address = platform::net::InetAddr(addressText);
    if (address == platform::net::INADDR_NONE_VALUE) return AssignmentVerdict::kUnconvertedAddress;
    out->assignedAddress = address;
    return AssignmentVerdict::kAccepted;
}

}  // namespace device::rarp
