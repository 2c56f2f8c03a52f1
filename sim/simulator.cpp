#include "simulator.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device_model.h"
#include "ipv4_text.h"
#include "state_file.h"

namespace sim {
namespace {

// Descriptors besides the device listeners: standard streams, the event loop, the
// RARP and admin sockets, the state file being written and its directory. Start wants
// as many again free for connections at the least.
constexpr std::size_t kDescriptorMargin = 64;
// Up to this many devices, each is named on standard output at start.
constexpr std::size_t kDevicesNamedAtStart = 32;

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator() {
    while (!connections_.empty()) CloseConnection(connections_.begin()->first);
    for (std::size_t i = 0; i < runtime_.size(); ++i) CloseDevice(i);
    CloseListener(loop_, rarp_);
    if (admin_.fd >= 0) {
        CloseListener(loop_, admin_);
        ::unlink(options_.adminSocket.c_str());
    }
}

void Simulator::Log(const std::string& text) const {
    if (options_.quiet) return;
    std::printf("corvane-sim: %s\n", text.c_str());
    std::fflush(stdout);
}

void Simulator::Complain(const std::string& text) {
    std::fprintf(stderr, "corvane-sim: %s\n", text.c_str());
}

std::int64_t Simulator::Now() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool Simulator::Save(std::string* error) {
    if (options_.stateFile.empty()) return true;
    return SaveStateFile(options_.stateFile, devices_, error);
}

bool Simulator::Commit(std::size_t index, const Device& before) {
    std::string error;
    if (Save(&error)) return true;
    Complain("state not saved, change of " + devices_[index].serial + " undone: " + error);
    devices_[index] = before;
    return false;
}

bool Simulator::Start() {
    if (!loop_.Valid()) {
        Complain(std::string("cannot make the event loop: ") + std::strerror(errno));
        return false;
    }
    if (!BuildFleet()) return false;
    if (devices_.empty()) {
        Complain("no devices");
        return false;
    }
    // Two listeners a device, the connections, and a margin for the rest.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t needed = 2 * devices_.size() + kDescriptorMargin;
    if (limit.rlim_cur < needed + kDescriptorMargin) {
        Complain(std::to_string(devices_.size()) + " devices need more than " +
                 std::to_string(limit.rlim_cur) + " open files (ulimit -n)");
        return false;
    }
    maxConnections_ = static_cast<std::size_t>(limit.rlim_cur) - needed;

    std::string error;
    if (!Save(&error)) {
        Complain("state file: " + error);
        return false;
    }
    bool unaddressed = false;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const Device& d = devices_[i];
        unaddressed = unaddressed || d.address == 0;
        if (!OpenDevice(i, &error)) {
            Complain("device " + d.serial + ": " + error);
            return false;
        }
        if (devices_.size() <= kDevicesNamedAtStart) {
            const std::string where = d.stopped        ? "stopped"
                                      : d.address == 0 ? "waiting for its RARP reply"
                                                       : "serving at " + FormatIpv4(d.address);
            Log("device " + d.serial + " " + where + ", hardware address " +
                FormatHardwareAddress(HardwareAddressOf(d.serial)));
        }
    }
    if (unaddressed && !OpenRarp(&error)) {
        Complain("RARP: " + error);
        return false;
    }
    if (!options_.adminSocket.empty() && !OpenAdmin(&error)) {
        Complain("admin socket: " + error);
        return false;
    }
    lastTick_ = EventLoop::Clock::now();
    loop_.After(kPrintTick, [this] { PrintTick(); });
    return true;
}

void Simulator::Run() {
    std::size_t serving = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) serving += runtime_[i].control.fd >= 0;
    std::printf("corvane-sim ready: %zu devices, %zu serving\n", devices_.size(), serving);
    std::fflush(stdout);
    loop_.Run();
    Log("stopped");
}

std::string Simulator::StateName(std::size_t index) const {
    const Device& d = devices_[index];
    if (d.stopped) return "stopped";
    if (runtime_[index].restarting) return "restarting";
    if (d.address == 0) return "unaddressed";
    return "serving";
}

}  // namespace sim
