#include "simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "admin_session.h"
#include "control_session.h"
#include "device_model.h"
#include "ipv4_text.h"
#include "lpd_session.h"
#include "rarp_packet.h"
#include "state_file.h"

namespace sim {
namespace {

constexpr std::uint16_t kControlPort = 1111;
constexpr std::uint16_t kLpdPort = 515;
constexpr std::size_t kMaxQueuedOutput = std::size_t{256} * 1024;
constexpr int kAcceptsPerWakeup = 64;
constexpr auto kPrintTick = std::chrono::milliseconds(250);

std::string BindErrorText(std::uint32_t address, std::uint16_t port, const char* protocol,
                          int error) {
    std::string text = std::string("cannot listen at ") + FormatIpv4(address) + " " + protocol +
                       " port " + std::to_string(port) + ": " + std::strerror(error);
    if (error == EACCES) {
        text +=
            ".\n  Ports 515 and 1111 need root or CAP_NET_BIND_SERVICE. Run as root, give "
            "the program the capability\n  (setcap cap_net_bind_service=ep corvane-sim), or "
            "run it in a private user and network\n  namespace: unshare --user "
            "--map-root-user --net sh -c 'ip link set lo up && corvane-sim ...'";
    } else if (error == EADDRINUSE) {
        text += " (another corvane-sim, or a line printer daemon, already uses it)";
    }
    return text;
}

// A non-blocking socket bound to address:port; TCP ones listen. -1 with `error` set.
int OpenSocket(std::uint32_t address, std::uint16_t port, int type, std::string* error) {
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (type == SOCK_STREAM) {
        // Both protocols have the client speak first: wake only when its first bytes
        // are in, and serve them at once (one wake-up per query instead of two).
        const int seconds = 2;
        ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0)) {
        *error = BindErrorText(address, port, type == SOCK_STREAM ? "TCP" : "UDP", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseListener(EventLoop& loop, int& fd, std::uint64_t& watch) {
    loop.Unwatch(watch);
    watch = 0;
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator() {
    while (!connections_.empty()) CloseConnection(connections_.begin()->first);
    for (std::size_t i = 0; i < runtime_.size(); ++i) CloseDevice(i);
    CloseListener(loop_, rarp_.fd, rarp_.watch);
    if (admin_.fd >= 0) {
        CloseListener(loop_, admin_.fd, admin_.watch);
        ::unlink(options_.adminSocket.c_str());
    }
}

void Simulator::Log(const std::string& text) const {
    if (options_.quiet) return;
    std::printf("corvane-sim: %s\n", text.c_str());
    std::fflush(stdout);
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
    std::fprintf(stderr, "corvane-sim: state not saved, change of %s undone: %s\n",
                 devices_[index].serial.c_str(), error.c_str());
    devices_[index] = before;
    return false;
}

bool Simulator::AddressTaken(std::uint32_t address, std::size_t except) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (i != except &&
            (devices_[i].address == address || devices_[i].pendingAddress == address)) {
            return true;
        }
    }
    return false;
}

std::size_t Simulator::FindDevice(const std::string& serial) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].serial == serial) return i;
    }
    return kNoDevice;
}

bool Simulator::BuildFleet() {
    std::vector<Device> fleet;
    if (!options_.stateFile.empty()) {
        std::string error;
        const LoadOutcome loaded = LoadStateFile(options_.stateFile, fleet, &error);
        if (loaded == LoadOutcome::kFailed) {
            std::fprintf(stderr, "corvane-sim: state file: %s\n", error.c_str());
            return false;
        }
        if (loaded == LoadOutcome::kLoaded) {
            Log("state of " + std::to_string(fleet.size()) + " devices read from " +
                options_.stateFile);
        }
    }
    const std::size_t fromState = fleet.size();
    for (Device& device : options_.devices) {
        bool known = false;
        for (std::size_t i = 0; i < fromState; ++i) {
            if (fleet[i].serial != device.serial) continue;
            known = true;  // the state file holds what the device acknowledged since
            if (fleet[i].address != device.address) {
                Log("device " + device.serial + " keeps address " + FormatIpv4(fleet[i].address) +
                    " from the state file (not " + FormatIpv4(device.address) + ")");
            }
        }
        if (known) continue;
        for (std::size_t i = fromState; i < fleet.size(); ++i) {
            if (fleet[i].serial == device.serial) {
                std::fprintf(stderr, "corvane-sim: serial number %s is given twice\n",
                             device.serial.c_str());
                return false;
            }
        }
        fleet.push_back(std::move(device));
    }
    options_.devices.clear();
    std::map<std::uint32_t, const Device*> addresses;
    std::map<HardwareAddress, const Device*> hardware;
    for (const Device& device : fleet) {
        for (const std::uint32_t address : {device.address, device.pendingAddress}) {
            if (address == 0) continue;
            const auto [it, fresh] = addresses.emplace(address, &device);
            if (!fresh && it->second != &device) {
                std::fprintf(stderr, "corvane-sim: devices %s and %s both use address %s\n",
                             it->second->serial.c_str(), device.serial.c_str(),
                             FormatIpv4(address).c_str());
                return false;
            }
        }
        const auto [it, fresh] = hardware.emplace(HardwareAddressOf(device.serial), &device);
        if (!fresh) {
            std::fprintf(stderr,
                         "corvane-sim: devices %s and %s have the same hardware address %s\n",
                         it->second->serial.c_str(), device.serial.c_str(),
                         FormatHardwareAddress(it->first).c_str());
            return false;
        }
    }
    devices_ = std::move(fleet);
    runtime_.resize(devices_.size());
    return true;
}

