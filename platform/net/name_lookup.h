// Host names looked up together and bounded in time, through c-ares: the hosts file and
// the name servers as the system's resolver configuration names them (/etc/hosts,
// /etc/resolv.conf, the order of /etc/nsswitch.conf), as getaddrinfo looks a name up,
// but every name at once on one event loop and never longer than the time given. A name
// whose lookup is not done by then is taken as not found; a name given more than once is
// looked up once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

/// The first IPv4 address (network byte order) of each of `names`, in their order;
/// nothing for a name not found, or not found within `limit` of the call. A limit of 0
/// waits as long as the resolver's own tries and time-outs take.
std::vector<std::optional<std::uint32_t>> LookUpHostsV4(const std::vector<std::string>& names,
                                                        std::chrono::milliseconds limit);

}  // namespace platform::net
