// kitectl's command line (CLI11): the commands, their arguments and options, help on
// standard output, and usage errors named on standard error with their exit status.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "output.h"

namespace kitectl {
namespace {

constexpr const char* kCommandNames[] = {"show",   "set",    "restart", "queue",
                                         "cancel", "assign", "fleet",   "check"};

constexpr const char* kFooter =
    "Exit status: 0 success, 1 refused by the server, 2 usage error, 3 no answer,\n"
    "4 not confirmed, 5 system error; check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
    "See kitectl(1).";

// The command named on the command line (the first word that is one), or "".
std::string CommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* name : kCommandNames) {
            if (std::strcmp(argv[i], name) == 0) return name;
        }
    }
    return "";
}

// A word where the command belongs that is none: the first that is not an option (nor
// the value of --timeout).
std::string UnknownCommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        if (i > 1 && std::strcmp(argv[i - 1], "--timeout") == 0) continue;
        return argv[i];
    }
    return "";
}

bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

void AddCommon(CLI::App& app, Common& common) {
    app.add_flag("--json", common.json, "Print one JSON document (schema in kitectl(1))");
    app.add_option("--timeout", common.timeoutSeconds,
                   "Seconds each connect, send and receive may wait (default 5)")
        ->check(CLI::Range(0.01, 3600.0))
        ->type_name("SECONDS");
}

CLI::App* AddCommand(CLI::App& app, const char* name, const char* description, Common& common) {
    CLI::App* command = app.add_subcommand(name, description);
    AddCommon(*command, common);
    command->footer(kFooter);
    return command;
}

void AddHost(CLI::App* command, std::string& host) {
    command->add_option("HOST", host, "Print server name or dotted address")->required();
}

void Take(const CLI::Option* option, const std::string& value, std::optional<std::string>* out) {
    if (option->count() > 0) *out = value;
}

}  // namespace

device::TimeLimit Common::Limit() const {
    const auto milliseconds = static_cast<long long>(timeoutSeconds * 1000);
    return device::TimeLimit::Of(std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 1));
}

