// kitectl config apply FILE | --plan PLAN [--yes] [--restart] [--adopt HOST]... [--parallel N]
// [--max-failures N]: the plan, shown (made now from FILE, or the one kept in PLAN, whose
// settings file must be the same bytes still); asked on a terminal before anything is
// sent, refused without one unless --yes. Then every server that differs, --parallel at
// a time, through the apply sequence of the device client (device/fleet_apply.h): its
// record read again and refused as stale when it is not what the plan read, the
// differing fields sent in SET's order, the record read back. A box whose serial is not
// its entry's is left alone unless --adopt names it. With a saved plan the servers in
// sync are read again too, so that the report tells how each ends. SIGINT and SIGTERM
// start no further server; those under way stop after the field in hand. Every field
// sent goes to the record of changes.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/fleet_apply.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/settings_file/plan_file.h"
#include "kitectl/config_apply_report.h"
#include "kitectl/config_commands.h"
#include "kitectl/config_files.h"
#include "kitectl/config_fleet.h"
#include "kitectl/confirm.h"
#include "kitectl/exit_codes.h"
#include "kitectl/host_list.h"
#include "kitectl/number_option.h"
#include "kitectl/output.h"
#include "platform/net/descriptor_budget.h"
#include "platform/net/event_loop.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

namespace sf = device::settings_file;
using config::ManagedServer;
using config::Status;

constexpr NumberRule kParallel{1, 1024, true, "servers"};
constexpr NumberRule kMaxFailures{1, 1000000, true, "servers"};
constexpr NumberRule kWaitLimit{1, 3600, false, "seconds"};

struct ApplyArgs {
    std::optional<std::string> file;
    std::optional<std::string> plan;
    std::optional<std::string> hosts;
    bool yes = false;
    bool restart = false;
    std::vector<std::string> adopt;
    double parallel = 16;
    double maxFailures = 1;
    double waitSeconds = 60;
};

// The servers and the settings file the apply works from.
struct Planned {
    sf::SettingsFile file;
    std::vector<ManagedServer> servers;
    bool saved = false;  // from a plan file
};

int PlanFault(Output& out, const std::string& path, const std::string& why) {
    return out.Fail(kUsage, "plan",
                    "cannot use the plan '" + device::Printable(path) + "': " + why);
}

// The servers of a plan file, judged against the settings file it was made from.
bool FromPlanFile(Output& out, const ApplyArgs& args, Planned* planned, int* exitCode) {
    sf::PlanFile plan;
    std::string why;
    if (!sf::LoadPlan(*args.plan, &plan, &why)) {
        *exitCode = PlanFault(out, *args.plan, why);
        return false;
    }
    out.Document()["plan_file"] = *args.plan;
    const std::string path = args.file.value_or(plan.settingsPath);
    if (!config::LoadSettingsFile(out, path, &planned->file, exitCode)) return false;
    if (planned->file.digest != plan.settingsDigest) {
        *exitCode =
            PlanFault(out, *args.plan,
                      "it was made from another settings file than '" + device::Printable(path) +
                          "' as it is now: make the plan again (kitectl config plan)");
        return false;
    }
    for (const sf::PlannedServer& saved : plan.servers) {
        ManagedServer server;
        server.host = saved.host;
        server.entry = planned->file.Find(saved.host);
        server.address = saved.address;
        server.at.sin_family = AF_INET;
        server.at.sin_addr.s_addr = platform::net::InetAddr(saved.address.c_str());
        server.record = saved.record;
        server.why = "did not answer when the plan was made";
        config::Judge(server, planned->file);
        planned->servers.push_back(std::move(server));
    }
    planned->saved = true;
    return true;
}

