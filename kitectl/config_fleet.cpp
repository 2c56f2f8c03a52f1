/*
 * Chooses the managed servers, reads them, judges each against the settings file, and puts the
 * plan into words or JSON. ManagedServers lists the servers, ReadManaged polls them and calls
 * Judge on each answer, and PlanText, PlanJson, CountOf and CountText render the judged list.
 * NotReadWords and Who supply the shared wording. RecordApplied writes to the change record what
 * an apply sent to one server.
 */
#include "kitectl/config_fleet.h"

#include <cstdio>
#include <unordered_map>
#include <utility>

#include "device/change_record/change_record.h"
#include "device/fleet_hosts.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"

namespace kitectl::config {
namespace {

namespace sf = device::settings_file;
namespace record = device::change_record;

// Only the first change is looked at. A restart is reported when the comparison lists the address
// change first.
bool AddressChange(const ManagedServer& server) {
    const auto& changes = server.comparison.changes;
    return !changes.empty() && changes.front().field.kind == sf::FieldKind::kAddress;
}

}  // namespace

// Gives the reason a read failed. The caller's wording is used only for no connection, with the
// control error added when there is one, e.g. "no answer (…)". A read that succeeded gives an
// empty string.
std::string NotReadWords(const device::ServerAnswer& answer, const std::string& noConnection) {
    switch (answer.outcome) {
        case device::ReadOutcome::kNoConnection:
            return noConnection + (answer.controlError != 0
                                       ? " (" + device::ErrorText(answer.controlError) + ")"
                                       : std::string());
        case device::ReadOutcome::kNotIdentified:
            return "did not answer the identity command";
        case device::ReadOutcome::kNoSettings:
            return "did not answer the settings command";
        case device::ReadOutcome::kRead:
            break;
    }
    return "";
}

const char* StatusKey(Status status) {
    switch (status) {
        case Status::kInSync:
            return "in_sync";
        case Status::kDiffers:
            return "differs";
        case Status::kIdentityMismatch:
            return "identity_mismatch";
        case Status::kNoAnswer:
            return "no_answer";
    }
    return "";
}

// On success the path goes into the output document. On failure the exit status comes from Fail as
// a usage error, with the fault's line and column.
bool LoadSettingsFile(Output& out, const std::string& path, sf::SettingsFile* file, int* exitCode) {
    sf::Fault fault;
    if (sf::LoadSettings(path, file, &fault)) {
        out.Document()["settings_file"] = path;
        return true;
    }
    *exitCode =
        out.Fail(kUsage, "settings-file", fault.Text(),
                 {{"file", path}, {"line", fault.place.line}, {"column", fault.place.column}});
    return false;
}

// The host file's names come first, in their order, and then the file's entries that the host file
// does not name, in file order. Take host names a, b, a and entries b, c, with defaults not
// managing: a is skipped (no entry, once), giving b and then c. Each entry pointer points into
// `file`, so the file must outlive the list.
std::vector<ManagedServer> ManagedServers(const sf::SettingsFile& file,
                                          const std::vector<std::string>& hostNames) {
    std::vector<ManagedServer> servers;
    std::unordered_map<std::string, bool> named;
    const bool defaults = sf::DefaultsManage(file);
    for (const std::string& name : hostNames) {
        if (!named.emplace(name, true).second) continue;  // a name the host file repeats
        const sf::ServerEntry* entry = file.Find(name);
        if (entry == nullptr && !defaults) continue;
        ManagedServer server;
        server.host = name;
        server.entry = entry;
        servers.push_back(std::move(server));
    }
    for (const sf::ServerEntry& entry : file.servers) {
        if (named.count(entry.name) != 0) continue;
        ManagedServer server;
        server.host = entry.name;
        server.entry = &entry;
        servers.push_back(std::move(server));
    }
    return servers;
}

// Polls every managed server at once, for identity and settings, with no ports queried.
void ReadManaged(std::vector<ManagedServer>& servers, const sf::SettingsFile& file,
                 const device::TimeLimit& limit) {
    std::vector<std::string> names;
    names.reserve(servers.size());
    for (const ManagedServer& server : servers) names.push_back(server.host);
    device::FleetOptions options;
    options.limit = limit;
    options.query.settings = true;
    options.query.portMask = 0;
    std::size_t next = 0;
    device::PollHosts(std::move(names), options, [&](const device::HostAnswer& host) {
        // Each answer is paired with the next server in turn. The answers must therefore come one
        // per name, in the order the names were given.
        ManagedServer& server = servers[next++];
        if (!host.host.usable) {
            server.why = host.host.why;
        } else {
            server.address = host.host.address;
            // The address actually asked, kept as an IPv4 socket address.
            server.at.sin_family = AF_INET;
            server.at.sin_addr.s_addr = host.askedAt;
            if (host.answer->outcome == device::ReadOutcome::kRead) {
                server.record = sf::RecordOf(host.answer->reading);
            } else {
                server.why = NotReadWords(*host.answer, "no answer");
            }
        }
        Judge(server, file);
    });
}

// A server with no record is left with its earlier comparison and marked as no answer. An identity
// mismatch outranks any changes, so a mismatched box is never reported as merely differing.
void Judge(ManagedServer& server, const sf::SettingsFile& file) {
    if (!server.record) {
        server.status = Status::kNoAnswer;
        return;
    }
    server.comparison = sf::Compare(file, server.entry, *server.record);
    server.status = server.comparison.identityMismatch  ? Status::kIdentityMismatch
                    : server.comparison.changes.empty() ? Status::kInSync
                                                        : Status::kDiffers;
}

// The first fault in list order. Servers with no record keep a comparison that carries none.
std::optional<sf::Fault> FirstFault(const std::vector<ManagedServer>& servers) {
    for (const ManagedServer& server : servers) {
        if (server.comparison.fault) return server.comparison.fault;
    }
    return std::nullopt;
}

// Host "kb1" answering at another address gives "kb1 (addr)". An empty address, or one the same as
// the name, gives the name alone.
std::string Who(const ManagedServer& server) {
    std::string who = device::Printable(server.host);
    if (!server.address.empty() && server.address != server.host)
        who += " (" + server.address + ")";
    return who;
}

std::string PlanText(const ManagedServer& server) {
    std::string text = Who(server);
    if (server.record) text += ", serial " + device::Printable(server.record->SerialText());
    switch (server.status) {
        case Status::kInSync:
            return text + ": in sync\n";
        case Status::kNoAnswer:
            return text + ": " + server.why + "\n";
        case Status::kDiffers:
            text += ": differs\n";
            break;
        case Status::kIdentityMismatch:
            text += ": identity mismatch: the file names serial " + *server.entry->serial.value +
                    " (--adopt " + device::Printable(server.host) +
                    " applies its entry to this box)\n";
            break;
    }
    // Field names are padded to the longest plus two. With "mode" and "address" the width is 7, so
    // "mode" is followed by 5 spaces.
    std::size_t width = 0;
    for (const sf::Change& change : server.comparison.changes) {
        width = std::max(width, change.field.Name().size());
    }
    for (const sf::Change& change : server.comparison.changes) {
        const std::string name = change.field.Name();
        text += "  " + name + std::string(width - name.size() + 2, ' ') +
                sf::ValueText(change.before) + " -> " + sf::ValueText(change.after);
        if (change.field.kind == sf::FieldKind::kAddress) text += " (taken at the restart)";
        text += "\n";
    }
    return text;
}

// Before and after go out as raw JSON values, not as the text form. "error" appears only when
// nothing was read.
nlohmann::json PlanJson(const ManagedServer& server) {
    nlohmann::json json = {{"host", server.host},
                           {"address", server.address},
                           {"serial", server.record ? nlohmann::json(server.record->SerialText())
                                                    : nlohmann::json(nullptr)},
                           {"status", StatusKey(server.status)},
                           {"changes", nlohmann::json::array()},
                           {"restart_needed", AddressChange(server)}};
    for (const sf::Change& change : server.comparison.changes) {
        json["changes"].push_back(
            {{"field", change.field.Name()}, {"before", change.before}, {"after", change.after}});
    }
    if (!server.record) json["error"] = server.why;
    return json;
}

// Each server is counted exactly once, under its status.
Counts CountOf(const std::vector<ManagedServer>& servers) {
    Counts counts;
    for (const ManagedServer& server : servers) {
        switch (server.status) {
            case Status::kInSync:
                ++counts.inSync;
                break;
            case Status::kDiffers:
                ++counts.differs;
                break;
            case Status::kIdentityMismatch:
                ++counts.mismatch;
                break;
            case Status::kNoAnswer:
                ++counts.noAnswer;
                break;
        }
    }
    return counts;
}

// Counts of 2 in sync and 1 differing give "3 servers: 2 in sync, 1 differs". Identity mismatch
// and no answer appear only when above zero.
std::string CountText(const Counts& counts) {
    const std::size_t all = counts.inSync + counts.differs + counts.mismatch + counts.noAnswer;
    std::string text = std::to_string(all) + (all == 1 ? " server: " : " servers: ") +
                       std::to_string(counts.inSync) + " in sync, " +
                       std::to_string(counts.differs) +
                       (counts.differs == 1 ? " differs" : " differ");
    if (counts.mismatch > 0) text += ", " + std::to_string(counts.mismatch) + " identity mismatch";
    if (counts.noAnswer > 0) text += ", " + std::to_string(counts.noAnswer) + " no answer";
    return text;
}

// Goes to standard error even with --json, prefixed with the command's name.
void NameUnanswered(const Output& out, const std::vector<ManagedServer>& servers) {
    for (const ManagedServer& server : servers) {
        if (server.status != Status::kNoAnswer) continue;
        std::fprintf(stderr, "kitectl: %s: %s: %s\n", out.Command().c_str(), Who(server).c_str(),
                     server.why.c_str());
    }
}

// Writes one change-record line per field reached, pairing each command by index with the
// comparison's changes.
void RecordApplied(const std::string& command, const ManagedServer& server,
                   const device::ApplyResult& result) {
    record::Change change;
    change.program = "kitectl";
    change.command = command;
    change.server = server.host;
    change.serial = result.before.identity.SerialText();
    change.operatorName = record::LoginOperator();
    const auto& changes = server.comparison.changes;
    // True when the apply stopped at a refusal or a silence, before any restart step, with
    // commands left. The command at index `sent` was then tried and failed.
    const bool tried =
        (result.end == device::ApplyEnd::kRefused || result.end == device::ApplyEnd::kNoAnswer) &&
        result.restart == device::RestartStep::kNone && result.sent < result.commands.size();
    for (std::size_t i = 0; i < result.commands.size() && i < changes.size(); ++i) {
        // Indices below `sent` are recorded as done. Index `sent` is recorded only when it was
        // tried, with the failure. With 3 commands, sent = 1 and a refusal, field 0 is done, field
        // 1 is refused, and field 2 is not written.
        if (i > result.sent || (i == result.sent && !tried)) break;
        change.kind = record::Kind::kSetting;
        change.field = changes[i].field.Name();
        change.oldValue = sf::ValueText(changes[i].before);
        change.newValue = sf::ValueText(changes[i].after);
        change.result = i < result.sent ? record::Done() : record::ResultOf(result.failure);
        record::Write(change);
    }
    // A restart line is written only when a restart step was reached. A refused restart carries
    // the failure; any other restart step is done.
    if (result.restart == device::RestartStep::kNone) return;
    change.kind = record::Kind::kRestart;
    change.field = "restart";
    change.oldValue.clear();
    change.newValue.clear();
    change.result = result.restart == device::RestartStep::kRefused
                        ? record::ResultOf(result.failure)
                        : record::Done();
    record::Write(change);
}

}  // namespace kitectl::config
