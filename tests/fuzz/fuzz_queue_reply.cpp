// Feeds arbitrary bytes to the reading of a queue state reply, as they would lie in the
// 200-byte receive buffer: at most 199 bytes received, the last one dropped. Out of
// bounds reads or writes abort under the sanitizers; every item stays within 39
// characters and every value within 33.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "device/queue_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<char, 200> buffer{};
    const std::size_t n = size < 199 ? size : 199;
    std::memcpy(buffer.data(), data, n);
    if (n >= 1) buffer[n - 1] = '\0';
    const device::QueueDisplay d = device::ReadQueueReply(buffer.data());
    if (d.itemCount != 0 && d.itemCount != 5) std::abort();
    for (std::size_t i = 0; i < d.itemCount; ++i) {
        if (std::strlen(d.items[i].data()) > device::kItemMax) std::abort();
    }
    if (std::strlen(d.editText.data()) > device::kReplyTextMax) std::abort();
    // The state's fields are views inside the text.
    const device::QueueState state = device::ReadQueueState(buffer.data());
    for (const std::string_view field : {state.file, state.user, state.host, state.time}) {
        if (!field.empty() &&
            (field.data() < state.text.data() ||
             field.data() + field.size() > state.text.data() + state.text.size())) {
            std::abort();
        }
    }
    return 0;
}