// The plan made now: the settings file, the host file, every managed server read.
bool PlanNow(Output& out, const Common& common, const ApplyArgs& args, Planned* planned,
             int* exitCode) {
    if (!config::LoadSettingsFile(out, *args.file, &planned->file, exitCode)) return false;
    std::string hostsPath;
    std::vector<std::string> names;
    std::string why;
    if (!config::ReadHostNamesIfAny(args.hosts, &hostsPath, &names, &why)) {
        *exitCode = out.Fail(kUsage, "usage", why);
        return false;
    }
    planned->servers = config::ManagedServers(planned->file, names);
    platform::net::RaiseDescriptorLimit(planned->servers.size() + 256);
    config::ReadManaged(planned->servers, planned->file, common.Limit());
    return true;
}

// The servers to go to: those that differ, a box of another serial if adopted, and with a
// saved plan those in sync too (read again); by their place among the servers.
std::vector<std::size_t> Targets(const Planned& planned, const std::set<std::string>& adopted) {
    std::vector<std::size_t> targets;
    for (std::size_t i = 0; i < planned.servers.size(); ++i) {
        const ManagedServer& server = planned.servers[i];
        const bool go =
            server.status == Status::kDiffers ||
            (server.status == Status::kIdentityMismatch && adopted.count(server.host)) ||
            (server.status == Status::kInSync && planned.saved);
        if (go) targets.push_back(i);
    }
    return targets;
}

// Asked before anything is sent: on a terminal, as cancel asks; without one, --yes.
int Confirm(Output& out, const ApplyArgs& args, std::size_t sending) {
    if (args.yes) return kSuccess;
    if (!CanAsk()) {
        return out.Fail(kDeclined, "declined",
                        "not confirmed: standard input is not a terminal (give --yes to send); "
                        "nothing sent");
    }
    const std::string question = "Send these changes to " + std::to_string(sending) +
                                 (sending == 1 ? " server?" : " servers?");
    if (!Confirmed(question)) return out.Fail(kDeclined, "declined", "not confirmed: nothing sent");
    return kSuccess;
}

// The apply's client: judges each server read again against the plan, and keeps how each
// ended for the report.
class Applier final : public device::ApplyClient {
  public:
    Applier(const Planned& planned, const std::vector<std::size_t>& targets,
            std::vector<config::Outcome>& outcomes)
        : planned_(planned), targets_(targets), outcomes_(outcomes) {}

    std::optional<std::vector<device::PlannedCommand>> Decide(
        std::size_t index, const device::DeviceReading& reading) override {
        const ManagedServer& server = planned_.servers[targets_[index]];
        const sf::ServerRecord now = sf::RecordOf(reading);
        if (now != *server.record) {
            config::Outcome& outcome = outcomes_[index];
            outcome.stale = sf::DifferingFields(*server.record, now);
            outcome.staleSerial = now.serial != server.record->serial;
            outcome.nowSerial = now.SerialText();
            return std::nullopt;
        }
        return sf::CommandsOf(server.comparison);
    }

    void Ended(std::size_t index, const device::ApplyResult& result) override {
        const ManagedServer& server = planned_.servers[targets_[index]];
        outcomes_[index].result = result;
        config::RecordApplied("config apply", server, result);
    }

  private:
    const Planned& planned_;
    const std::vector<std::size_t>& targets_;
    std::vector<config::Outcome>& outcomes_;
};

// Sends to every target on one event loop; SIGINT and SIGTERM interrupt it.
bool Send(const Planned& planned, const std::vector<std::size_t>& targets, const Common& common,
          const ApplyArgs& args, std::vector<config::Outcome>& outcomes, bool* interrupted) {
    platform::net::EventLoop loop;
    device::ApplyOptions options;
    options.limit = common.Limit();
    options.parallel = static_cast<std::size_t>(args.parallel);
    options.maxFailures = static_cast<std::size_t>(args.maxFailures);
    options.restart = args.restart;
    options.restartWait =
        std::chrono::milliseconds(static_cast<long long>(args.waitSeconds * 1000));
    Applier applier(planned, targets, outcomes);
    device::FleetApply apply(loop, applier, options);
    if (!loop.Valid() || !loop.WatchSignals({SIGINT, SIGTERM}, [&](int) {
            *interrupted = true;
            apply.Interrupt();
        })) {
        return false;
    }
    for (const std::size_t target : targets) apply.Add(planned.servers[target].at);
    return loop.Run();
}

