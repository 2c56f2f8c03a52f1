/*
 * Converts IPv4 addresses between text and the 32-bit network-order form, and resolves host names.
 * InetAddr collects up to four parts with ReadPart and packs them by how many there were. InetNtoa
 * writes the four bytes back as decimals. ResolveHostV4 keeps getaddrinfo's first IPv4 entry, and
 * no call keeps state.
 */
#include "platform/net/inet_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstring>

namespace platform::net {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// -1 marks a character that is not a hex digit, which ends the part rather than failing it.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one part at `p`; returns false when it is not a number or exceeds 32 bits.
bool ReadPart(const char*& p, std::uint64_t& value) {
    // A leading zero is read as the octal prefix, so "0" alone gives 0, and "0x" with no digits
    // after it gives 0 as well.
    if (!IsDigit(*p)) return false;
    unsigned base = 10;
    if (*p == '0') {
        ++p;
        if (*p == 'x' || *p == 'X') {
            base = 16;
            ++p;
        } else {
            base = 8;
        }
    }
    value = 0;
    for (;; ++p) {
        const int digit = base == 16 ? HexValue(*p) : (IsDigit(*p) ? *p - '0' : -1);
        if (digit < 0) break;
        if (static_cast<unsigned>(digit) >= base) return false;  // 8 or 9 in an octal part
        value = value * base + static_cast<unsigned>(digit);
        // Checked after every digit, so the value stays below 2^32 before the next multiply and
        // the 64-bit value cannot wrap.
        if (value > 0xFFFFFFFFULL) return false;
    }
    return true;
}

}  // namespace

std::uint32_t InetAddr(const char* text) {
    if (text == nullptr) return INADDR_NONE_VALUE;
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    const char* p = text;
    for (;;) {
        if (!ReadPart(p, parts[count])) return INADDR_NONE_VALUE;
        ++count;
        if (*p != '.') break;
        // A dot after the fourth part means a fifth part, so "1.2.3.4.5" fails here.
        if (count == parts.size()) return INADDR_NONE_VALUE;
        ++p;
    }
    if (*p != '\0') return INADDR_NONE_VALUE;

    std::uint64_t host = 0;
    switch (count) {
        case 1:
            host = parts[0];
            break;
        // The last part fills the lower bytes: "10.258" is 10<<24 | 258, that is 10.0.1.2.
        case 2:
            if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return INADDR_NONE_VALUE;
            host = (parts[0] << 24) | parts[1];
            break;
        case 3:
            if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return INADDR_NONE_VALUE;
            host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
            break;
        default:
            for (std::size_t i = 0; i < 4; ++i) {
                if (parts[i] > 0xFF) return INADDR_NONE_VALUE;
                host = (host << 8) | parts[i];
            }
            break;
    }
    return htonl(static_cast<std::uint32_t>(host));
}

DottedText InetNtoa(std::uint32_t networkOrderAddress) {
    static_assert(sizeof(DottedText{}.chars) >= INET_ADDRSTRLEN);
    // inet_ntop's text, made without its trip through the printf family: a fleet makes
    // one for every server.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrderAddress);
    DottedText text;
    char* at = text.chars.data();
    // Byte 0 in memory is the first octet in network order, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *at++ = '.';
        at = std::to_chars(at, text.chars.data() + text.chars.size(), bytes[i]).ptr;
    }
    *at = '\0';
    return text;
}

bool ResolveHostV4(const char* name, std::uint32_t* networkOrderAddress) {
    if (name == nullptr || *name == '\0') return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    bool found = false;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            *networkOrderAddress = address.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(result);
    return found;
}

}  // namespace platform::net
