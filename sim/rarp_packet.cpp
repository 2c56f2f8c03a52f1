#include "rarp_packet.h"

#include <algorithm>
#include <cstring>

namespace sim {

std::optional<RarpReply> ParseRarpReply(std::span<const std::uint8_t> d) {
    if (d.size() != kRarpPacketSize) return std::nullopt;
    const auto word = [&d](std::size_t offset) {
        return static_cast<std::uint16_t>((d[offset] << 8) | d[offset + 1]);
    };
    if (word(2) != 0x0800 || d[4] != 6 || d[5] != 4 || word(6) != 4) return std::nullopt;
    RarpReply reply;
    reply.hardwareType = word(0);
    std::copy_n(d.begin() + 18, 6, reply.target.begin());
    std::memcpy(&reply.address, d.data() + 24, 4);
    return reply;
}

}  // namespace sim
