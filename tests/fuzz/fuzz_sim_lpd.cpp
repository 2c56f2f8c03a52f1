// Feeds arbitrary bytes to corvane-sim's line printer daemon connection, cut into pieces
// of sizes the input chooses. Nothing crashes, every queued job comes from a complete
// transfer with bounded texts, jobs only reach ports the model has, and kitebay reads
// back from a state reply exactly the names of the job in hand that the reply shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/queue_reply.h"
#include "sim/device_model.h"
#include "sim/lpd_handler.h"
#include "sim/lpd_protocol.h"
#include "tests/unit/sim_fake_fleet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    sim_test::FakeFleet fleet;
    fleet.devices.push_back(sim::MakeDevice("06212345"));
    sim::PrintJob job;
    job.number = 7;
    job.user = "alice";
    fleet.devices[0].port(sim::PortId::kLpt1).queue.push_back(job);
    sim::LpdHandler handler(fleet, 0, 30s);
    std::string out;
    std::size_t i = 1;
    while (i < size) {
        const std::size_t piece = 1 + data[i - 1] % 64;
        const std::size_t take = piece < size - i ? piece : size - i;
        if (handler.Feed(std::string_view(reinterpret_cast<const char*>(data + i), take), out) !=
            sim::HandlerStep::kContinue) {
            break;
        }
        i += take;
    }
    handler.EndOfInput(out);
    const sim::Device& d = fleet.devices[0];
    if (!d.port(sim::PortId::kCom2).queue.empty()) std::abort();  // model 62 has no COM2
    for (const sim::Port& p : d.ports) {
        for (const sim::PrintJob& j : p.queue) {
            if (j.file.size() > sim::kMaxJobText || j.host.size() > sim::kMaxJobText ||
                j.user.size() > sim::kMaxJobText) {
                std::abort();
            }
        }
        const std::string reply = sim::LongStateReply(p);
        if (reply.back() != '\n') std::abort();
        // kitebay reads at most 198 characters; a first line that fits is read exactly.
        if (p.queue.empty() || reply.find('\n') >= device::kReplyTextMax) continue;
        const sim::PrintJob& inHand = p.queue.front();
        const std::string text = reply.substr(0, device::kReplyTextMax);
        const device::QueueState read = device::ReadQueueState(text.c_str());
        if (!read.jobInHand || read.file != sim::ReportedFile(inHand.file) ||
            read.host != sim::ReportedWord(inHand.host) ||
            read.user != sim::ReportedWord(inHand.user)) {
            std::abort();
        }
    }
    return 0;
}
