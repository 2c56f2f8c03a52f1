/*
 * Parses "ADDRESS:PORT" text into a ListenAddress and writes it back as text. ParseListenAddress
 * splits at the last colon and checks the port with ParsePort. A leading '[' marks IPv6, and its
 * brackets are stripped. inet_pton then checks the host for the chosen family. `address` is
 * written only on success and `why` only on failure.
 */
#include "kitewatch/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

namespace kitewatch {
namespace {

// At most the longest IPv6 text; anything longer is no address.
constexpr std::size_t kHostMax = INET6_ADDRSTRLEN;

bool ParsePort(std::string_view text, std::uint16_t* port) {
    // More than five digits can never be 65535 or less, so longer text is refused before
    // conversion; "00080" still passes as 80.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or spaces, and the end check refuses trailing text such as "80x".
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (value == 0 || value > 65535) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::string ListenAddress::Text() const {
    // Brackets go back around an IPv6 host: host "::1", port 9611 gives "[::1]:9611".
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseListenAddress(std::string_view text, ListenAddress* address, std::string* why) {
    // The last colon, since IPv6 hosts hold colons: "[::1]:9611" splits into "[::1]" and "9611".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        *why = "ADDRESS:PORT expected";
        return false;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    ListenAddress parsed;
    if (!ParsePort(port, &parsed.port)) {
        *why = "the port must be a number from 1 to 65535";
        return false;
    }
    if (!host.empty() && host.front() == '[') {
        // "[]" (size 2) holds no address, and "[::1" lacks its closing bracket.
        if (host.size() < 3 || host.back() != ']') {
            *why = "an IPv6 address goes in brackets: [::1]:PORT";
            return false;
        }
        host = host.substr(1, host.size() - 2);
        parsed.ipv6 = true;
    }
    if (host.empty() || host.size() > kHostMax) {
        *why = "no address before the port";
        return false;
    }
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string hostText(host);
    // Sized for IPv6, so it also holds an IPv4 result; only inet_pton's verdict is used, not the
    // bytes.
    unsigned char bytes[sizeof(in6_addr)];
    // inet_pton takes only the four-part decimal form for IPv4, nothing else.
    if (::inet_pton(parsed.ipv6 ? AF_INET6 : AF_INET, hostText.c_str(), bytes) != 1) {
        *why = parsed.ipv6 ? "not an IPv6 address" : "not a dotted IPv4 address (or [IPv6])";
        return false;
    }
    parsed.host = hostText;
    *address = parsed;
    return true;
}

}  // namespace kitewatch
