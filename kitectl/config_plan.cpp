// kitectl config plan FILE [--hosts FILE] [--json] [--out PLAN]: every managed server read
// at once (config_fleet.h) and compared with the settings file: per server each field
// that differs, `before -> after`, in SET's order, and the servers in sync. Exit 0 when
// nothing differs, 6 when something does, 3 when a server did not answer, 2 for a bad
// file. --out keeps the plan, with what each server's record was, for `apply --plan`.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "device/printable.h"
#include "device/settings_file/plan_file.h"
#include "kitectl/config_commands.h"
#include "kitectl/config_files.h"
#include "kitectl/config_fleet.h"
#include "kitectl/event_time.h"
#include "kitectl/exit_codes.h"
#include "kitectl/host_list.h"
#include "kitectl/output.h"
#include "platform/net/descriptor_budget.h"

namespace kitectl {
namespace {

namespace sf = device::settings_file;

/// Something differs (a setting, or the box).
constexpr int kDiffers = 6;

struct PlanArgs {
    std::string file;
    std::optional<std::string> hosts;
    std::optional<std::string> out;
};

// The settings file's path as the plan keeps it: whole, so that apply finds it from any
// directory.
std::string WholePath(const std::string& path) {
    char* whole = ::realpath(path.c_str(), nullptr);
    if (whole == nullptr) return path;
    std::string text(whole);
    std::free(whole);
    return text;
}

// The plan file's document: the plan's, with each answered server's record.
nlohmann::json PlanDocument(const sf::SettingsFile& file, const std::string& hostsPath,
                            const std::vector<config::ManagedServer>& servers) {
    nlohmann::json document = {{"settings_file", WholePath(file.path)},
                               {"settings_sha256", file.digest},
                               {"hosts_file", hostsPath},
                               {"made", UtcTimeText(EventClock::now())},
                               {"servers", nlohmann::json::array()}};
    for (const config::ManagedServer& server : servers) {
        nlohmann::json json = config::PlanJson(server);
        if (server.record) json["record"] = sf::RecordJson(*server.record);
        document["servers"].push_back(std::move(json));
    }
    return document;
}

int ExitCodeOf(const config::Counts& counts) {
    if (counts.noAnswer > 0) return kNoAnswer;
    return counts.differs + counts.mismatch > 0 ? kDiffers : kSuccess;
}

int RunPlan(Output& out, const Common& common, const PlanArgs& args) {
    sf::SettingsFile file;
    int exitCode = kSuccess;
    if (!config::LoadSettingsFile(out, args.file, &file, &exitCode)) return exitCode;
    std::string hostsPath;
    std::vector<std::string> names;
    std::string why;
    if (!config::ReadHostNamesIfAny(args.hosts, &hostsPath, &names, &why)) {
        return out.Fail(kUsage, "usage", why);
    }
    out.Document()["hosts_file"] =
        hostsPath.empty() ? nlohmann::json(nullptr) : nlohmann::json(hostsPath);
    std::vector<config::ManagedServer> servers = config::ManagedServers(file, names);
    platform::net::RaiseDescriptorLimit(servers.size() + 256);
    config::ReadManaged(servers, file, common.Limit());
    if (const std::optional<sf::Fault> fault = config::FirstFault(servers)) {
        return out.Fail(
            kUsage, "settings-file", fault->Text(),
            {{"file", fault->path}, {"line", fault->place.line}, {"column", fault->place.column}});
    }
    const config::Counts counts = config::CountOf(servers);
    exitCode = ExitCodeOf(counts);
    if (args.out) {
        const std::string text = sf::SealPlan(PlanDocument(file, hostsPath, servers));
        if (!config::WriteWhole(*args.out, text, &why)) {
            return out.Fail(kSystemError, "system",
                            "cannot write the plan '" + device::Printable(*args.out) + "': " + why);
        }
    }
    config::NameUnanswered(out, servers);
    if (out.Json()) {
        nlohmann::json list = nlohmann::json::array();
        for (const config::ManagedServer& server : servers)
            list.push_back(config::PlanJson(server));
        out.Document()["servers"] = std::move(list);
        out.Document()["counts"] = {{"in_sync", counts.inSync},
                                    {"differs", counts.differs},
                                    {"identity_mismatch", counts.mismatch},
                                    {"no_answer", counts.noAnswer}};
        out.Document()["plan_file"] =
            args.out ? nlohmann::json(*args.out) : nlohmann::json(nullptr);
        out.Document()["ok"] = exitCode != kNoAnswer;
    } else {
        std::string text;
        for (const config::ManagedServer& server : servers) text += config::PlanText(server);
        out.Text(text + config::CountText(counts) + "\n" +
                 (args.out ? "plan kept in " + device::Printable(*args.out) + "\n" : ""));
    }
    return out.Succeed(exitCode);
}

}  // namespace

Command AddConfigPlan(CLI::App& command) {
    auto args = std::make_shared<PlanArgs>();
    command.add_option("FILE", args->file, "The settings file (corvane-settings(5))")->required();
    command
        .add_option_function<std::string>(
            "--hosts", [args](const std::string& path) { args->hosts = path; },
            "Host file (default ./corvane.ini, else kitebay's in ~/.config/corvane, else none)")
        ->type_name("FILE");
    command
        .add_option_function<std::string>(
            "--out", [args](const std::string& path) { args->out = path; },
            "Keep the plan in PLAN, with what each server's record was, for apply --plan")
        ->type_name("PLAN");
    return RunWith(args, RunPlan);
}

}  // namespace kitectl
