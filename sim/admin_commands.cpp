#include "admin_commands.h"

#include <algorithm>

namespace sim {
namespace {

using Fleet = AdministeredFleet;

// clang-format off
constexpr AdminCommand kCommands[] = {
    // one line per device: serial, model, ports, state, addresses, jobs
    {"list",       0, "",                                &Fleet::ListDevices},
    // settings, ports and queues of one device
    {"show",       1, "SERIAL",                          &Fleet::ShowDevice},
    // take a port off line or back
    {"offline",    3, "SERIAL PORT on|off",              &Fleet::SetOffline},
    // a port runs out of paper, or gets it back
    {"paper-out",  3, "SERIAL PORT on|off",              &Fleet::SetPaperOut},
    // a job into a port's queue; answers "job N"
    {"add-job",    6, "SERIAL PORT FILE USER HOST SIZE", &Fleet::AddJob},
    // empty a port's queue
    {"clear",      2, "SERIAL PORT",                     &Fleet::ClearQueue},
    // the device answers nothing until started
    {"stop",       1, "SERIAL",                          &Fleet::StopDevice},
    // the device serves again
    {"start",      1, "SERIAL",                          &Fleet::StartDevice},
    // forget its address; it waits for a RARP reply
    {"unaddress",  1, "SERIAL",                          &Fleet::UnaddressDevice},
    // bytes printed per second by every device (0: jobs stay until removed)
    {"print-rate", 1, "N",                               &Fleet::SetPrintRate},
    // this list
    {"help",       kAnyArguments, "",                    &Fleet::Help},
};
// clang-format on

constexpr std::size_t WordCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++count;
    }
    return count;
}
static_assert(std::all_of(std::begin(kCommands), std::end(kCommands),
                          [](const AdminCommand& c) {
                              return c.arguments == kAnyArguments ||
                                     c.arguments == WordCount(c.usage);
                          }),
              "a command's usage names as many arguments as it takes");

bool ActsOnDevice(const AdminCommand& command) {
    return command.usage.starts_with("SERIAL");
}

std::string Usage(const AdminCommand& command) {
    std::string text(command.word);
    if (!command.usage.empty()) text += " " + std::string(command.usage);
    return text;
}

const AdminCommand* FindCommand(const AdminWords& words) {
    for (const AdminCommand& command : kCommands) {
        if (command.word == words.front() &&
            (command.arguments == kAnyArguments || command.arguments == words.size() - 1)) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const AdminCommand> AdminCommands() {
    return kCommands;
}

std::string AdminError(const std::string& why) {
    return "error: " + why + "\n";
}

std::string RunAdminCommand(AdministeredFleet& fleet, const AdminWords& words) {
    if (words.empty()) return AdminError("no command (try help)");
    const AdminCommand* command = FindCommand(words);
    if (command != nullptr && !ActsOnDevice(*command)) return (fleet.*command->handler)(words, 0);
    if (words.size() < 2) return AdminError("unknown command or missing arguments (try help)");
    const auto device = fleet.FindDevice(words[1]);
    if (!device) return AdminError("no device " + words[1]);
    if (command == nullptr) return AdminError("unknown command or wrong arguments (try help)");
    return (fleet.*command->handler)(words, *device);
}

std::string AdministeredFleet::Help(const AdminWords& /*words*/, std::size_t /*device*/) {
    std::string text;
    for (const AdminCommand& command : kCommands) text += Usage(command) + "\n";
    return text + "ok\n";
}

std::string AdminCommandSummary(std::string_view indent, std::size_t width) {
    std::string text;
    std::string line(indent);
    for (const AdminCommand& command : kCommands) {
        const std::string usage = Usage(command);
        if (line.size() > indent.size() && line.size() + 3 + usage.size() > width) {
            text += line + "\n";
            line = indent;
        }
        if (line.size() > indent.size()) line += " | ";
        line += usage;
    }
    return text + line + "\n";
}

}  // namespace sim
