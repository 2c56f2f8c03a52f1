#include "kitewatch/snapshot.h"

#include <cstdio>
#include <cstdlib>

#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "kitewatch/metrics.h"

namespace kitewatch {

std::optional<device::HostAnswer> Snapshot::Find(std::string_view name) const {
    const auto found = places.find(name);
    if (found == places.end()) return std::nullopt;
    const Place& place = found->second;
    const device::FleetHost& host = polled.hosts[place.host];
    if (place.answer == kNoAnswer) return device::HostAnswer{host};
    return device::HostAnswer{host, &polled.answers[place.answer],
                              polled.addresses[place.answer].sin_addr.s_addr};
}

std::string FleetDocument(const Snapshot& snapshot) {
    // The document is streamed as kitectl streams it (the servers written as they are
    // made), here into memory.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    if (memory == nullptr) return "{}";
    {
        const device::FleetCounts counts = device::CountFleet(snapshot.polled);
        const std::size_t silent = counts.servers - counts.answering;
        device::JsonStream stream(memory, -1);
        // The keys sorted, as in kitectl's documents.
        stream.BeginObject();
        stream.Key("command");
        stream.String("fleet");
        if (silent != 0) {
            stream.Key("error");
            stream.Value(
                {{"kind", "no-answer"},
                 {"message", std::to_string(silent) + " of " + std::to_string(counts.servers) +
                                 " servers did not answer fully"}});
        }
        stream.Key("exit_code");
        stream.Value(silent == 0 ? 0 : 3);
        stream.Key("hosts_file");
        stream.String(snapshot.hostsFile);
        stream.Key("hosts_file_ok");
        stream.Bool(snapshot.hostsFileOk);
        stream.Key("ok");
        stream.Bool(silent == 0);
        stream.Key("poll");
        stream.Value({{"number", snapshot.number},
                      {"time", snapshot.endTime},
                      {"seconds", snapshot.seconds}});
        stream.Key("servers");
        device::WriteFleetServers(stream, snapshot.polled);
        stream.Key("summary");
        stream.Value(device::FleetSummary(counts, snapshot.seconds));
        stream.EndObject();
        stream.End();
    }
    std::fclose(memory);
    std::string document(data, size);
    std::free(data);
    return document;
}

std::shared_ptr<const Snapshot> MakeSnapshot(device::PolledHosts polled, const PollFacts& facts,
                                             FleetExposition& exposition) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->number = facts.number;
    snapshot->endTime = facts.endTime;
    snapshot->seconds = facts.seconds;
    snapshot->hostsFile = facts.hostsFile;
    snapshot->hostsFileOk = facts.hostsFileOk;
    snapshot->polled = std::move(polled);
    const device::PolledHosts& held = snapshot->polled;
    snapshot->places.reserve(held.hosts.size());
    std::size_t answer = 0;
    for (std::size_t i = 0; i < held.hosts.size(); ++i) {
        Snapshot::Place place{i, held.hosts[i].usable ? answer++ : Snapshot::kNoAnswer};
        snapshot->places.emplace(held.hosts[i].name, place);
    }
    ServiceFigures figures;
    figures.pollSeconds = facts.seconds;
    figures.lastPollTime = facts.endTime;
    figures.polls = facts.number;
    figures.hostsFileOk = facts.hostsFileOk;
    figures.version = facts.version;
    snapshot->metrics = exposition.Text(held, figures);
    snapshot->fleetJson = std::make_shared<const std::string>(FleetDocument(*snapshot));
    return snapshot;
}

}  // namespace kitewatch
