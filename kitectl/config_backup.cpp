// kitectl config backup --repo DIR [--hosts FILE] [--author "NAME <MAIL>"]: every server of
// the host file read at once (as export reads them) and kept in a git repository, one
// file a server (DIR/NAME.yaml, the export of that server alone); one commit when anything
// changed, none when nothing did, its message naming each server and field that changed.
// A server that did not answer keeps its file as it was (and is named, exit 3); the file
// of a server no longer in the host file goes. The repository is made when absent.
//
// libgit2 writes the commit (git_backup.h): in the process, with no hooks, no user
// configuration and no program on the PATH to depend on, as a service at night needs;
// `git log` and `git blame` read the history it makes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>

#include "device/change_record/change_record.h"
#include "device/fleet_hosts.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/settings_file/desired_compare.h"
#include "device/settings_file/settings_export.h"
#include "kitectl/config_commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/git_backup.h"
#include "kitectl/host_list.h"
#include "kitectl/output.h"
#include "platform/net/descriptor_budget.h"

namespace kitectl {
namespace {

namespace sf = device::settings_file;

struct BackupArgs {
    std::string repo;
    std::optional<std::string> hosts;
    std::optional<std::string> author;
};

// A name that can be a file's name in the repository: no directory, nothing hidden.
bool FileNameOf(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// What changed between a server's file as kept and its settings now, a line each.
std::vector<std::string> ChangesOf(const std::string& name, const std::optional<std::string>& kept,
                                   const sf::ServerRecord& now) {
    if (!kept) return {name + ": first kept, serial " + device::Printable(now.SerialText())};
    sf::SettingsFile file;
    sf::Fault fault;
    const sf::ServerEntry* entry = nullptr;
    if (sf::ReadSettings(*kept, name + ".yaml", &file, &fault)) entry = file.Find(name);
    if (entry == nullptr) return {name + ": written anew"};
    std::vector<std::string> lines;
    if (entry->serial.Named() && *entry->serial.value != now.SerialText()) {
        lines.push_back(name + ": serial " + *entry->serial.value + " -> " +
                        device::Printable(now.SerialText()) + " (another box)");
    }
    // What it would take to make the server as kept: each change read backwards.
    for (const sf::Change& change : sf::Compare(file, entry, now).changes) {
        lines.push_back(name + ": " + change.field.Name() + " " + sf::ValueText(change.after) +
                        " -> " + sf::ValueText(change.before));
    }
    if (lines.empty()) lines.push_back(name + ": written anew");
    return lines;
}

// The servers read, each one's file written when it changed.
struct Gathered {
    std::vector<std::string> lines;  // the commit message's
    nlohmann::json unanswered = nlohmann::json::array();
    std::size_t kept = 0;
};

bool Gather(GitBackup& backup, const HostList& hosts, const Common& common, Gathered* gathered,
            std::string* why) {
    device::FleetOptions options;
    options.limit = common.Limit();
    options.query.settings = true;
    options.query.portMask = 0;
    bool written = true;
    std::unordered_set<std::string> seen;
    device::PollHosts(hosts.names, options, [&](const device::HostAnswer& host) {
        const std::string& name = host.host.name;
        if (!seen.insert(name).second || !written) return;
        std::string fault;
        if (!FileNameOf(name)) {
            fault = "its name cannot be a file's name";
        } else if (!host.host.usable) {
            fault = host.host.why;
        } else if (host.answer->outcome != device::ReadOutcome::kRead) {
            fault = host.answer->controlError != 0
                        ? "did not answer (" + device::ErrorText(host.answer->controlError) + ")"
                        : "did not answer";
        }
        if (!fault.empty()) {
            std::fprintf(stderr, "kitectl: config backup: %s: %s; its file kept as it was\n",
                         device::Printable(name).c_str(), fault.c_str());
            gathered->unanswered.push_back({{"host", name}, {"error", fault}});
            return;
        }
        const sf::ServerRecord record = sf::RecordOf(host.answer->reading);
        const std::string text = sf::ExportOne(name, record);
        const std::optional<std::string> kept = backup.Committed(name + ".yaml");
        ++gathered->kept;
        if (!kept || *kept != text) {
            for (std::string& line : ChangesOf(name, kept, record)) {
                gathered->lines.push_back(std::move(line));
            }
        }
        written = backup.Put(name + ".yaml", text);
    });
    if (!written) *why = backup.Error();
    return written;
}

// "NAME <MAIL>"; false for anything else.
bool ReadAuthor(const std::string& text, Signature* author) {
    static const std::regex kForm(R"(^\s*([^<>]*[^<>\s])\s*<([^<>\s]+)>\s*$)");
    std::smatch match;
    if (!std::regex_match(text, match, kForm)) return false;
    *author = {match[1].str(), match[2].str()};
    return true;
}

int RunBackup(Output& out, const Common& common, const BackupArgs& args) {
    Signature author;
    if (args.author && !ReadAuthor(*args.author, &author)) {
        return out.Fail(
            kUsage, "usage",
            "--author: 'NAME <MAIL>' expected, not '" + device::Printable(*args.author) + "'");
    }
    int exitCode = kSuccess;
    const std::optional<HostList> hosts = ReadHostList(out, args.hosts, &exitCode);
    if (!hosts) return exitCode;
    out.Document()["repo"] = args.repo;
    GitBackup backup;
    if (!backup.Loaded()) return out.Fail(kSystemError, "system", backup.Error());
    if (!backup.Open(args.repo)) {
        return out.Fail(
            kSystemError, "system",
            "cannot use the repository '" + device::Printable(args.repo) + "': " + backup.Error());
    }
    platform::net::RaiseDescriptorLimit(hosts->names.size() + 256);
    Gathered gathered;
    std::string why;
    if (!Gather(backup, *hosts, common, &gathered, &why)) {
        return out.Fail(kSystemError, "system", "cannot write to the repository: " + why);
    }
    std::set<std::string> files;
    for (const std::string& name : hosts->names) files.insert(name + ".yaml");
    for (const std::string& gone : backup.DropOthers(files)) {
        gathered.lines.push_back(gone.substr(0, gone.size() - 5) + ": no longer in the host file");
    }
    if (!args.author) author = DefaultSignature(device::change_record::LoginOperator());
    const std::optional<std::string> commit = backup.Commit(author, gathered.lines, &why);
    if (!why.empty()) {
        return out.Fail(kSystemError, "system", "cannot commit: " + why);
    }
    out.Document()["commit"] = commit ? nlohmann::json(*commit) : nlohmann::json(nullptr);
    out.Document()["changes"] = gathered.lines;
    out.Document()["servers_kept"] = gathered.kept;
    out.Document()["not_answered"] = gathered.unanswered;
    out.Text(commit ? "committed " + commit->substr(0, 12) + ": " +
                          std::to_string(gathered.lines.size()) +
                          (gathered.lines.size() == 1 ? " change\n" : " changes\n")
                    : "nothing changed: no commit\n");
    if (!gathered.unanswered.empty()) {
        out.Document()["ok"] = false;
        return out.Succeed(kNoAnswer);
    }
    return out.Succeed();
}

}  // namespace

Command AddConfigBackup(CLI::App& command) {
    auto args = std::make_shared<BackupArgs>();
    command.add_option("--repo", args->repo, "The git repository (made when absent)")
        ->required()
        ->type_name("DIR");
    AddHostsOption(command, &args->hosts);
    command
        .add_option_function<std::string>(
            "--author", [args](const std::string& text) { args->author = text; },
            "The commit's author (default: the login user at this host)")
        ->type_name("\"NAME <MAIL>\"");
    return RunWith(args, RunBackup);
}

}  // namespace kitectl
