#include "fleet_hosts.h"

#include <utility>

#include "server_target.h"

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
