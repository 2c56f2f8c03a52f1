// What one completed poll of the fleet shows, made once and then never changed, so that
// every request reads it without a lock: the answers, the /metrics text and the
// /api/fleet document, ready to send.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/fleet_hosts.h"
#include "kitewatch/poll_facts.h"

namespace kitewatch {

struct PortWatch {
    double stateSince = 0;
    double jobSince = 0; /* Unix s; 0: none */
};
struct ServerWatch {
    double answeredSince = 0;
    std::array<PortWatch, 4> ports{};
};

struct Snapshot {
    PollFacts poll;
    device::PolledHosts polled;

    /// A host's place: its index in polled.hosts and in polled.answers (none when it
    /// could not be asked). A repeated name is found at its first place.
    struct Place {
        std::size_t host = 0;
        std::size_t answer = kNoAnswer;
    };
    static constexpr std::size_t kNoAnswer = std::numeric_limits<std::size_t>::max();
    std::unordered_map<std::string_view, Place> places;  ///< views into polled.hosts

    std::shared_ptr<const std::string> metrics;    ///< text/plain; version=0.0.4
    std::shared_ptr<const std::string> fleetJson;  ///< application/json
    std::vector<ServerWatch> watch;

    /// The host named `name` and its answer; nothing when the fleet has no such name.
    [[nodiscard]] std::optional<device::HostAnswer> Find(std::string_view name) const;
};

class FleetExposition;

/// A snapshot of a poll: its index, its metrics text (through `exposition`, which keeps
/// what it can from poll to poll) and its document made.
std::shared_ptr<const Snapshot> MakeSnapshot(device::PolledHosts polled, PollFacts facts,
                                             FleetExposition& exposition);

}  // namespace kitewatch
