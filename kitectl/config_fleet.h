// What the config commands share: the settings file loaded (a fault in one line, with
// its line and column), the managed servers (every server of the host file when the
// defaults name something, else those with an entry, then the file's entries the host
// file does not name), every one of them read at once through the fleet engine
// (identity and settings, no queue), each compared with what the file wants of it, and
// the plan in words and JSON. What was sent is written to the record of changes.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/fleet_apply.h"
#include "device/fleet_poll.h"
#include "device/settings_file/desired_compare.h"
#include "device/settings_file/server_record.h"
#include "device/settings_file/settings_file.h"
#include "device/time_limit.h"

namespace kitectl {

class Output;

namespace config {

enum class Status { kInSync, kDiffers, kIdentityMismatch, kNoAnswer };

/// "in_sync", "differs", "identity_mismatch", "no_answer".
const char* StatusKey(Status status);

struct ManagedServer {
    std::string host;  ///< as the host file (or the settings file) names it
    const device::settings_file::ServerEntry* entry = nullptr;
    std::string address;  ///< dotted, when it could be asked
    sockaddr_in at{};
    /// Why it was not read: the target refused, or the server's failure in words.
    std::string why;
    Status status = Status::kNoAnswer;
    std::optional<device::settings_file::ServerRecord> record;
    device::settings_file::Comparison comparison;
};

/// Loads the settings file; false, with its fault named in one line (usage status) and
/// the exit status in `exitCode`.
bool LoadSettingsFile(Output& out, const std::string& path,
                      device::settings_file::SettingsFile* file, int* exitCode);

/// The managed servers, not yet read: the host file's names (those the file manages) in
/// its order, then the file's entries it does not name.
std::vector<ManagedServer> ManagedServers(const device::settings_file::SettingsFile& file,
                                          const std::vector<std::string>& hostNames);

/// Reads every managed server at once through the fleet engine and judges each.
void ReadManaged(std::vector<ManagedServer>& servers,
                 const device::settings_file::SettingsFile& file, const device::TimeLimit& limit);

/// A server's comparison and status from its record (none: no answer).
void Judge(ManagedServer& server, const device::settings_file::SettingsFile& file);

/// The first entry that names a port its server lacks, among the servers read.
std::optional<device::settings_file::Fault> FirstFault(const std::vector<ManagedServer>& servers);

/// "ps-a (127.0.0.2)", or the name alone when it was not asked.
std::string Who(const ManagedServer& server);

/// The server's plan in words: its line, and a line per change (`indent` before each).
std::string PlanText(const ManagedServer& server);
/// {"host", "address", "serial", "status", "changes": [{"field", "before", "after"}],
/// "restart_needed"} (with "error" for a server not read).
nlohmann::json PlanJson(const ManagedServer& server);

struct Counts {
    std::size_t inSync = 0, differs = 0, mismatch = 0, noAnswer = 0;
};
Counts CountOf(const std::vector<ManagedServer>& servers);
/// "4 servers: 1 in sync, 1 differs, 1 identity mismatch, 1 no answer".
std::string CountText(const Counts& counts);

/// Ends a command that read servers: the servers no answer came from, named on standard
/// error one a line ("kitectl: COMMAND: NAME did not answer (WHY)").
void NameUnanswered(const Output& out, const std::vector<ManagedServer>& servers);

/// Writes the record of changes of one server's apply: an entry per command sent (done,
/// or the one refused or unanswered), and the restart's.
void RecordApplied(const std::string& command, const ManagedServer& server,
                   const device::ApplyResult& result);

/// Why a server's settings were not read, in words: `noConnection` ("no answer", "did
/// not answer") with the socket's error, or the command it did not answer; empty when
/// they were read.
std::string NotReadWords(const device::ServerAnswer& answer, const std::string& noConnection);

}  // namespace config
}  // namespace kitectl
