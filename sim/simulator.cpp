#include "sim/simulator.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sim/admin_socket.h"
#include "sim/device_model.h"
#include "sim/ipv4_text.h"
#include "sim/state_file.h"
#include "sim/trainer_log.h"

namespace sim {
namespace {

// Descriptors besides the device listeners and connections: standard streams, the
// event loop and its signals, the RARP and admin sockets, the spare descriptor, the
// state file being written and its directory; with room to spare.
constexpr std::size_t kDescriptorMargin = 16;
// Device connections the descriptor limit must leave room for at the least: one
// client's full share at the default --max-connections.
constexpr std::size_t kLeastConnectionRoom = 64;
// Up to this many devices, each is named on standard output at start.
constexpr std::size_t kDevicesNamedAtStart = 32;

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {
    if (!options_.stateFile.empty()) store_ = std::make_unique<StateStore>(options_.stateFile);
}

Simulator::~Simulator() {
    while (!connections_.empty()) CloseConnection(connections_.begin()->first);
    for (std::size_t i = 0; i < runtime_.size(); ++i) CloseDevice(i);
    CloseListener(loop_, rarp_);
    CloseListener(loop_, sharedControl_);
    CloseListener(loop_, sharedLpd_);
    if (admin_.fd.Get() >= 0) {
        CloseListener(loop_, admin_);
        ::unlink(adminPath_.c_str());
    }
}

void Simulator::Log(const std::string& text) const {
    if (options_.quiet) return;
    std::printf("corvane-sim: %s\n", text.c_str());
    std::fflush(stdout);
}

void Simulator::Tell(std::size_t index, const std::string& event) {
    if (options_.verbose) WriteTrainerLine(devices_[index].serial, event);
}

void Simulator::Notice(std::size_t index, const std::string& text) {
    if (options_.verbose) {
        Tell(index, text);
    } else {
        Log("device " + devices_[index].serial + " " + text);
    }
}

void Simulator::Complain(const std::string& text) {
    std::fprintf(stderr, "corvane-sim: %s\n", text.c_str());
}

std::int64_t Simulator::Now() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool Simulator::Save(std::size_t index, std::string* error) {
    return store_ == nullptr || store_->Record(devices_, index, error);
}

bool Simulator::Fold(std::string* error) {
    return store_ == nullptr || store_->Fold(devices_, error);
}

bool Simulator::Commit(std::size_t index, const Device& before) {
    std::string error;
    if (!Save(index, &error)) {
        Complain("state not saved, change of " + devices_[index].serial + " undone: " + error);
        devices_[index] = before;
        return false;
    }
    // The change is on disk in the journal; a fold that fails keeps the journal whole.
    if (store_ != nullptr && store_->FoldDue() && !Fold(&error)) {
        Complain("state file not rewritten (its journal keeps every change): " + error);
    }
    return true;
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
    // The files are read: from here on the loop takes SIGINT and SIGTERM (until here they
    // end the simulator as they would any program).
    if (!loop_.StopOnSignals({SIGINT, SIGTERM})) {
        Complain(std::string("cannot watch signals: ") + std::strerror(errno));
        return false;
    }
    if (!ReserveDescriptors()) return false;

    std::string error;
    if (!Fold(&error)) {
        Complain("state file: " + error);
        return false;
    }
    if (shared_ && !OpenSharedListeners(&error)) {
        Complain("shared listeners: " + error);
        return false;
    }
    if (!options_.rarpInterface.empty() && !rarpInterface_.Open(options_.rarpInterface, &error)) {
        Complain("--rarp-interface: " + error);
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
    // The requests go out once the replies can be taken.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        HoldAddress(i);
        StartAsking(i);
    }
    if (!StartAdmin()) return false;
    lastTick_ = Clock::now();
    loop_.After(kPrintTick, [this] { PrintTick(); });
    return true;
}

bool Simulator::ReserveDescriptors() {
    // As daemons do: the soft limit of open files raised to the hard one.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Listeners (two a device, or two shared ones), the admin room, the margin and room
    // for connections.
    const std::size_t fixed = kDescriptorMargin + kAdminConnections + kLeastConnectionRoom;
    const std::size_t available = limit.rlim_cur == RLIM_INFINITY
                                      ? static_cast<std::size_t>(-1) / 2
                                      : static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t count = devices_.size();
    const std::size_t ownNeeded = 2 * count + fixed;
    const std::size_t sharedNeeded = 2 + fixed;
    // Listeners of each device's own while they fit, else (or when asked) shared ones.
    shared_ = options_.sharedListeners || available < ownNeeded;
    const std::size_t needed = shared_ ? sharedNeeded : ownNeeded;
    if (available < needed) {
        Complain(std::to_string(count) + " devices need " + std::to_string(ownNeeded) +
                 " open files with listeners of their own, " + std::to_string(sharedNeeded) +
                 " with shared listeners; the limit (ulimit -n) is " + std::to_string(available));
        return false;
    }
    const std::string sharedText =
        "from shared listeners on 0.0.0.0 ports 1111 and 515 (a connection to an address "
        "where no device serves is accepted and reset)";
    if (options_.sharedListeners) {
        Complain("serving " + std::to_string(count) + " devices " + sharedText +
                 ", as --shared-listeners asks");
    } else if (shared_) {
        Complain(std::to_string(count) + " devices need " + std::to_string(ownNeeded) +
                 " open files for listeners of their own; the limit (ulimit -n) is " +
                 std::to_string(available) + ", enough for " +
                 std::to_string((available - fixed) / 2) + " devices: serving them " + sharedText);
    }
    deviceConnectionRoom_ = available - needed + kLeastConnectionRoom;
    spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return true;
}

bool Simulator::StartAdmin() {
    std::string error;
    bool inUse = false;
    if (!options_.adminSocket.empty()) {
        if (OpenAdmin(options_.adminSocket, &error, &inUse)) return true;
        Complain("admin socket: " + error);
        return false;
    }
    const std::string path = DefaultAdminSocket();
    const std::string without = "; running without an admin interface (give --admin SOCKET)";
    if (path.empty()) {
        Log("no admin socket: XDG_RUNTIME_DIR is not set" + without);
        return true;
    }
    if (!PrepareAdminDirectory(path, &error) || !OpenAdmin(path, &error, &inUse)) {
        // Another simulator of this user holds the default: a note, not an error.
        if (inUse) {
            Log("admin socket: " + error + without);
        } else {
            Complain("admin socket: " + error + without);
        }
        return true;
    }
    Log("admin socket at " + path);
    return true;
}

void Simulator::Run() {
    std::size_t serving = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) serving += runtime_[i].open ? 1 : 0;
    std::printf("corvane-sim ready: %zu devices, %zu serving\n", devices_.size(), serving);
    std::fflush(stdout);
    loop_.Run();
    std::string error;
    if (!Fold(&error)) {
        Complain("state file not rewritten at stop (its journal keeps every change): " + error);
    }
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
