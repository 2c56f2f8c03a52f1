// corvane-simctl's command line:
//
//   corvane-simctl [--admin SOCKET] [--server-user NAME] COMMAND [ARGUMENT]...
//   corvane-simctl --help | --version
//
// The options come before the command; the command's own words are never options.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct SimctlOptions {
    std::string adminSocket;           ///< --admin; empty: $CORVANE_SIM_ADMIN, else the default
    std::string serverUser;            ///< --server-user; empty: own user and root only
    std::vector<std::string> command;  ///< the command and its arguments
};

enum class SimctlCommandLine { kRun, kHelp, kVersion, kError };

/// Parses argv[1..]; on kError `error` names the problem.
SimctlCommandLine ParseSimctlCommandLine(int argc, const char* const* argv, SimctlOptions& options,
                                         std::string& error);

/// The --help text.
std::string SimctlUsageText();

}  // namespace sim