int RunApply(Output& out, const Common& common, const ApplyArgs& args) {
    if (args.file.has_value() == args.plan.has_value() && !args.plan) {
        return out.Fail(kUsage, "usage", "give the settings FILE, or --plan PLAN");
    }
    if (args.plan && args.hosts) {
        return out.Fail(kUsage, "usage", "--hosts and --plan: the plan names its servers");
    }
    Planned planned;
    int exitCode = kSuccess;
    if (!(args.plan ? FromPlanFile(out, args, &planned, &exitCode)
                    : PlanNow(out, common, args, &planned, &exitCode))) {
        return exitCode;
    }
    if (const std::optional<sf::Fault> fault = config::FirstFault(planned.servers)) {
        return out.Fail(
            kUsage, "settings-file", fault->Text(),
            {{"file", fault->path}, {"line", fault->place.line}, {"column", fault->place.column}});
    }
    std::set<std::string> adopted;
    for (const std::string& host : args.adopt) {
        bool managed = false;
        for (const ManagedServer& server : planned.servers)
            managed = managed || server.host == host;
        if (!managed) {
            return out.Fail(kUsage, "usage",
                            "--adopt " + device::Printable(host) + ": not a managed server");
        }
        adopted.insert(host);
    }
    const std::vector<std::size_t> targets = Targets(planned, adopted);
    std::size_t sending = 0;
    for (const std::size_t target : targets) {
        sending += planned.servers[target].comparison.changes.empty() ? 0 : 1;
    }
    config::ShowPlan(out, planned.servers);
    if (sending > 0) {
        const int confirmed = Confirm(out, args, sending);
        if (confirmed != kSuccess) return confirmed;
    }
    std::vector<config::Outcome> outcomes(targets.size());
    bool interrupted = false;
    if (!targets.empty() && !Send(planned, targets, common, args, outcomes, &interrupted)) {
        return out.Fail(kSystemError, "system", "cannot wait for the servers");
    }
    return config::Report(
        out, planned.servers, targets, outcomes, adopted,
        {args.restart, interrupted, static_cast<std::size_t>(args.maxFailures), args.waitSeconds});
}

}  // namespace

Command AddConfigApply(CLI::App& command) {
    auto args = std::make_shared<ApplyArgs>();
    command
        .add_option_function<std::string>(
            "FILE", [args](const std::string& path) { args->file = path; },
            "The settings file (corvane-settings(5)); with --plan, the one it was made from")
        ->type_name("FILE");
    command
        .add_option_function<std::string>(
            "--plan", [args](const std::string& path) { args->plan = path; },
            "Send the plan kept by config plan --out, refusing each server changed since")
        ->type_name("PLAN");
    command
        .add_option_function<std::string>(
            "--hosts", [args](const std::string& path) { args->hosts = path; },
            "Host file (default ./corvane.ini, else kitebay's in ~/.config/corvane, else none)")
        ->type_name("FILE");
    command.add_flag("-y,--yes", args->yes, "Send without asking (needed without a terminal)");
    command.add_flag("--restart", args->restart,
                     "Restart each server given a new address and wait for it there");
    command
        .add_option("--adopt", args->adopt,
                    "Apply HOST's entry to the box there, whatever its serial")
        ->type_name("HOST")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        .add_option("--parallel", args->parallel, "Servers sent to at once (1 to 1024, default 16)")
        ->check(NumberCheck(kParallel))
        ->type_name("N");
    command
        .add_option("--max-failures", args->maxFailures,
                    "Start no further server after N failed (default 1)")
        ->check(NumberCheck(kMaxFailures))
        ->type_name("N");
    command
        .add_option("--wait-limit", args->waitSeconds,
                    "The most --restart waits for a server at its new address (1 to 3600 "
                    "seconds, default 60)")
        ->check(NumberCheck(kWaitLimit))
        ->type_name("SECONDS");
    return RunWith(args, RunApply);
}

}  // namespace kitectl
