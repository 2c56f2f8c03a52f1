// kitectl's command line (CLI11): one table of commands, each adding its own subcommand;
// help on standard output, and usage errors named on standard error with their exit
// status.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "output.h"
#include "printable.h"

namespace kitectl {
namespace {

struct CommandEntry {
    const char* name;
    AddFunction add;
};

// Every command, in the order of the help.
constexpr CommandEntry kCommands[] = {
    {"show", AddShow},     {"set", AddSet},       {"restart", AddRestart}, {"queue", AddQueue},
    {"cancel", AddCancel}, {"assign", AddAssign}, {"fleet", AddFleet},     {"check", AddCheck},
};

constexpr const char* kFooter =
    "Exit status: 0 success, 1 refused by the server, 2 usage error, 3 no answer,\n"
    "4 not confirmed, 5 system error; check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
    "See kitectl(1).";

// "show, set, ... or check".
std::string CommandList() {
    std::string list;
    const std::size_t count = std::size(kCommands);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += i + 1 < count ? ", " : " or ";
        list += kCommands[i].name;
    }
    return list;
}

// The command named on the command line (the first word that is one), or -1.
int CommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (std::size_t c = 0; c < std::size(kCommands); ++c) {
            if (std::strcmp(argv[i], kCommands[c].name) == 0) return static_cast<int>(c);
        }
    }
    return -1;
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

// A usage error: in the way of the command named, if it has one of its own.
int UsageError(int argc, char** argv, const std::vector<Command>& added, const char* what) {
    const int word = CommandWord(argc, argv);
    const std::string command = word >= 0 ? kCommands[word].name : "";
    Output out(command, WantsJson(argc, argv));
    const std::string hint =
        " (see kitectl " + (command.empty() ? std::string() : command + " ") + "--help)";
    if (word >= 0 && added[word].usageError) return added[word].usageError(out, what, hint);
    const std::string unknown = command.empty() ? UnknownCommandWord(argc, argv) : "";
    if (!unknown.empty()) {
        return out.Fail(
            kUsage, "usage",
            "unknown command '" + device::Printable(unknown) + "' (" + CommandList() + ")");
    }
    return out.Fail(kUsage, "usage", what + hint);
}

}  // namespace

device::TimeLimit Common::Limit() const {
    const auto milliseconds = static_cast<long long>(timeoutSeconds * 1000);
    return device::TimeLimit::PerServer(
        std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 1));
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

    std::vector<CLI::App*> subcommands;
    std::vector<Command> added;
    for (const CommandEntry& entry : kCommands) {
        CLI::App* subcommand = app.add_subcommand(entry.name);
        AddCommon(*subcommand, common);
        subcommand->footer(kFooter);
        subcommands.push_back(subcommand);
        added.push_back(entry.add(*subcommand));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(argc, argv, added, e.what());
    }

    for (std::size_t i = 0; i < added.size(); ++i) {
        if (!subcommands[i]->parsed()) continue;
        Output out(kCommands[i].name, common.json);
        return added[i].run(out, common);
    }
    return kUsage;  // not reached: the parser requires one command
}

}  // namespace kitectl
