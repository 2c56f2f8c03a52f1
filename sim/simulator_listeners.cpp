// Listening sockets: a device's control and daemon listeners, the RARP socket, the
// admin socket, and accepting connections on them.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/admin_handler.h"
#include "sim/admin_socket.h"
#include "sim/control_handler.h"
#include "sim/lpd_handler.h"
#include "sim/simulator.h"

namespace sim {
namespace {

namespace net = platform::net;
using platform::io::UniqueFd;

// Connections taken from one listener in one wake-up, so that a flood on one device
// cannot keep the loop from the others; the rest wait in the backlog.
constexpr int kAcceptsPerWakeup = 64;
// Admin clients waiting to be accepted; corvane-simctl opens one at a time.
constexpr int kAdminBacklog = 16;
// With --rarp-interface, the RARP socket's receive buffer: replies to some thousands of
// devices that asked at once (a small datagram costs the buffer about a kilobyte).
constexpr int kRarpReceiveBuffer = 4 << 20;

}  // namespace

bool Simulator::OpenDevice(std::size_t index, std::string* error) {
    const Device& d = devices_[index];
    Runtime& r = runtime_[index];
    if (d.stopped || r.restarting || d.address == 0 || r.open) return true;
    if (shared_) {
        servedBy_[d.address] = index;
    } else {
        r.control.fd.Reset(OpenSocket(d.address, kControlPort, SOCK_STREAM, error));
        if (r.control.fd.Get() < 0) return false;
        r.lpd.fd.Reset(OpenSocket(d.address, kLpdPort, SOCK_STREAM, error));
        if (r.lpd.fd.Get() < 0) {
            CloseListener(loop_, r.control);
            return false;
        }
        r.control.watch =
            loop_.Watch(r.control.fd.Get(), net::kReadable, [this, index](std::uint32_t) {
                OnAccept(ListenerKind::kControl, index, runtime_[index].control.fd.Get());
            });
        r.lpd.watch = loop_.Watch(r.lpd.fd.Get(), net::kReadable, [this, index](std::uint32_t) {
            OnAccept(ListenerKind::kLpd, index, runtime_[index].lpd.fd.Get());
        });
    }
    r.open = true;
    r.servedAddress = d.address;
    return true;
}

void Simulator::CloseDevice(std::size_t index) {
    Runtime& r = runtime_[index];
    CloseListener(loop_, r.control);
    CloseListener(loop_, r.lpd);
    if (r.open && shared_) {
        const auto it = servedBy_.find(r.servedAddress);
        if (it != servedBy_.end() && it->second == index) servedBy_.erase(it);
    }
    r.open = false;
    const std::vector<std::uint64_t> open(r.connections.begin(), r.connections.end());
    for (const std::uint64_t id : open) CloseConnection(id);
}

bool Simulator::OpenSharedListeners(std::string* error) {
    sharedControl_.fd.Reset(OpenSocket(INADDR_ANY, kControlPort, SOCK_STREAM, error));
    if (sharedControl_.fd.Get() < 0) return false;
    sharedLpd_.fd.Reset(OpenSocket(INADDR_ANY, kLpdPort, SOCK_STREAM, error));
    if (sharedLpd_.fd.Get() < 0) {
        CloseListener(loop_, sharedControl_);
        return false;
    }
    sharedControl_.watch =
        loop_.Watch(sharedControl_.fd.Get(), net::kReadable, [this](std::uint32_t) {
            OnAccept(ListenerKind::kControl, kNoDevice, sharedControl_.fd.Get());
        });
    sharedLpd_.watch = loop_.Watch(sharedLpd_.fd.Get(), net::kReadable, [this](std::uint32_t) {
        OnAccept(ListenerKind::kLpd, kNoDevice, sharedLpd_.fd.Get());
    });
    return true;
}

std::size_t Simulator::DeviceAtLocalAddress(int fd) const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
        return kNoDevice;
    }
    const auto it = servedBy_.find(local.sin_addr.s_addr);
    return it == servedBy_.end() ? kNoDevice : it->second;
}

