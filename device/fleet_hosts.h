// The servers of a host file asked at once: each name, as the file writes it, made a
// target as a front end's HOST is (an address checked, a name looked up), and every
// usable one asked through the fleet engine (PollServers). The file itself is read by the
// program (kitebay's reader); what comes here are its names. The hosts come back all at
// once, or each handed over in file order as soon as it is done, for a fleet too large to
// hold every answer of.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/fleet_poll.h"

namespace device {

/// A name of the host file, and whether it could be asked.
struct FleetHost {
    std::string name;  ///< as the file writes it
    bool usable = false;
    std::string address;  ///< dotted decimal, when it can be asked
    std::string why;      ///< why it cannot be asked, when it cannot
};

/// A fleet asked: the answer of the i-th usable host is answers[i], its address
/// addresses[i].
struct PolledHosts {
    std::vector<FleetHost> hosts;        ///< in file order
    std::vector<sockaddr_in> addresses;  ///< of the usable hosts, in file order
    std::vector<ServerAnswer> answers;   ///< of the usable hosts, in file order
};

/// A host of the file, and what it answered (nothing when it could not be asked).
struct HostAnswer {
    const FleetHost& host;
    const ServerAnswer* answer = nullptr;
    std::uint32_t askedAt = 0;  ///< the address asked, network order
};

/// Makes each name a target and asks every usable one (see PollServers); the hosts in
/// the order of `names`.
PolledHosts PollHosts(std::vector<std::string> names, const FleetOptions& options);

/// How many of a fleet's hosts answered fully.
struct FleetCounts {
    std::size_t servers = 0;
    std::size_t answering = 0;
};

/// Takes a host and what it answered, both valid during the call.
using TakeHost = std::function<void(const HostAnswer& host)>;

/// Makes each name a target and asks every usable one as PollHosts above does, and hands
/// each host to `take` in the order of `names` as soon as it and every host before it
/// are done (a host that cannot be asked, as soon as its turn comes); nothing of a host
/// is kept once handed over. Returns how many answered fully.
FleetCounts PollHosts(std::vector<std::string> names, const FleetOptions& options,
                      const TakeHost& take);

/// Calls visit(const HostAnswer&) for every host, in file order.
template <typename Visit>
void ForEachHost(const PolledHosts& polled, Visit&& visit) {
    std::size_t next = 0;
    for (const FleetHost& host : polled.hosts) {
        if (!host.usable) {
            visit(HostAnswer{host});
            continue;
        }
        visit(HostAnswer{host, &polled.answers[next], polled.addresses[next].sin_addr.s_addr});
        ++next;
    }
}

/// The server gave its identity (whether or not its settings followed).
bool Identified(const ServerAnswer& answer);
/// The server answered fully: identity, settings and every queue state asked.
bool AnsweredFully(const ServerAnswer& answer);

FleetCounts CountFleet(const PolledHosts& polled);

}  // namespace device
