// kitectl config export [--hosts FILE] [--output FILE]: every server of the host file read
// at once through the fleet engine (identity and settings, no queue) and written in the
// settings file's form with every field (device::settings_file::ExportWriter), in the
// host file's order, each as soon as it and every server before it are in. A server that
// did not answer is named on standard error and left out (exit 3). With --output the
// text replaces the file whole; with --json a summary document is printed instead.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "device/fleet_hosts.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/settings_file/settings_export.h"
#include "kitectl/config_commands.h"
#include "kitectl/config_files.h"
#include "kitectl/config_fleet.h"
#include "kitectl/exit_codes.h"
#include "kitectl/host_list.h"
#include "kitectl/output.h"
#include "platform/net/descriptor_budget.h"

namespace kitectl {
namespace {

namespace sf = device::settings_file;

struct ExportArgs {
    std::optional<std::string> hosts;
    std::optional<std::string> output;
};

// A host that gave no settings, in words.
std::string NotRead(const device::HostAnswer& host) {
    if (!host.host.usable) return host.host.why;
    return config::NotReadWords(*host.answer, "did not answer");
}

int RunExport(Output& out, const Common& common, const ExportArgs& args) {
    if (common.json && !args.output) {
        return out.Fail(kUsage, "usage", "--json needs --output: the settings go to the file");
    }
    int exitCode = kSuccess;
    const std::optional<HostList> hosts = ReadHostList(out, args.hosts, &exitCode);
    if (!hosts) return exitCode;
    platform::net::RaiseDescriptorLimit(hosts->names.size() + 256);
    device::FleetOptions options;
    options.limit = common.Limit();
    options.query.settings = true;
    options.query.portMask = 0;
    sf::ExportWriter writer;
    std::unordered_set<std::string> written;
    nlohmann::json unanswered = nlohmann::json::array();
    device::PollHosts(hosts->names, options, [&](const device::HostAnswer& host) {
        const std::string& name = host.host.name;
        if (host.answer != nullptr && host.answer->outcome == device::ReadOutcome::kRead) {
            // A name the host file repeats is one server: written once.
            if (written.insert(name).second) writer.Add(name, sf::RecordOf(host.answer->reading));
            return;
        }
        const std::string why = NotRead(host);
        std::fprintf(stderr, "kitectl: config export: %s: %s\n", device::Printable(name).c_str(),
                     why.c_str());
        unanswered.push_back({{"host", name}, {"error", why}});
    });
    const std::string text = writer.Text();
    std::string why;
    if (!args.output) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else if (!config::WriteWhole(*args.output, text, &why)) {
        return out.Fail(kSystemError, "system",
                        "cannot write '" + device::Printable(*args.output) + "': " + why);
    }
    out.Document()["output"] = args.output ? nlohmann::json(*args.output) : nlohmann::json(nullptr);
    out.Document()["servers_written"] = written.size();
    out.Document()["not_answered"] = unanswered;
    if (!unanswered.empty()) {
        out.Document()["ok"] = false;
        return out.Succeed(kNoAnswer);
    }
    return out.Succeed();
}

}  // namespace

Command AddConfigExport(CLI::App& command) {
    auto args = std::make_shared<ExportArgs>();
    AddHostsOption(command, &args->hosts);
    command
        .add_option_function<std::string>(
            "--output", [args](const std::string& path) { args->output = path; },
            "Write the settings to FILE (replaced whole) instead of standard output")
        ->type_name("FILE");
    return RunWith(args, RunExport);
}

}  // namespace kitectl
