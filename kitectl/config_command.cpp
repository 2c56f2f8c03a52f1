// kitectl config export | plan | apply | backup: the fleet's settings kept as text
// (corvane-settings(5)). The command line's table names `config`; its commands are
// added here, and the one given runs.
#include <CLI/CLI.hpp>

#include <utility>
#include <vector>

#include "kitectl/config_commands.h"
#include "kitectl/exit_codes.h"

namespace kitectl {
namespace {

struct OwnCommand {
    const char* name;
    const char* description;
    AddFunction add;
};

constexpr OwnCommand kOwn[] = {
    {"export", "Every server's settings, written in the settings file's form", AddConfigExport},
    {"plan", "What would change on each server to make it as the settings file says",
     AddConfigPlan},
    {"apply", "Send what differs from the settings file, after showing the plan", AddConfigApply},
    {"backup", "Every server's settings, one file each, committed to a git repository",
     AddConfigBackup},
};

}  // namespace

Command AddConfig(CLI::App& command) {
    command.description("The fleet's settings as text: export, plan, apply, backup");
    command.require_subcommand(1, 1);
    std::vector<std::pair<CLI::App*, Command>> commands;
    for (const OwnCommand& own : kOwn) {
        CLI::App* sub = command.add_subcommand(own.name, own.description);
        commands.emplace_back(sub, own.add(*sub));
    }
    return {[commands](Output& out, const Common& common) {
                for (const auto& [sub, run] : commands) {
                    if (sub->parsed()) return run.run(out, common);
                }
                return static_cast<int>(kUsage);
            },
            {}};
}

}  // namespace kitectl
