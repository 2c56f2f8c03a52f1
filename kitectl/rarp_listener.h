// Listening for the RARP requests of unaddressed print servers, on one interface or on
// every interface, for discover and provision: a link-layer socket for frames of type
// 0x8035 (it needs CAP_NET_RAW), read as they come. Requests sent from this host (a
// simulator on one of its interfaces) count as well as those that arrive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "device/rarp/rarp_request.h"
#include "kitectl/event_time.h"

namespace platform::net {
class PacketSocket;
}

namespace kitectl {

/// One request as it was heard.
struct HeardRequest {
    EventClock::time_point time;
    int interfaceIndex = 0;
    std::string interfaceName;
    device::rarp::RarpRequest request;
};

class RarpListener {
  public:
    RarpListener();
    ~RarpListener();
    RarpListener(const RarpListener&) = delete;
    RarpListener& operator=(const RarpListener&) = delete;

    /// Listens on the interface named, or on every interface. False, with the exit
    /// status and the message, when it cannot: no such interface (usage), or no socket
    /// (a system error; without CAP_NET_RAW the message says that it is needed).
    bool Open(const std::optional<std::string>& interfaceName, int* exitCode, std::string* message);
    /// Readable when frames wait.
    [[nodiscard]] int Fd() const;
    /// Reads the frames that wait (a bounded number, so that a flood cannot hold the
    /// caller) and hands each RARP request to `heard`; other frames are dropped. True when
    /// frames may still wait.
    bool ReadWaiting(const std::function<void(const HeardRequest&)>& heard);

  private:
    /// The interface's name, looked up once.
    const std::string& InterfaceName(int index);

    std::unique_ptr<platform::net::PacketSocket> socket_;
    std::unordered_map<int, std::string> names_;
};

/// The message for a link-layer socket that could not be made, `what` saying what it
/// was for ("listen for RARP requests").
std::string NoLinkSocketText(int error, const std::string& what);

}  // namespace kitectl
