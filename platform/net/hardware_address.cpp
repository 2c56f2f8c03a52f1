/*
 * Writes an address as six colon-separated upper-case hex pairs; 17 characters and the terminator
 * fill the 18-byte buffer exactly.
 */
#include "platform/net/hardware_address.h"

#include <cstdio>

namespace platform::net {

std::string FormatHardwareAddress(const HardwareAddress& address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1],
                  address[2], address[3], address[4], address[5]);
    return text;
}

}  // namespace platform::net
