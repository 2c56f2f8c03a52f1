// Where kitewatch serves HTTP: "ADDRESS:PORT" with a dotted IPv4 address, or
// "[IPV6]:PORT" with an IPv6 address in brackets ("[::1]:9611").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kitewatch {

/// The default: loopback only.
inline constexpr const char* kDefaultListen = "127.0.0.1:9611";

struct ListenAddress {
    std::string host;  ///< the address without brackets: "127.0.0.1", "::1"
    bool ipv6 = false;
    std::uint16_t port = 0;
    /// As given back to people: "127.0.0.1:9611", "[::1]:9611".
    [[nodiscard]] std::string Text() const;
};

/// Reads `text`; false with the reason in `why` (a port that is not 1 to 65535, an
/// address that is neither dotted IPv4 in four decimal parts nor IPv6 in brackets).
bool ParseListenAddress(std::string_view text, ListenAddress* address, std::string* why);

}  // namespace kitewatch
