// The JSON of what every front end but the dialog reads from a server, one builder for
// each object so that kitectl's documents and kitewatch's cannot differ: a target, an
// identity, the settings, a queue, a fleet's servers and summary, and the fleet's whole
// document. The keys of each object are in the order nlohmann::json keeps them (sorted),
// whether the object is built whole or written to a stream as it is made.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device/fleet_hosts.h"
#include "device/identity.h"
#include "device/queue_view.h"
#include "device/read_device.h"
#include "device/server_target.h"

namespace device {

class JsonStream;

/// "host" and "address" of a target.
void PutTarget(nlohmann::json& document, const ServerTarget& target);

/// "serial", "model" and "ports" (the names of the ports present).
void PutIdentity(nlohmann::json& document, const Identity& identity);

/// "settings": {"address", "gateway", "mask", "speed", "ports": [{"port", "report",
/// "postscript", and "speed" (LPT) or "baud" (COM)}]}.
void PutSettings(nlohmann::json& document, const DeviceReading& reading);

/// {"port", "state", "text", "job": {"file", "user", "host", "time"} or null,
/// "job_count", "jobs": [{"rank", "owner", "number", "file", "size"}], "cut", "error"}.
nlohmann::json QueueJson(int portNumber, const QueueView& view);
/// The same object, written to a stream.
void WriteQueueJson(JsonStream& stream, int portNumber, const QueueView& view);

/// The array of a fleet's servers, one object a host in file order: {"host", "address",
/// "answered", "error", "state", and once identified "serial", "model", "response_ms",
/// "settings" and "queues"}, each written as it is made.
void WriteFleetServers(JsonStream& stream, const PolledHosts& polled);

/// One server's object of that array.
void WriteFleetServer(JsonStream& stream, const HostAnswer& server);
/// The same array written a host at a time, as the hosts are handed over.
class FleetServersWriter {
  public:
    /// Begins the array.
    explicit FleetServersWriter(JsonStream& stream);
    ~FleetServersWriter();
    FleetServersWriter(const FleetServersWriter&) = delete;
    FleetServersWriter& operator=(const FleetServersWriter&) = delete;

    void Add(const HostAnswer& server);
    /// Ends the array.
    void End();

  private:
    struct Texts;
    JsonStream& stream_;
    std::unique_ptr<Texts> texts_;
};

/// The states of a server and of a queue as device/state_names.h names them, for a front
/// end that words them: {"servers": {KEY: {"words", "rank", "answering"}}, "queues": {KEY:
/// {"words", "rank"}}}.
nlohmann::json StateNamesJson();

/// {"servers", "answering", "not_answering", "seconds"}.
nlohmann::json FleetSummary(const FleetCounts& counts, double seconds);

/// What a fleet's document says of its poll besides the servers.
struct FleetReport {
    std::string_view hostsFile;
    FleetCounts counts;
    double seconds = 0;  ///< how long the poll took
};

/// The exit status of a fleet's poll, which its document carries ("exit_code") and
/// `kitectl fleet` exits with: 0 when every server answered fully, else 3 (kitectl's "no
/// answer").
int FleetExitCode(const FleetCounts& counts);
inline constexpr int kFleetNotAnswered = 3;
/// "N of M servers did not answer fully".
std::string NotAnsweredText(const FleetCounts& counts);

/// The document of `kitectl fleet --json` and of kitewatch's /api/fleet: {"command":
/// "fleet", "error": {"kind": "no-answer", "message"} (when a server did not answer
/// fully), "exit_code", "hosts_file", "ok", "servers", "summary"}, and the keys of `more`
/// among them (kitewatch's "hosts_file_ok" and "poll"). `servers` writes the value of
/// "servers" at its place.
void WriteFleetDocument(JsonStream& stream, const FleetReport& report,
                        const std::function<void(JsonStream& stream)>& servers,
                        const nlohmann::json& more = nlohmann::json::object());

}  // namespace device
