// Host names looked up together and bounded in time, through c-ares: the hosts file and
// the name servers as the system's resolver configuration names them (/etc/hosts,
// /etc/resolv.conf, the order of /etc/nsswitch.conf), as getaddrinfo looks a name up,
// but every name at once on one event loop and never longer than the time given. A name
// whose lookup is not done by then is taken as not found; a name given more than once is
// looked up once. A service that looks names up while it serves does it on an event loop
// of its own thread instead (HostLookup): the same lookups, and no thread waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

/// The first IPv4 address (network byte order) of each of `names`, in their order;
/// nothing for a name not found, or not found within `limit` of the call. A limit of 0
/// waits as long as the resolver's own tries and time-outs take.
std::vector<std::optional<std::uint32_t>> LookUpHostsV4(const std::vector<std::string>& names,
                                                        std::chrono::milliseconds limit);

class EventLoop;

/// LookUpHostsV4 on an event loop that the caller runs: Start returns at once, and
/// `found` is called with the address of each name (as LookUpHostsV4 returns them) on the
/// loop's thread, from a timer (never within Start). The lookup may be dropped in `found`,
/// or at any time outside its own calls: what is under way ends unheard.
class HostLookup {
  public:
    using Found = std::function<void(std::vector<std::optional<std::uint32_t>>& addresses)>;
    HostLookup(EventLoop& loop, const std::vector<std::string>& names,
               std::chrono::milliseconds limit, Found found);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    void Start();

  private:
    struct Run;
    std::unique_ptr<Run> run_;
};

}  // namespace platform::net
