// kitectl config: the fleet's settings as text. One command of commands, each in a file
// of its own (config_NAME.cpp) with its Add function, which gives its subcommand (named,
// with the common options) its description, arguments and options.
#pragma once

#include "kitectl/commands.h"

namespace kitectl {

Command AddConfigExport(CLI::App& command);
Command AddConfigPlan(CLI::App& command);
Command AddConfigApply(CLI::App& command);
Command AddConfigBackup(CLI::App& command);

}  // namespace kitectl
