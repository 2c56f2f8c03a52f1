#include "sim/ipv4_text.h"

#include <arpa/inet.h>

namespace sim {

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    // A zero byte would end the text early for inet_pton: "1.2.3.4\0x" is no address.
    if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    char buffer[16] = {};
    text.copy(buffer, text.size());
    in_addr address{};
    // inet_pton takes exactly four decimal parts, no leading zeros of octal meaning.
    if (::inet_pton(AF_INET, buffer, &address) != 1) return std::nullopt;
    return address.s_addr;
}

std::string FormatIpv4(std::uint32_t address) {
    if (address == 0) return "-";
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool IsUsableDeviceAddress(std::uint32_t address) {
    const std::uint32_t host = ntohl(address);
    const std::uint32_t first = host >> 24;
    return first != 0 && first < 224;
}

bool IsContiguousMask(std::uint32_t mask) {
    const std::uint32_t inverted = ~ntohl(mask);
    return (inverted & (inverted + 1)) == 0;
}

}  // namespace sim
