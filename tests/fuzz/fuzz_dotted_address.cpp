// Feeds arbitrary bytes to the address validator with both octet buffers. Under the
// sanitizers any read or write out of bounds aborts; the codes must stay in 0..4, and
// the two builds may only differ on texts with an octet too long for the smaller one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/dotted_address.h"

namespace {

bool HasOctetLongerThan(const std::string& text, std::size_t limit) {
    std::size_t run = 0;
    for (const char c : text) {
        run = c == '.' ? 0 : run + 1;
        if (run > limit) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL
    const int small = dotted_address::Check<16>(text.c_str());
    const int large = dotted_address::Check<20>(text.c_str());
    if (small < 0 || small > 4 || large < 0 || large > 4) std::abort();
    if (small != large && !HasOctetLongerThan(text, 15)) std::abort();
    return 0;
}