bool Simulator::Start() {
    if (!loop_.Valid()) {
        std::fprintf(stderr, "corvane-sim: cannot make the event loop: %s\n", std::strerror(errno));
        return false;
    }
    if (!BuildFleet()) return false;
    if (devices_.empty()) {
        std::fprintf(stderr, "corvane-sim: no devices\n");
        return false;
    }
    // Two listeners a device, the connections, and a margin for the rest.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t needed = 2 * devices_.size() + 64;
    if (limit.rlim_cur < needed + 64) {
        std::fprintf(stderr,
                     "corvane-sim: %zu devices need more than %llu open files (ulimit -n)\n",
                     devices_.size(), static_cast<unsigned long long>(limit.rlim_cur));
        return false;
    }
    maxConnections_ = static_cast<std::size_t>(limit.rlim_cur) - needed;

    std::string error;
    if (!Save(&error)) {
        std::fprintf(stderr, "corvane-sim: state file: %s\n", error.c_str());
        return false;
    }
    bool unaddressed = false;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const Device& d = devices_[i];
        unaddressed = unaddressed || d.address == 0;
        if (!OpenDevice(i, &error)) {
            std::fprintf(stderr, "corvane-sim: device %s: %s\n", d.serial.c_str(), error.c_str());
            return false;
        }
        if (devices_.size() <= 32) {
            const std::string where = d.stopped        ? "stopped"
                                      : d.address == 0 ? "waiting for its RARP reply"
                                                       : "serving at " + FormatIpv4(d.address);
            Log("device " + d.serial + " " + where + ", hardware address " +
                FormatHardwareAddress(HardwareAddressOf(d.serial)));
        }
    }
    if (unaddressed && !OpenRarp(&error)) {
        std::fprintf(stderr, "corvane-sim: RARP: %s\n", error.c_str());
        return false;
    }
    if (!options_.adminSocket.empty() && !OpenAdmin(&error)) {
        std::fprintf(stderr, "corvane-sim: admin socket: %s\n", error.c_str());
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

bool Simulator::OpenDevice(std::size_t index, std::string* error) {
    const Device& d = devices_[index];
    Runtime& r = runtime_[index];
    if (d.stopped || r.restarting || d.address == 0 || r.control.fd >= 0) return true;
    r.control.fd = OpenSocket(d.address, kControlPort, SOCK_STREAM, error);
    if (r.control.fd < 0) return false;
    r.lpd.fd = OpenSocket(d.address, kLpdPort, SOCK_STREAM, error);
    if (r.lpd.fd < 0) {
        CloseListener(loop_, r.control.fd, r.control.watch);
        return false;
    }
    r.control.watch = loop_.Watch(r.control.fd, EPOLLIN, [this, index](std::uint32_t) {
        OnAccept(ListenerKind::kControl, index, runtime_[index].control.fd);
    });
    r.lpd.watch = loop_.Watch(r.lpd.fd, EPOLLIN, [this, index](std::uint32_t) {
        OnAccept(ListenerKind::kLpd, index, runtime_[index].lpd.fd);
    });
    return true;
}

void Simulator::CloseDevice(std::size_t index) {
    Runtime& r = runtime_[index];
    CloseListener(loop_, r.control.fd, r.control.watch);
    CloseListener(loop_, r.lpd.fd, r.lpd.watch);
    const std::vector<std::uint64_t> open(r.connections.begin(), r.connections.end());
    for (const std::uint64_t id : open) CloseConnection(id);
}

void Simulator::RequestRestart(std::size_t index) {
    // After the current event: the reply of the restart command goes out first.
    loop_.After(std::chrono::milliseconds(0), [this, index] { BeginRestart(index); });
}

void Simulator::BeginRestart(std::size_t index) {
    Runtime& r = runtime_[index];
    if (r.restarting || devices_[index].stopped) return;
    CloseDevice(index);
    const Device& d = devices_[index];
    r.restarting = true;
    Log("device " + d.serial + " restarting, back in " +
        std::to_string(options_.restartTime.count()) + " s at " + FormatIpv4(d.address));
    r.restartTimer = loop_.After(options_.restartTime, [this, index] { EndRestart(index); });
}

void Simulator::EndRestart(std::size_t index) {
    Runtime& r = runtime_[index];
    r.restartTimer = 0;
    r.restarting = false;
    std::string error;
    if (!OpenDevice(index, &error)) {
        std::fprintf(stderr, "corvane-sim: device %s: %s; trying again\n",
                     devices_[index].serial.c_str(), error.c_str());
        r.restarting = true;
        r.restartTimer = loop_.After(options_.restartTime, [this, index] { EndRestart(index); });
        return;
    }
    Log("device " + devices_[index].serial + " " + StateName(index) + " at " +
        FormatIpv4(devices_[index].address));
}

bool Simulator::OpenRarp(std::string* error) {
    if (rarp_.fd >= 0) return true;
    rarp_.fd = OpenSocket(INADDR_ANY, kControlPort, SOCK_DGRAM, error);
    if (rarp_.fd < 0) return false;
    rarp_.watch = loop_.Watch(rarp_.fd, EPOLLIN, [this](std::uint32_t) { OnRarp(); });
    return true;
}

void Simulator::OnRarp() {
    for (int i = 0; i < 64; ++i) {
        std::uint8_t datagram[512];
        const ssize_t n = ::recv(rarp_.fd, datagram, sizeof datagram, 0);
        if (n < 0) return;
        const auto reply = ParseRarpReply(std::span(datagram, static_cast<std::size_t>(n)));
        if (!reply) continue;
        for (std::size_t k = 0; k < devices_.size(); ++k) {
            Device& d = devices_[k];
            if (HardwareAddressOf(d.serial) != reply->target) continue;
            // Only a device still without an address asks for one, and takes it.
            if (d.address != 0 || d.stopped || reply->hardwareType != HardwareTypeOf(d.serial) ||
                !IsUsableDeviceAddress(reply->address) || AddressTaken(reply->address, k)) {
                break;
            }
            const Device before = d;
            d.address = reply->address;
            if (d.subnetMask == 0) d.subnetMask = *ParseIpv4("255.255.255.0");
            if (!Commit(k, before)) break;
            std::string error;
            if (!OpenDevice(k, &error)) {
                std::fprintf(stderr, "corvane-sim: device %s: %s\n", d.serial.c_str(),
                             error.c_str());
                devices_[k] = before;
                Save(&error);
                break;
            }
            Log("device " + d.serial + " took address " + FormatIpv4(d.address) +
                " from a RARP reply");
            break;
        }
    }
}

bool Simulator::OpenAdmin(std::string* error) {
    const std::string& path = options_.adminSocket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    admin_.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (admin_.fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // A socket file left by a simulator that died is replaced; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (live) {
        *error = path + " is in use by a running simulator";
        ::close(admin_.fd);
        admin_.fd = -1;
        return false;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
    const mode_t old = ::umask(077);  // only the owner may command the simulator
    const bool bound =
        ::bind(admin_.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(admin_.fd, 16) == 0;
    ::umask(old);
    if (!bound) {
        *error = path + ": " + std::strerror(errno);
        ::close(admin_.fd);
        admin_.fd = -1;
        return false;
    }
    admin_.watch = loop_.Watch(admin_.fd, EPOLLIN, [this](std::uint32_t) {
        OnAccept(ListenerKind::kAdmin, kNoDevice, admin_.fd);
    });
    return true;
}

void Simulator::OnAccept(ListenerKind kind, std::size_t device, int listener) {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const bool full = connections_.size() >= maxConnections_ ||
                          (device != kNoDevice &&
                           runtime_[device].connections.size() >= options_.maxConnectionsPerDevice);
        if (full) {
            ::close(fd);
            continue;
        }
        const std::uint64_t id = nextConnection_++;
        Connection c;
        c.fd = fd;
        c.device = device;
        switch (kind) {
            case ListenerKind::kControl:
                c.session = std::make_unique<ControlSession>(*this, device, options_.recordTimeout,
                                                             options_.idleTimeout);
                break;
            case ListenerKind::kLpd:
                c.session = std::make_unique<LpdSession>(*this, device, options_.idleTimeout);
                break;
            case ListenerKind::kAdmin:
                c.session = std::make_unique<AdminSession>(
                    [this](const std::vector<std::string>& words) { return AdminCommand(words); });
                break;
        }
        c.watch = loop_.Watch(fd, EPOLLIN | EPOLLRDHUP,
                              [this, id](std::uint32_t events) { OnConnection(id, events); });
        if (c.watch == 0) {
            ::close(fd);
            continue;
        }
        connections_.emplace(id, std::move(c));
        if (device != kNoDevice) runtime_[device].connections.insert(id);
        ArmTimer(id);
        if (kind != ListenerKind::kAdmin) OnConnection(id, EPOLLIN);  // its bytes are in
    }
}

void Simulator::ArmTimer(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.Cancel(it->second.timer);
    it->second.timer = loop_.After(it->second.session->Timeout(), [this, id] {
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        found->second.timer = 0;
        Connection& c = found->second;
        if (c.closing) {
            CloseConnection(id);  // the peer does not take what is left to send
            return;
        }
        Step(id, c.session->Expired(c.out));
    });
}

void Simulator::OnConnection(std::uint64_t id, std::uint32_t events) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if ((events & EPOLLOUT) != 0) {
        Flush(id);
        it = connections_.find(id);
        if (it == connections_.end()) return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0 || it->second.closing) {
        if ((events & (EPOLLHUP | EPOLLERR)) != 0) CloseConnection(id);
        return;
    }
    char buffer[16384];
    for (int round = 0; round < 4; ++round) {
        Connection& c = connections_.find(id)->second;
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            Step(id, c.session->Feed(std::string_view(buffer, static_cast<std::size_t>(n)), c.out));
            const auto again = connections_.find(id);
            if (again == connections_.end() || again->second.closing) return;
            ArmTimer(id);
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
            continue;
        }
        if (n == 0) {
            Step(id, c.session->EndOfInput(c.out));
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        CloseConnection(id);
        return;
    }
}

void Simulator::Step(std::uint64_t id, SessionStep step) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    switch (step) {
        case SessionStep::kContinue:
            Flush(id);
            return;
        case SessionStep::kCloseNow:
            CloseConnection(id);
            return;
        case SessionStep::kCloseAfterFlush:
            it->second.closing = true;
            Flush(id);
            return;
    }
}

