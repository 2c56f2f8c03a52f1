// The Prometheus exposition of a fleet (GET /metrics) and of one server probed
// (GET /probe), written by prometheus-cpp's text serializer (names, label escaping,
// number format). The series are those kitewatch(1) documents: a server's (corvane_*:
// its target valid, up, info, response time, and each port's up, state set, jobs and job
// in hand), with the label `server` (the name as the host file writes it) in /metrics
// and without it in /probe, where Prometheus's `instance` names the target; then
// kitewatch's own figures of the poll (kitewatch_*) in /metrics, or
// corvane_probe_duration_seconds in /probe. Every family is named once, in one table
// (metrics.cpp) that gives the serializer its name, type and HELP text.
#pragma once

#include <memory>
#include <string>

#include "device/fleet_hosts.h"
#include "device/queue_reply.h"
#include "kitewatch/poll_facts.h"

namespace kitewatch {

/// /metrics: every host of the fleet (a name the file repeats counted once, at its first
/// place), then the service's figures of the poll (its number, time and length, the
/// host file read, kitewatch's version).
std::string FleetMetricsText(const device::PolledHosts& polled, const PollFacts& poll);

/// The same text poll after poll: what the serializer wrote for a server is taken from
/// the last poll's text while its answer stays the same (but for its response time,
/// written every time), so that a steady fleet costs little to write again and nothing
/// is held twice.
class FleetExposition {
  public:
    FleetExposition();
    ~FleetExposition();
    FleetExposition(const FleetExposition&) = delete;
    FleetExposition& operator=(const FleetExposition&) = delete;

    std::shared_ptr<const std::string> Text(const device::PolledHosts& polled,
                                            const PollFacts& poll);

  private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

/// /probe: one host asked (its answer null when it could not be asked), without the
/// server label, and how long the probe took.
std::string ProbeMetricsText(const device::HostAnswer& server, double probeSeconds);

/// The word of a queue state in corvane_port_state: "ready", "printing", "offline",
/// "paper_out" or "other".
const char* StateLabel(device::QueueCondition condition);

}  // namespace kitewatch