int Main(int argc, char** argv) {
    CLI::App app{
        "kitectl: Corvane print servers from the command line, for scripts, monitoring and "
        "whole fleets.",
        "kitectl"};
    app.set_version_flag("--version", std::string("kitectl ") + KITECTL_VERSION);
    app.require_subcommand(1, 1);
    app.footer(kFooter);
    Common common;
    AddCommon(app, common);

    ShowArgs show;
    CLI::App* showCommand =
        AddCommand(app, "show", "Serial, model, ports, addresses and each port's settings", common);
    AddHost(showCommand, show.host);

    SetArgs set;
    std::string address, gateway, mask, speed;
    CLI::App* setCommand =
        AddCommand(app, "set", "Change settings: sends only what differs, in SET's order", common);
    AddHost(setCommand, set.host);
    const CLI::Option* addressOption =
        setCommand->add_option("--address", address, "New address (taken at the next restart)")
            ->type_name("A");
    const CLI::Option* gatewayOption =
        setCommand->add_option("--gateway", gateway, "Default gateway ('' for none)")
            ->type_name("G");
    const CLI::Option* maskOption =
        setCommand->add_option("--mask", mask, "Subnet mask")->type_name("M");
    setCommand->add_option("--report", set.report, "Report option of a port (repeatable)")
        ->type_name("PORT=on|off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    setCommand->add_option("--postscript", set.postScript, "PostScript option of a port")
        ->type_name("PORT=on|off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    const CLI::Option* speedOption =
        setCommand->add_option("--speed", speed, "Parallel port speed")->type_name("S1..S5");
    setCommand->add_option("--baud", set.baud, "Baud rate of COM1 or COM2")
        ->type_name("PORT=RATE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    setCommand->add_flag("--dry-run", set.dryRun, "Print the commands it would send, send none");

    RestartArgs restart;
    std::string newAddress;
    CLI::App* restartCommand = AddCommand(app, "restart", "Restart the print server", common);
    AddHost(restartCommand, restart.host);
    restartCommand->add_flag("--wait", restart.wait, "Wait until it answers again");
    const CLI::Option* newAddressOption =
        restartCommand
            ->add_option("--new-address", newAddress, "Wait for it at this address (set before)")
            ->type_name("A");
    restartCommand
        ->add_option("--wait-limit", restart.waitSeconds, "The most --wait waits (default 60)")
        ->check(CLI::Range(1.0, 3600.0))
        ->type_name("SECONDS");

    QueueArgs queue;
    std::string queuePort;
    CLI::App* queueCommand = AddCommand(app, "queue", "Each present port's queue", common);
    AddHost(queueCommand, queue.host);
    const CLI::Option* queuePortOption =
        queueCommand->add_option("PORT", queuePort, "LPT1, LPT2, COM1 or COM2 (default all)");

    CancelArgs cancel;
    CLI::App* cancelCommand = AddCommand(app, "cancel", "Remove the job in hand on a port", common);
    AddHost(cancelCommand, cancel.host);
    cancelCommand->add_option("PORT", cancel.port, "LPT1, LPT2, COM1 or COM2")->required();
    cancelCommand->add_flag("-y,--yes", cancel.yes, "Do not ask for confirmation");

    AssignArgs assign;
    std::string interfaceName;
    CLI::App* assignCommand =
        AddCommand(app, "assign", "Give a print server its address (a RARP reply)", common);
    assignCommand->add_option("SERIAL", assign.serial, "The print server's 8-digit serial")
        ->required();
    assignCommand->add_option("ADDRESS", assign.address, "The address to give it")->required();
    const CLI::Option* interfaceOption =
        assignCommand->add_option("--interface", interfaceName, "Send out of this interface only")
            ->type_name("IF");

    FleetArgs fleet;
    double watch = 0;
    CLI::App* fleetCommand =
        AddCommand(app, "fleet", "Every server of the host file, asked at once", common);
    fleetCommand->add_option("--hosts", fleet.hosts, "Host file (default corvane.ini)")
        ->type_name("FILE");
    const CLI::Option* watchOption =
        fleetCommand->add_option("--watch", watch, "Ask again every SECONDS until interrupted")
            ->type_name("SECONDS");

    CheckArgs check;
    int warnJobs = 0;
    CLI::App* checkCommand =
        AddCommand(app, "check", "A monitoring check with performance data", common);
    AddHost(checkCommand, check.host);
    const CLI::Option* warnJobsOption =
        checkCommand->add_option("--warn-jobs", warnJobs, "WARNING above N jobs in hand")
            ->type_name("N");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string command = CommandWord(argc, argv);
        Output out(command, WantsJson(argc, argv));
        const std::string hint =
            " (see kitectl " + (command.empty() ? std::string() : command + " ") + "--help)";
        if (command == "check") {
            std::fprintf(stderr, "kitectl: check: %s%s\n", e.what(), hint.c_str());
            out.Document()["status"] = "UNKNOWN";
            out.Document()["line"] = std::string("CORVANE UNKNOWN - ") + e.what();
            out.Document()["ok"] = false;
            out.Document()["error"] = {{"kind", "usage"}, {"message", e.what()}};
            if (!out.Json()) std::printf("CORVANE UNKNOWN - %s\n", e.what());
            return out.Succeed(kCheckUnknown);
        }
        const std::string unknown = command.empty() ? UnknownCommandWord(argc, argv) : "";
        if (!unknown.empty()) {
            return out.Fail(kUsage, "usage",
                            "unknown command '" + Printable(unknown) +
                                "' (show, set, restart, queue, cancel, assign, fleet or check)");
        }
        return out.Fail(kUsage, "usage", e.what() + hint);
    }

    if (showCommand->parsed()) return RunShow(common, show);
    if (setCommand->parsed()) {
        Take(addressOption, address, &set.address);
        Take(gatewayOption, gateway, &set.gateway);
        Take(maskOption, mask, &set.mask);
        Take(speedOption, speed, &set.speed);
        return RunSet(common, set);
    }
    if (restartCommand->parsed()) {
        Take(newAddressOption, newAddress, &restart.newAddress);
        return RunRestart(common, restart);
    }
    if (queueCommand->parsed()) {
        Take(queuePortOption, queuePort, &queue.port);
        return RunQueue(common, queue);
    }
    if (cancelCommand->parsed()) return RunCancel(common, cancel);
    if (assignCommand->parsed()) {
        Take(interfaceOption, interfaceName, &assign.interfaceName);
        return RunAssign(common, assign);
    }
    if (fleetCommand->parsed()) {
        if (watchOption->count() > 0) fleet.watchSeconds = watch;
        return RunFleet(common, fleet);
    }
    if (warnJobsOption->count() > 0) check.warnJobs = warnJobs;
    return RunCheck(common, check);
}

}  // namespace kitectl
