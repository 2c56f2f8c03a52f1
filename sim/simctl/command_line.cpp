/*
 * Parses corvane-simctl's options and builds its help text, which embeds the admin command
 * summary. ReadOptions walks the options and hands each one to the take lambda. The lambda fills
 * SimctlOptions, or records help or version in result. The words after the options become the
 * command.
 */
#include "sim/simctl/command_line.h"

#include "sim/admin_commands.h"
#include "sim/option_reader.h"

namespace sim {

std::string SimctlUsageText() {
    return "Usage: corvane-simctl [--admin SOCKET] [--server-user NAME] COMMAND [ARGUMENT]...\n"
           "Sends one command to a running corvane-sim and prints its answer.\n"
           "\n"
           "  --admin SOCKET      the simulator's admin socket; default $CORVANE_SIM_ADMIN,\n"
           "                      else the simulator's own default ($XDG_RUNTIME_DIR/corvane-sim/\n"
           "                      admin, or /run/corvane-sim/admin for root)\n"
           "  --server-user NAME  also trust a simulator run by user NAME (e.g. the service's\n"
           "                      corvane-sim); otherwise only one of your own user or root's\n"
           "  --help, --version\n"
           "\n"
           "Commands (see corvane-sim(1)):\n" +
           AdminCommandSummary("  ", 80) +
           "\n"
           "Exit status: 0 the simulator answered ok, 1 it answered an error, 2 a wrong\n"
           "command line (nothing is sent) or no simulator to answer.\n";
}

SimctlCommandLine ParseSimctlCommandLine(int argc, const char* const* argv, SimctlOptions& options,
                                         std::string& error) {
    // Ids from 256 on lie past every character code, so the long-only options never collide with
    // 'h'.
    enum : int { kHelp = 'h', kVersion = 256, kAdmin, kServerUser };
    static constexpr option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"admin", required_argument, nullptr, kAdmin},
        {"server-user", required_argument, nullptr, kServerUser},
    };
    auto result = SimctlCommandLine::kRun;
    // Returning false stops the option reading; why is set only for real errors, not for help or
    // version.
    const auto take = [&](int id, const char* value, std::string& why) {
        switch (id) {
            case kHelp:
                result = SimctlCommandLine::kHelp;
                return false;
            case kVersion:
                result = SimctlCommandLine::kVersion;
                return false;
            case kAdmin:
                options.adminSocket = value;
                // An empty value, as in --admin "", is refused here rather than later falling back
                // to the default socket.
                if (options.adminSocket.empty()) why = "--admin: a socket path is needed";
                return !options.adminSocket.empty();
            case kServerUser:
                options.serverUser = value;
                if (options.serverUser.empty()) why = "--server-user: a user name is needed";
                return !options.serverUser.empty();
            default:
                why = "unknown option (try --help)";
                return false;
        }
    };
    const int first = ReadOptions(argc, argv, kOptions, "h", take, error);
    // Help or version wins whatever first holds, since take returned false on purpose for them.
    if (result != SimctlCommandLine::kRun) return result;
    if (first < 0) return SimctlCommandLine::kError;
    // Only options and no command: for example, argv {simctl, --admin, s} gives first 3, equal to
    // argc.
    if (first >= argc) {
        error = "no command given (try --help)";
        return SimctlCommandLine::kError;
    }
    // The remaining words are copied as given; later checks and encoding happen in main.
    options.command.assign(argv + first, argv + argc);
    return SimctlCommandLine::kRun;
}

}  // namespace sim
