// kitectl's commands as its command line knows them. Each command lives in a file of its
// own (NAME_command.cpp) with its arguments, its Add function, which gives the command's
// subcommand its description, arguments and options, and what runs it. The table of
// commands, from which the command line is built, is in command_line.cpp: a new command
// is a new file, its Add function declared here, and a row of that table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/time_limit.h"

namespace CLI {
class App;
}

namespace kitectl {

class Output;

/// Options every command takes.
struct Common {
    bool json = false;
    double timeoutSeconds = 5;  ///< everything asked of one server, together
    [[nodiscard]] device::TimeLimit Limit() const;
};

/// A command added to the parser.
struct Command {
    /// Runs it once the command line is read, printing through `out` (made for the
    /// command, with --json as given); returns the exit status.
    std::function<int(Output& out, const Common& common)> run;
    /// Ends a usage error for a command that ends it its own way (`check`, in its status
    /// line); unset, the error is named on standard error with the usage status. `hint`
    /// is " (see kitectl COMMAND --help)".
    std::function<int(Output& out, const std::string& message, const std::string& hint)> usageError;
};

/// The command that runs `run` with the arguments the parser fills in `args`.
template <typename Args>
Command RunWith(std::shared_ptr<Args> args, int (*run)(Output&, const Common&, const Args&)) {
    return {[args, run](Output& out, const Common& common) { return run(out, common, *args); }, {}};
}

/// A command's part of the command line: `command` is its subcommand, already named and
/// holding the options every command takes.
using AddFunction = Command (*)(CLI::App& command);

Command AddShow(CLI::App& command);
Command AddSet(CLI::App& command);
Command AddRestart(CLI::App& command);
Command AddQueue(CLI::App& command);
Command AddCancel(CLI::App& command);
Command AddAssign(CLI::App& command);
Command AddFleet(CLI::App& command);
Command AddCheck(CLI::App& command);
Command AddDiscover(CLI::App& command);
Command AddProvision(CLI::App& command);
/// `config`: export, plan, apply and backup of the fleet's settings as text (config_*.cpp).
Command AddConfig(CLI::App& command);

/// The whole program: reads the command line and runs the command.
int Main(int argc, char** argv);

}  // namespace kitectl
