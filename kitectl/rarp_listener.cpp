#include "kitectl/rarp_listener.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "device/printable.h"
#include "kitectl/exit_codes.h"
#include "platform/net/packet_socket.h"

namespace kitectl {
namespace {

// Frames read in one call: a burst of a thousand requests is read in a few calls, and
// the caller's other descriptors are looked at in between.
constexpr int kFramesPerCall = 256;
// Longer than any RARP payload; longer frames are cut and then not a request.
constexpr std::size_t kFrameBytes = 256;
// Room for the requests of some thousands of servers that ask at once (a small frame
// costs the buffer about a kilobyte).
constexpr int kReceiveBuffer = 4 << 20;

}  // namespace

RarpListener::RarpListener() = default;
RarpListener::~RarpListener() = default;

std::string NoLinkSocketText(int error, const std::string& what) {
    if (error == EPERM || error == EACCES) {
        return "needs CAP_NET_RAW to " + what + " (run it as root or give it the capability)";
    }
    return "cannot " + what + ": " + std::strerror(error);
}

bool RarpListener::Open(const std::optional<std::string>& interfaceName, int* exitCode,
                        std::string* message) {
    int index = 0;
    if (interfaceName) {
        index = platform::net::InterfaceIndex(*interfaceName);
        if (index == 0) {
            *exitCode = kUsage;
            *message = "no network interface '" + device::Printable(*interfaceName) + "'";
            return false;
        }
    }
    auto socket = std::make_unique<platform::net::PacketSocket>(
        platform::net::PacketSocket::Framing::kPayloads, platform::net::kEtherTypeRarp, index);
    if (!socket->Valid()) {
        *exitCode = kSystemError;
        *message = NoLinkSocketText(socket->Error(), "listen for RARP requests");
        return false;
    }
    socket->GrowReceiveBuffer(kReceiveBuffer);
    socket_ = std::move(socket);
    return true;
}

int RarpListener::Fd() const {
    return socket_->Fd();
}

const std::string& RarpListener::InterfaceName(int index) {
    auto it = names_.find(index);
    if (it == names_.end() || it->second.empty()) {
        it = names_.insert_or_assign(index, platform::net::InterfaceName(index)).first;
    }
    return it->second;
}

bool RarpListener::ReadWaiting(const std::function<void(const HeardRequest&)>& heard) {
    for (int i = 0; i < kFramesPerCall; ++i) {
        std::uint8_t frame[kFrameBytes];
        platform::net::FrameOrigin origin;
        const ssize_t n = socket_->Receive(frame, origin);
        if (n < 0) return false;
        const auto request =
            device::rarp::ReadRarpRequest(std::span(frame, static_cast<std::size_t>(n)));
        if (!request) continue;
        HeardRequest seen;
        seen.time = EventClock::now();
        seen.interfaceIndex = origin.interfaceIndex;
        seen.interfaceName = InterfaceName(origin.interfaceIndex);
        seen.request = *request;
        heard(seen);
    }
    return true;
}

}  // namespace kitectl
