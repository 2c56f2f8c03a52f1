// A print server's hardware address, which its serial number decides: 00 00, the vendor
// byte (0x5C, or 0x3A on the Token Ring models: 0x5C bit-reversed), then bits 23-0 of
// the serial's decimal value. The address holds 24 bits of a value up to 99,999,999, so
// up to six serial numbers give the same address.
#pragma once

#include <string>
#include <vector>

#include "platform/net/hardware_address.h"

namespace device::rarp {

/// The hardware address of the serial number (eight digits, checked by the caller).
platform::net::HardwareAddress HardwareAddressOf(const char* serialNumber);

/// Whether the address begins with a print server's vendor prefix, 00 00 5C or 00 00 3A.
bool HasVendorPrefix(const platform::net::HardwareAddress& address);

/// Every serial number of eight digits whose hardware address is `address`, smallest
/// first: at most six, and none for an address without the vendor prefix.
std::vector<std::string> SerialsOf(const platform::net::HardwareAddress& address);

}  // namespace device::rarp