bool Simulator::OpenRarp(std::string* error) {
    if (rarp_.fd.Get() >= 0) return true;
    rarp_.fd.Reset(OpenSocket(INADDR_ANY, kControlPort, SOCK_DGRAM, error));
    if (rarp_.fd.Get() < 0) return false;
    if (rarpInterface_.IsOpen()) {
        // A fleet that asks at once is answered at once: room for a reply each.
        const int bytes = kRarpReceiveBuffer;
        if (::setsockopt(rarp_.fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
            ::setsockopt(rarp_.fd.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
    }
    rarp_.watch = loop_.Watch(rarp_.fd.Get(), net::kReadable, [this](std::uint32_t) { OnRarp(); });
    return true;
}

bool Simulator::OpenAdmin(const std::string& path, std::string* error, bool* inUse) {
    *inUse = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // A socket file left by a simulator of this user that died is replaced; anything
    // else at the path (a live socket, another user's file) is left as it is.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        const std::string occupant = DescribeOccupant(path);
        if (S_ISSOCK(info.st_mode) && occupant.ends_with(" that answers") &&
            IsTrustedUser(info.st_uid)) {
            *inUse = true;
            *error = path + " is in use by a running simulator";
            return false;
        }
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
            *error = path + " is taken by something else: " + occupant + "; it is left as it is";
            return false;
        }
        ::unlink(path.c_str());
    }
    admin_.fd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (admin_.fd.Get() < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const mode_t old = ::umask(077);  // only the owner may command the simulator
    const bool bound =
        ::bind(admin_.fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(admin_.fd.Get(), kAdminBacklog) == 0;
    ::umask(old);
    if (!bound) {
        *error = path + ": " + std::strerror(errno);
        admin_.fd.Reset();
        return false;
    }
    adminPath_ = path;
    admin_.watch = loop_.Watch(admin_.fd.Get(), net::kReadable, [this](std::uint32_t) {
        OnAccept(ListenerKind::kAdmin, kNoDevice, admin_.fd.Get());
    });
    return true;
}

bool Simulator::Admit(ListenerKind kind, std::size_t device, int fd, std::uint32_t peer) const {
    if (kind == ListenerKind::kAdmin) {
        uid_t user = 0;
        return PeerUser(fd, user) && IsTrustedUser(user);
    }
    if (deviceConnections_ >= deviceConnectionRoom_) return false;
    const auto& clients = runtime_[device].clients;
    const auto it = clients.find(peer);
    return it == clients.end() || it->second < options_.maxConnectionsPerDevice;
}

bool Simulator::MakeAdminRoom(int fd) {
    if (adminConnections_ < kAdminConnections) return true;
    std::uint64_t idlest = 0;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [id, c] : connections_) {
        const bool idle = c.device == kNoDevice && !c.closing && c.sent == c.out.size() &&
                          !c.handler->MidRequest();
        if (idle && c.lastInput < since) {
            idlest = id;
            since = c.lastInput;
        }
    }
    if (idlest != 0) {
        CloseConnection(idlest);
        return true;
    }
    // A few bytes into a socket just accepted: they fit, or the client is told nothing.
    const std::string busy = std::string(kAdminBusy) + " (" + std::to_string(adminConnections_) +
                             " commands under way)\n";
    (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
}

void Simulator::RefusePending(int listener) {
    if (spare_.Get() < 0) return;
    spare_.Reset();
    UniqueFd pending(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    pending.Reset();  // refused: closed before the spare is taken again
    spare_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void Simulator::OnAccept(ListenerKind kind, std::size_t device, int listener) {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.Get() < 0) {
            if (errno == EMFILE || errno == ENFILE) RefusePending(listener);
            return;
        }
        const bool admin = kind == ListenerKind::kAdmin;
        std::size_t target = device;
        if (!admin && device == kNoDevice) {
            // A shared listener: the device is the one serving at the address the
            // client connected to. With none there (stopped, restarting, unaddressed,
            // unknown) the connection is reset, as a refused one would be.
            target = DeviceAtLocalAddress(fd.Get());
            if (target == kNoDevice) {
                const linger reset{1, 0};
                ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                continue;  // closed as it goes
            }
        }
        const std::uint32_t address = admin ? 0 : peer.sin_addr.s_addr;
        if (!Admit(kind, target, fd.Get(), address)) continue;  // closed as it goes
        if (admin && !MakeAdminRoom(fd.Get())) continue;
        const std::uint64_t id = nextConnection_++;
        Connection c;
        c.fd = std::move(fd);
        c.device = target;
        c.peer = address;
        c.lastInput = Clock::now();
        switch (kind) {
            case ListenerKind::kControl:
                c.handler = std::make_unique<ControlHandler>(*this, target, options_.recordTimeout,
                                                             options_.idleTimeout);
                break;
            case ListenerKind::kLpd:
                c.handler = std::make_unique<LpdHandler>(*this, target, options_.idleTimeout);
                break;
            case ListenerKind::kAdmin:
                c.handler = std::make_unique<AdminHandler>(*this);
                break;
        }
        if (!admin) {
            c.requestDeadline = Clock::now() + std::min<std::chrono::milliseconds>(
                                                   kRequestDeadline, options_.idleTimeout);
        }
        connections_.emplace(id, std::move(c));
        if (admin) {
            ++adminConnections_;
        } else {
            ++deviceConnections_;
            runtime_[target].connections.insert(id);
            ++runtime_[target].clients[address];
            // Its bytes are in (TCP_DEFER_ACCEPT): a query is mostly answered and the
            // connection closed right here, before it is ever watched or timed.
            OnConnection(id, net::kReadable);
        }
        WatchConnection(id);
    }
}

void Simulator::WatchConnection(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;  // done with already
    Connection& c = it->second;
    const std::uint32_t events =
        (c.closing ? 0U : net::kReadable | net::kPeerClosed) | (c.writing ? net::kWritable : 0U);
    c.watch = loop_.Watch(c.fd.Get(), events,
                          [this, id](std::uint32_t happened) { OnConnection(id, happened); });
    if (c.watch == 0) {
        CloseConnection(id);
        return;
    }
    if (c.timer == 0) ArmTimer(id);
}

}  // namespace sim
