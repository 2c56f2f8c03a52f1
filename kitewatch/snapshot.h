// What one completed poll of the fleet shows, made once and then never changed, so that
// every request reads it without a lock: the answers, how long each state has lasted,
// the /metrics text (plain and compressed) and the /api/fleet document, ready to send.
//
// Both texts are made of each server's pieces (server_pieces.h), which a snapshot takes
// from the one before while the server's answer is the same, so that a steady poll
// writes only what changed (the response times, the time a job has been in hand) and
// holds each text once: the bodies are views into the pieces, never a second copy.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/fleet_hosts.h"
#include "device/port_number.h"
#include "kitewatch/body_pieces.h"
#include "kitewatch/poll_facts.h"

namespace kitewatch {

/// Since when a port's state and its job in hand have lasted, as the polls since the
/// start have seen them (Unix seconds; 0: none).
struct PortWatch {
    double stateSince = 0;  ///< the port's queue state (as /api/fleet's "state" names it)
    double jobSince = 0;    ///< the same job (owner, number and file) in hand; 0: no job
};

/// Since when a server's answering (or not answering) has lasted, and its ports'.
struct ServerWatch {
    double answeredSince = 0;
    std::array<PortWatch, device::kPortCount> ports{};  ///< LPT1, LPT2, COM1, COM2
};

struct ServerPieces;
struct PollTexts;
struct ServerDesired;

struct Snapshot {
    PollFacts poll;
    device::PolledHosts polled;
    /// Parallel to polled.hosts.
    std::vector<ServerWatch> watch;

    /// A host's place: its index in polled.hosts and in polled.answers (none when it
    /// could not be asked). A repeated name is found at its first place.
    struct Place {
        std::size_t host = 0;
        std::size_t answer = kNoAnswer;
    };
    static constexpr std::size_t kNoAnswer = std::numeric_limits<std::size_t>::max();
    std::unordered_map<std::string_view, Place> places;  ///< views into polled.hosts
    /// Each host's index in polled.answers (kNoAnswer: not asked), parallel to the hosts.
    std::vector<std::size_t> hostAnswer;

    /// Each host's texts (parallel to polled.hosts) and the poll's own, which the bodies
    /// are views into.
    std::shared_ptr<const PollTexts> texts;

    /// text/plain; version=0.0.4: the poll's series; the process's own follow per answer.
    std::shared_ptr<const BodyPieces> metrics;
    /// The same text as a gzip member without its end: the stored blocks of what is
    /// added per answer and GzipTrailer(metricsCrc, metricsSize + added) complete it.
    std::shared_ptr<const BodyPieces> metricsGzipHead;
    std::uint32_t metricsCrc = 0;
    std::size_t metricsSize = 0;
    /// application/json.
    std::shared_ptr<const BodyPieces> fleetJson;

    /// The host named `name` and its answer; nothing when the fleet has no such name.
    [[nodiscard]] std::optional<device::HostAnswer> Find(std::string_view name) const;
    /// The watch of the host named `name` (at its first place); null when none.
    [[nodiscard]] const ServerWatch* WatchOf(std::string_view name) const;

    /// The host named `name` compared with the desired settings (at its first place);
    /// null when none.
    [[nodiscard]] const ServerDesired* DesiredOf(std::string_view name) const;

    /// /api/fleet compressed, made when first asked for and kept with the snapshot.
    [[nodiscard]] std::shared_ptr<const std::string> FleetJsonGzip() const;
    /// The poll's series of /metrics inflated (the text of `metrics`), made when a client
    /// that does not take gzip first asks and kept with the snapshot, so that the plain
    /// answers of a poll inflate it once; nothing is made while every client takes gzip.
    [[nodiscard]] std::shared_ptr<const BodyPieces> MetricsPlain() const;

  private:
    mutable std::once_flag gzipOnce_;
    mutable std::shared_ptr<const std::string> fleetJsonGzip_;
    mutable std::once_flag plainOnce_;
    mutable std::shared_ptr<const BodyPieces> metricsPlain_;
};

/// A snapshot of a poll: its index, how long each state has lasted, and its texts,
/// taking from `previous` (the last snapshot, or null) what did not change.
std::shared_ptr<const Snapshot> MakeSnapshot(device::PolledHosts polled, PollFacts facts,
                                             const Snapshot* previous);

}  // namespace kitewatch
