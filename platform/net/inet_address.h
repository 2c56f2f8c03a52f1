// Address conversions and host name resolution in the Winsock manner.
#pragma once

#include <array>
#include <cstdint>

namespace platform::net {

/// inet_addr's failure value, the all-ones address.
inline constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFU;

/// Converts an address text as inet_addr does: one to four parts separated by dots,
/// each decimal, octal (leading 0) or hexadecimal (leading 0x or 0X); with fewer than
/// four parts the last fills the remaining bytes. Returns the address in network byte
/// order, or INADDR_NONE_VALUE when the text is not an address. The whole text must be
/// the address: anything after it (a blank included) makes it fail.
std::uint32_t InetAddr(const char* text);

/// A dotted decimal address text ("255.255.255.255" and the terminator at most).
struct DottedText {
    std::array<char, 16> chars{};
    [[nodiscard]] const char* c_str() const { return chars.data(); }
};

/// The dotted decimal form of an address in network byte order, as inet_ntoa gives it.
/// Kept in a value of its own rather than inet_ntoa's shared static buffer.
DottedText InetNtoa(std::uint32_t networkOrderAddress);

/// Resolves a host name to its first IPv4 address through the system resolver (the
/// stand-in for gethostbyname). On success stores the address in network byte order
/// and returns true. An empty name never resolves.
bool ResolveHostV4(const char* name, std::uint32_t* networkOrderAddress);

}  // namespace platform::net
