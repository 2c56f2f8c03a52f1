// Feeds arbitrary command lines to kitecast's checks: the bytes are split at NUL bytes
// into words after the program name. An accepted command line must carry a serial
// number of eight digits and an address other than inet_addr's failure value, and the
// packet built from it must be the 28 bytes of a RARP reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/rarp/assignment_check.h"
#include "device/rarp/rarp_reply.h"
#include "kitecast/command_line.h"
#include "platform/net/inet_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"kitecast"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 6; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < 6) words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());

    CommandLine line;
    const CommandLineVerdict verdict =
        CheckCommandLine(static_cast<int>(argv.size()), argv.data(), line);
    if (verdict != CommandLineVerdict::kAccepted) return 0;
    if (!device::rarp::IsSerialNumber(line.serialNumber)) std::abort();
    if (line.assignedAddress == platform::net::INADDR_NONE_VALUE) std::abort();
    const device::rarp::RarpReplyPacket reply =
        device::rarp::BuildRarpReply(line.serialNumber, line.tokenRing, line.assignedAddress);
    const auto& p = reply.bytes;
    if (p[2] != 0x08 || p[3] != 0x00 || p[6] != 0 || p[7] != 4) std::abort();
    if (p[20] != (line.tokenRing ? 0x3A : 0x5C)) std::abort();
    return 0;
}
