#include "sim/admin_commands.h"

#include <algorithm>
#include <iterator>

#include "sim/text.h"

namespace sim {
namespace {

using Fleet = AdministeredFleet;

// The most of a caller's word that a message shows.
constexpr std::size_t kShownMax = 40;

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

const AdminCommand* FindCommand(std::string_view word) {
    for (const AdminCommand& command : kCommands) {
        if (command.word == word) return &command;
    }
    return nullptr;
}

// "on|off" takes on or off; other usage words name a value of the caller's.
bool OneOf(std::string_view choices, std::string_view word) {
    const std::vector<std::string_view> each = SplitAt(choices, '|');
    return std::find(each.begin(), each.end(), word) != each.end();
}

// A word of the caller's as a message shows it.
std::string Shown(std::string_view word) {
    return "'" + CleanText(word, kShownMax) + "'";
}

std::string Joined(std::span<const std::string_view> words) {
    std::string text;
    for (const std::string_view word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// "list, show, ... or help".
std::string CommandWords() {
    std::string text;
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        if (i > 0) text += i + 1 < std::size(kCommands) ? ", " : " or ";
        text += kCommands[i].word;
    }
    return text;
}

}  // namespace

std::optional<std::string> CheckAdminWords(const AdminWords& words) {
    if (words.empty()) return "no command (" + CommandWords() + ")";
    const AdminCommand* command = FindCommand(words.front());
    if (command == nullptr) {
        return "unknown command " + Shown(words.front()) + " (" + CommandWords() + ")";
    }
    if (command->arguments == kAnyArguments) return std::nullopt;
    const std::string usage = " (usage: " + Usage(*command) + ")";
    const std::string name(command->word);
    const std::vector<std::string_view> expected = SplitWords(command->usage, " ");
    const std::size_t given = words.size() - 1;
    if (given < expected.size()) {
        const std::span<const std::string_view> missing(expected.begin() + given, expected.end());
        return name + ": " + Joined(missing) + " missing" + usage;
    }
    if (given > expected.size()) {
        std::string extra;
        for (std::size_t i = 1 + expected.size(); i < words.size(); ++i) {
            extra += " " + Shown(words[i]);
        }
        return name + ": unexpected" + extra + usage;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string_view choices = expected[i];
        if (choices.find('|') == std::string_view::npos || OneOf(choices, words[i + 1])) continue;
        const std::vector<std::string_view> each = SplitAt(choices, '|');
        const std::span<const std::string_view> before(each.begin(), each.end() - 1);
        return name + ": " + Joined(before) + " or " + std::string(each.back()) + ", not " +
               Shown(words[i + 1]) + usage;
    }
    return std::nullopt;
}

std::span<const AdminCommand> AdminCommands() {
    return kCommands;
}

std::string AdminError(const std::string& why) {
    return "error: " + why + "\n";
}

std::string RunAdminCommand(AdministeredFleet& fleet, const AdminWords& words) {
    if (const auto wrong = CheckAdminWords(words)) return AdminError(*wrong);
    const AdminCommand* command = FindCommand(words.front());
    if (!ActsOnDevice(*command)) return (fleet.*command->handler)(words, 0);
    const auto device = fleet.FindDevice(words[1]);
    if (!device) return AdminError("no device " + CleanText(words[1], kShownMax));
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
