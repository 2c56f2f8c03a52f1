// The Prometheus exposition of a fleet (GET /metrics) and of one server probed
// (GET /probe), written directly in the text format (exposition_writer.h: the bytes of
// prometheus-cpp's serializer, labels made safe). The series are those kitewatch(1)
// documents: a server's (corvane_*: its target valid, up, info, response time, and each
// port's up, state set, jobs, job in hand and how long that job has been in hand), with
// the label `server` (the name as the host file writes it) in /metrics and without it in
// /probe, where Prometheus's `instance` names the target; then kitewatch's own figures of
// the poll (kitewatch_*) and of its process (process_*) in /metrics, or
// corvane_probe_duration_seconds in /probe. Every family is named once, in one table
// (metrics.cpp) that gives its name, type and HELP text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/fleet_hosts.h"
#include "device/queue_reply.h"
#include "kitewatch/poll_facts.h"

namespace kitewatch {

struct ServerWatch;
struct ServerDesired;

/// The families of a server's series, in the order /metrics writes them.
enum class ServerFamily : std::size_t {
    kTargetValid,
    kUp,
    kInfo,
    kResponse,
    kPortUp,
    kPortState,
    kPortJobs,
    kPortJobInHand,
    kPortJobSeconds,
    kSettingsDiffer,
    kIdentityMismatch,
    kCount
};
inline constexpr std::size_t kServerFamilyCount = static_cast<std::size_t>(ServerFamily::kCount);

/// The families whose values change at every poll (a response time, how long a job has
/// been in hand) and are written anew each time; the others are kept while the answer is.
bool WrittenEveryPoll(ServerFamily family);

/// A server's series in /metrics that stay while its answer does, family after family.
struct ServerSeries {
    std::string text;
    std::array<std::uint32_t, kServerFamilyCount + 1> at{};
    [[nodiscard]] std::string_view Family(ServerFamily family) const {
        const auto f = static_cast<std::size_t>(family);
        return std::string_view(text).substr(at[f], at[f + 1] - at[f]);
    }
};
/// `desired`: the server compared with the desired settings (null: no --desired), which
/// adds its labels to corvane_info and writes corvane_settings_differ and
/// corvane_identity_mismatch for a managed server that answered.
ServerSeries MakeServerSeries(const device::HostAnswer& server,
                              const ServerDesired* desired = nullptr);

/// What corvane_port_job_seconds needs of a port: whether its queue state was read, and
/// whether it names a job in hand.
struct PortRead {
    bool read = false;
    bool jobInHand = false;
};
using PortsRead = std::array<PortRead, 4>;  ///< LPT1, LPT2, COM1, COM2

/// The series of a family written every poll, for one server of /metrics: its response
/// time; the time its ports' jobs have been in hand at `now`.
void AppendResponseSeconds(std::string& out, const device::HostAnswer& server);
void AppendJobSeconds(std::string& out, std::string_view server, const PortsRead& ports,
                      const ServerWatch& watch, double now);

/// The HELP and TYPE lines of a server's family in /metrics.
std::string_view FleetFamilyHead(ServerFamily family);

/// kitewatch's own figures of the poll, after the servers' series in /metrics
/// (kitewatch_desired_file_ok with --desired).
std::string PollFactsText(const PollFacts& poll, std::size_t servers);

/// The figures of kitewatch's own process (process_*), read from /proc/self when asked.
std::string ProcessMetricsText();

/// /metrics of a fleet, joined: every host (a name the file repeats counted once, at its
/// first place), then the poll's figures (for tests; the service sends the snapshot's).
std::string FleetMetricsText(const device::PolledHosts& polled, const PollFacts& poll);

/// /probe: one host asked (its answer null when it could not be asked), without the
/// server label, and how long the probe took.
std::string ProbeMetricsText(const device::HostAnswer& server, double probeSeconds,
                             const ServerDesired* desired = nullptr);

/// The word of a queue state in corvane_port_state: "ready", "printing", "offline",
/// "paper_out" or "other".
const char* StateLabel(device::QueueCondition condition);

}  // namespace kitewatch
