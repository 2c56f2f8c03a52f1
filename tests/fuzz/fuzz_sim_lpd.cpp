// Feeds arbitrary bytes to corvane-sim's line printer daemon connection, cut into pieces
// of sizes the input chooses. Nothing crashes, every queued job comes from a complete
// transfer with bounded texts, and jobs only reach ports the model has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_model.h"
#include "lpd_protocol.h"
#include "lpd_session.h"
#include "sim_fake_fleet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    sim_test::FakeFleet fleet;
    fleet.devices.push_back(sim::MakeDevice("06212345"));
    sim::Job job;
    job.number = 7;
    job.user = "alice";
    fleet.devices[0].port(sim::PortId::kLpt1).queue.push_back(job);
    sim::LpdSession session(fleet, 0, 30s);
    std::string out;
    std::size_t i = 1;
    while (i < size) {
        const std::size_t piece = 1 + data[i - 1] % 64;
        const std::size_t take = piece < size - i ? piece : size - i;
        if (session.Feed(std::string_view(reinterpret_cast<const char*>(data + i), take), out) !=
            sim::SessionStep::kContinue) {
            break;
        }
        i += take;
    }
    session.EndOfInput(out);
    const sim::Device& d = fleet.devices[0];
    if (!d.port(sim::PortId::kCom2).queue.empty()) std::abort();  // model 62 has no COM2
    for (const sim::Port& p : d.ports) {
        for (const sim::Job& j : p.queue) {
            if (j.file.size() > sim::kMaxJobText || j.host.size() > sim::kMaxJobText ||
                j.user.size() > sim::kMaxJobText) {
                std::abort();
            }
        }
        if (sim::LongStateLine(p).back() != '\n') std::abort();
    }
    return 0;
}
