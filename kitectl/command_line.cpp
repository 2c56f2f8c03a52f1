// kitectl's command line (CLI11): one table of commands, each adding its own subcommand;
// help on standard output, and usage errors named on standard error with their exit
// status. The words are checked first (command_words.h), so that a mistyped option or
// command is named as typed, with the word meant; a value is checked by its option.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/printable.h"
#include "kitectl/command_words.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/number_option.h"
#include "kitectl/output.h"

namespace kitectl {
namespace {

struct CommandEntry {
    const char* name;
    AddFunction add;
};

// Every command, in the order of the help.
constexpr CommandEntry kCommands[] = {
    {"show", AddShow},           {"set", AddSet},       {"restart", AddRestart},
    {"queue", AddQueue},         {"cancel", AddCancel}, {"assign", AddAssign},
    {"fleet", AddFleet},         {"check", AddCheck},   {"discover", AddDiscover},
    {"provision", AddProvision}, {"config", AddConfig},
};

constexpr const char* kFooter =
    "Exit status: 0 success, 1 refused by the server, 2 usage error, 3 no answer,\n"
    "4 not confirmed, 5 system error, 6 something differs (config plan);\n"
    "check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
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

bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

constexpr NumberRule kTimeout{0.01, 3600, false, "seconds"};

void AddCommon(CLI::App& app, Common& common) {
    app.add_flag("--json", common.json, "Print one JSON document (schema in kitectl(1))");
    app.add_option("--timeout", common.timeoutSeconds,
                   "Seconds everything asked of one server may take together, its name "
                   "lookup included (0.01 to 3600, default 5)")
        ->check(NumberCheck(kTimeout))
        ->type_name("SECONDS");
}

// "config plan" for a command of commands, else the command's name.
std::string CommandName(const CLI::App& command) {
    std::string name = command.get_name();
    for (const CLI::App* own : command.get_subcommands()) name += " " + own->get_name();
    return name;
}

// The command named on the command line as its output names it: "config plan" when the
// word after a command of commands names one of its own.
std::string CommandNameOf(int argc, char** argv, int word, const CLI::App& app) {
    std::string name = kCommands[word].name;
    const CLI::App* command = nullptr;
    for (const CLI::App* known : app.get_subcommands({})) {
        if (known->get_name() == name) command = known;
    }
    if (command == nullptr) return name;
    for (int i = 1; i + 1 < argc; ++i) {
        if (name != argv[i]) continue;
        for (const CLI::App* own : command->get_subcommands({})) {
            if (own->get_name() == argv[i + 1]) return name + " " + argv[i + 1];
        }
        break;
    }
    return name;
}

// A usage error: in the way of the command named, if it has one of its own. `hint` is
// " (see kitectl COMMAND --help)" for the parser's own messages, empty for ours, which
// say what is wrong and what was meant.
int UsageError(const CLI::App& app, int argc, char** argv, const std::vector<Command>& added,
               const std::string& what, bool hint) {
    const int word = CommandWord(argc, argv);
    const std::string command = word >= 0 ? CommandNameOf(argc, argv, word, app) : "";
    Output out(command, WantsJson(argc, argv));
    const std::string help =
        hint ? " (see kitectl " + (command.empty() ? std::string() : command + " ") + "--help)"
             : "";
    if (word >= 0 && added[word].usageError) return added[word].usageError(out, what, help);
    return out.Fail(kUsage, "usage", what + help);
}

// The parser's words for what it found wrong, made ours where they were unclear: the
// arguments left over in the order typed, and the command that is missing named (no
// hint then: the commands are listed).
struct ParseErrorText {
    std::string text;
    bool hint = true;
};

ParseErrorText TextOf(const CLI::App& app, const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        for (const CLI::App* command : app.get_subcommands()) {
            std::vector<std::string> left = command->remaining();
            for (const CLI::App* own : command->get_subcommands()) {
                if (left.empty()) left = own->remaining();
            }
            if (left.empty()) continue;
            std::string text = left.size() > 1 ? "unexpected arguments" : "unexpected argument";
            for (const std::string& word : left) text += " '" + device::Printable(word) + "'";
            return {text};
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (app.get_subcommands().empty()) {
            return {"no command given (" + CommandList() + ")", false};
        }
        // A command of commands given none of its own.
        const CLI::App* command = app.get_subcommands().front();
        const std::vector<const CLI::App*> own = command->get_subcommands({});
        if (!own.empty() && command->get_subcommands().empty()) {
            std::string list;
            for (std::size_t n = 0; n < own.size(); ++n) {
                list += (n == 0 ? "" : n + 1 < own.size() ? ", " : " or ") + own[n]->get_name();
            }
            return {"no command given (" + list + ")", false};
        }
    }
    return {error.what()};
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
        // A command of commands (config): each of its own takes the common options too.
        for (CLI::App* own : subcommand->get_subcommands({})) {
            AddCommon(*own, common);
            own->footer(kFooter);
        }
    }

    CommandWords words = CheckCommandWords(app, argc, argv, CommandList());
    if (words.error) return UsageError(app, argc, argv, added, *words.error, false);
    try {
        app.parse(words.reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ValidationError& e) {
        return UsageError(app, argc, argv, added, e.what(),
                          false);  // a value, named with its option
    } catch (const CLI::ParseError& e) {
        const ParseErrorText text = TextOf(app, e);
        return UsageError(app, argc, argv, added, text.text, text.hint);
    }

    for (std::size_t i = 0; i < added.size(); ++i) {
        if (!subcommands[i]->parsed()) continue;
        Output out(CommandName(*subcommands[i]), common.json);
        return added[i].run(out, common);
    }
    return kUsage;  // not reached: the parser requires one command
}

}  // namespace kitectl
