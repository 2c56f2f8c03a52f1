// Feeds arbitrary bytes to corvane-sim's control connection, cut into pieces of sizes
// the input itself chooses, then lets the record deadline and the end of input pass.
// Every answer is a whole 140-byte record carrying the device's serial number; no
// command makes the device hold a setting outside its tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/control_handler.h"
#include "sim/device_model.h"
#include "tests/unit/sim_fake_fleet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    sim_test::FakeFleet fleet;
    fleet.devices.push_back(sim::MakeDevice(size > 0 && (data[0] & 1) ? "03212345" : "04412345"));
    fleet.devices[0].address = 0x0200007F;
    fleet.failCommits = size > 1 && (data[1] & 0x80) != 0;
    sim::ControlHandler handler(fleet, 0, 1000ms, 30s);
    std::string out;
    std::size_t i = 2;
    while (i < size) {
        const std::size_t piece = 1 + data[i - 1] % 200;
        const std::size_t take = piece < size - i ? piece : size - i;
        if (handler.Feed(std::string_view(reinterpret_cast<const char*>(data + i), take), out) !=
            sim::HandlerStep::kContinue) {
            break;
        }
        i += take;
    }
    handler.Expired(out);
    handler.EndOfInput(out);
    if (out.size() % 140 != 0) std::abort();
    for (std::size_t r = 0; r < out.size(); r += 140) {
        if (out.compare(r, 8, fleet.devices[0].serial) != 0) std::abort();
    }
    const sim::Device& d = fleet.devices[0];
    if (d.speedCode > 4 || d.baudCode[0] < 1 || d.baudCode[0] > 8 || d.baudCode[1] < 1 ||
        d.baudCode[1] > 8) {
        std::abort();
    }
    return 0;
}
