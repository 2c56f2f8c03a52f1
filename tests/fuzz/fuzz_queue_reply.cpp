// Feeds arbitrary bytes to the reading of a queue state reply, as they would lie in the
// 200-byte receive buffer: at most 199 bytes received, the last one dropped. Out of
// bounds reads or writes abort under the sanitizers; every item stays within 39
// characters and every value within 33.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "queue_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<char, 200> buffer{};
    const std::size_t n = size < 199 ? size : 199;
    std::memcpy(buffer.data(), data, n);
    if (n >= 1) buffer[n - 1] = '\0';
    const queue_reply::QueueDisplay d = queue_reply::ReadQueueReply(buffer.data());
    if (d.itemCount != 0 && d.itemCount != 5) std::abort();
    for (std::size_t i = 0; i < d.itemCount; ++i) {
        if (std::strlen(d.items[i].data()) > queue_reply::kItemMax) std::abort();
    }
    if (std::strlen(d.editText.data()) > queue_reply::kReplyTextMax) std::abort();
    return 0;
}
