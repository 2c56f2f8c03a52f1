#include "kitewatch/snapshot.h"

#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "kitewatch/metrics.h"

namespace kitewatch {
namespace {

// The document of `kitectl fleet --json` for the same host file, and "hosts_file_ok" and
// "poll": {"number", "time", "seconds"}.
std::string FleetDocument(const Snapshot& snapshot) {
    const PollFacts& poll = snapshot.poll;
    const device::FleetReport report{poll.hostsFile, device::CountFleet(snapshot.polled),
                                     poll.seconds};
    const nlohmann::json more = {
        {"hosts_file_ok", poll.hostsFileOk},
        {"poll", {{"number", poll.number}, {"time", poll.endTime}, {"seconds", poll.seconds}}}};
    std::string document;
    device::JsonStream stream(&document, -1);
    device::WriteFleetDocument(
        stream, report,
        [&snapshot](device::JsonStream& servers) {
            device::WriteFleetServers(servers, snapshot.polled);
        },
        more);
    stream.End();
    return document;
}

}  // namespace

std::optional<device::HostAnswer> Snapshot::Find(std::string_view name) const {
    const auto found = places.find(name);
    if (found == places.end()) return std::nullopt;
    const Place& place = found->second;
    const device::FleetHost& host = polled.hosts[place.host];
    if (place.answer == kNoAnswer) return device::HostAnswer{host};
    return device::HostAnswer{host, &polled.answers[place.answer],
                              polled.addresses[place.answer].sin_addr.s_addr};
}

std::shared_ptr<const Snapshot> MakeSnapshot(device::PolledHosts polled, PollFacts facts,
                                             FleetExposition& exposition) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->poll = std::move(facts);
    snapshot->polled = std::move(polled);
    const device::PolledHosts& held = snapshot->polled;
    snapshot->places.reserve(held.hosts.size());
    std::size_t answer = 0;
    for (std::size_t i = 0; i < held.hosts.size(); ++i) {
        Snapshot::Place place{i, held.hosts[i].usable ? answer++ : Snapshot::kNoAnswer};
        snapshot->places.emplace(held.hosts[i].name, place);
    }
    snapshot->metrics = exposition.Text(held, snapshot->poll);
    snapshot->fleetJson = std::make_shared<const std::string>(FleetDocument(*snapshot));
    return snapshot;
}

}  // namespace kitewatch