void Simulator::Flush(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (c.out.size() - c.sent > kMaxQueuedOutput) {
                CloseConnection(id);  // a peer that sends but never reads
                return;
            }
            if (!c.writing) {
                c.writing = true;
                loop_.Change(c.watch, (c.closing ? 0U : EPOLLIN | EPOLLRDHUP) | EPOLLOUT);
            }
            if (c.closing) ArmTimer(id);
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        CloseConnection(id);
        return;
    }
    c.out.clear();
    c.sent = 0;
    if (c.closing) {
        CloseConnection(id);
        return;
    }
    if (c.writing) {
        c.writing = false;
        loop_.Change(c.watch, EPOLLIN | EPOLLRDHUP);
    }
}

void Simulator::CloseConnection(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    loop_.Unwatch(c.watch);
    loop_.Cancel(c.timer);
    ::close(c.fd);
    if (c.device != kNoDevice) runtime_[c.device].connections.erase(id);
    connections_.erase(it);
}

void Simulator::PrintTick() {
    const auto now = EventLoop::Clock::now();
    const double elapsed = std::chrono::duration<double>(now - lastTick_).count();
    lastTick_ = now;
    const double minimum = static_cast<double>(options_.minimumPrintTime.count());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Device& d = devices_[i];
        if (d.stopped || runtime_[i].restarting || d.address == 0) continue;
        for (Port& port : d.ports) {
            if (port.queue.empty() || port.offline || port.paperOut) continue;
            Job& job = port.queue.front();
            job.heldSeconds += elapsed;
            if (options_.printRate == 0) continue;
            const auto step = static_cast<std::uint64_t>(elapsed * options_.printRate);
            job.printed = std::min(job.size, job.printed + std::max<std::uint64_t>(step, 1));
            if (job.printed >= job.size && job.heldSeconds >= minimum) {
                const Device before = d;
                port.queue.pop_front();
                Commit(i, before);
            }
        }
    }
    loop_.After(kPrintTick, [this] { PrintTick(); });
}

}  // namespace sim
