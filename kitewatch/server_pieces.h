// One server's texts of a poll, kept from poll to poll while its answer is the same (but
// for its times): its object of /api/fleet's "servers" with the place of its response
// time, which is written every poll, and its object of "watch"; which of its ports were
// read, for the series written every poll; and what its states are, from which the next
// poll tells how long each has lasted. (Its series in /metrics are kept compressed, in
// the blocks of the snapshot.)
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "device/fleet_hosts.h"
#include "device/json_stream.h"
#include "kitewatch/desired.h"
#include "kitewatch/metrics.h"
#include "kitewatch/snapshot.h"

namespace kitewatch {

/// A port's state and its job in hand, as the watch compares them from poll to poll.
struct PortKeys {
    /// The queue state's key (as /api/fleet names it); null for a port not asked.
    const char* state = nullptr;
    std::string job;  ///< the job in hand's owner, number and file; empty: none
};

struct ServerPieces {
    PortsRead read{};
    /// The object of "servers"; the response time (when the server answered) goes at
    /// numberAt.
    std::string json;
    std::size_t numberAt = std::string::npos;
    std::string watchJson;  ///< the object of "watch"
    bool answering = false;
    std::array<PortKeys, 4> ports{};
    /// The server compared with the desired settings (nothing managed without them).
    ServerDesired desired;
};

/// Two answers of the same name that give the same texts but for the times.
bool SameAnswer(const device::HostAnswer& a, const device::HostAnswer& b);
/// Two answers whose settings replies report the same (what the desired settings are
/// compared with; /api/fleet shows only the addresses).
bool SameSettingsReply(const device::HostAnswer& a, const device::HostAnswer& b);

/// Since when each state of `server` has lasted at `now`, from the last poll's watch
/// and pieces of the same name (null: not in the last poll).
ServerWatch NextWatch(const ServerPieces& now, const ServerWatch* before,
                      const ServerPieces* beforePieces, double time);

/// The pieces of a server whose answer is new, compared with `desired` (null: none); its
/// JSON written through `stream`, which appends to `scratch` (one stream for a whole poll). The
/// watch is filled in by AddWatchJson once NextWatch has made it.
std::shared_ptr<ServerPieces> MakeServerPieces(const device::HostAnswer& server,
                                               const device::settings_file::SettingsFile* desired,
                                               device::JsonStream& stream, std::string& scratch);
void AddWatchJson(ServerPieces& pieces, const device::HostAnswer& server, const ServerWatch& watch,
                  device::JsonStream& stream, std::string& scratch);

/// A response time of /api/fleet (milliseconds), as the document's serializer writes it.
void AppendJsonNumber(std::string& out, double value);

}  // namespace kitewatch
