#include "device/fleet_hosts.h"

#include <utility>

#include "device/server_target.h"
#include "platform/net/inet_address.h"

namespace device {

PolledHosts PollHosts(std::vector<std::string> names, const FleetOptions& options) {
    PolledHosts polled;
    polled.hosts.reserve(names.size());
    polled.addresses.reserve(names.size());
    // Every name looked up at once before any server is asked, within the time limit.
    const std::vector<FoundAddress> found = LookUpNames(names, options.limit);
    ServerTarget target;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FleetHost host;
        host.usable = MakeServerTarget(names[i], found[i], &target, &host.why);
        host.name = std::move(names[i]);
        if (host.usable) {
            host.address = std::move(target.address);
            polled.addresses.push_back(target.socketAddress);
        }
        polled.hosts.push_back(std::move(host));
    }
    polled.answers = PollServers(polled.addresses, options);
    return polled;
}

FleetCounts PollHosts(std::vector<std::string> names, const FleetOptions& options,
                      const TakeHost& take) {
    FleetCounts counts;
    counts.servers = names.size();
    // Only what the hand-over needs is kept: the names, which of them are asked (at
    // which address), and why the others cannot be.
    std::vector<bool> usable(names.size());
    std::vector<sockaddr_in> addresses;
    addresses.reserve(names.size());
    std::vector<std::string> reasons;  // of the hosts not asked, in file order
    // Every name looked up at once before any server is asked, within the time limit.
    const std::vector<FoundAddress> found = LookUpNames(names, options.limit);
    ServerTarget target;
    std::string why;
    for (std::size_t i = 0; i < names.size(); ++i) {
        usable[i] = MakeServerTarget(names[i], found[i], &target, &why);
        if (usable[i]) {
            addresses.push_back(target.socketAddress);
        } else {
            reasons.push_back(std::move(why));
        }
    }

    FleetHost host;
    std::size_t next = 0;        // the next host to hand over
    std::size_t nextReason = 0;  // the reason of the next host not asked
    const auto takeUnasked = [&] {
        for (; next < names.size() && !usable[next]; ++next) {
            host.name = std::move(names[next]);
            host.usable = false;
            host.address.clear();
            host.why = std::move(reasons[nextReason++]);
            take(HostAnswer{host});
        }
    };
    PollServers(addresses, options, [&](std::size_t index, ServerAnswer& answer) {
        takeUnasked();
        const std::uint32_t at = addresses[index].sin_addr.s_addr;
        host.name = std::move(names[next++]);
        host.usable = true;
        host.address = platform::net::InetNtoa(at).c_str();
        host.why.clear();
        counts.answering += AnsweredFully(answer) ? 1 : 0;
        take(HostAnswer{host, &answer, at});
    });
    takeUnasked();
    return counts;
}

bool Identified(const ServerAnswer& answer) {
    return answer.outcome == ReadOutcome::kRead || answer.outcome == ReadOutcome::kNoSettings;
}

bool AnsweredFully(const ServerAnswer& answer) {
    if (answer.outcome != ReadOutcome::kRead) return false;
    for (const PortAnswer& port : answer.ports) {
        if (port.asked && port.error != 0) return false;
    }
    return true;
}

FleetCounts CountFleet(const PolledHosts& polled) {
    FleetCounts counts;
    counts.servers = polled.hosts.size();
    for (const ServerAnswer& answer : polled.answers) {
        counts.answering += AnsweredFully(answer) ? 1 : 0;
    }
    return counts;
}

}  // namespace device
