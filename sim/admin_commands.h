// The commands of the admin interface (corvane-simctl, or any client of the admin
// socket), in one table: the simulator's dispatch, its "help" answer and corvane-simctl's
// --help all read it. The table knows the commands' words and who carries them out, not
// how: the simulator does (simulator_admin.cpp), so corvane-simctl links this module
// without the simulator.
//
// PORT is lpt1, lpt2, com1 or com2 and must be present on the device's model. Every
// change is saved in the state file before "ok" is answered.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

/// A command line's words, decoded: the command first, then its arguments.
using AdminWords = std::vector<std::string>;

/// The fleet as the admin commands see it; the simulator is one. Each command answers
/// zero or more lines, then "ok" or "error: WHY" (AdminError) on a line of its own.
class AdministeredFleet {
  public:
    virtual ~AdministeredFleet() = default;

    /// The device with this serial number, if the fleet has it.
    [[nodiscard]] virtual std::optional<std::size_t> FindDevice(
        const std::string& serial) const = 0;

    // The commands. `device` is the device that the first argument names, for those whose
    // first argument is SERIAL (the dispatch has found it); others ignore it.
    virtual std::string ListDevices(const AdminWords& words, std::size_t device) = 0;
    virtual std::string ShowDevice(const AdminWords& words, std::size_t device) = 0;
    virtual std::string SetOffline(const AdminWords& words, std::size_t device) = 0;
    virtual std::string SetPaperOut(const AdminWords& words, std::size_t device) = 0;
    virtual std::string AddJob(const AdminWords& words, std::size_t device) = 0;
    virtual std::string ClearQueue(const AdminWords& words, std::size_t device) = 0;
    virtual std::string StopDevice(const AdminWords& words, std::size_t device) = 0;
    virtual std::string StartDevice(const AdminWords& words, std::size_t device) = 0;
    virtual std::string UnaddressDevice(const AdminWords& words, std::size_t device) = 0;
    virtual std::string SetPrintRate(const AdminWords& words, std::size_t device) = 0;
    /// The table's own answer: every command's usage.
    std::string Help(const AdminWords& words, std::size_t device);
};

/// One command of the table.
struct AdminCommand {
    std::string_view word;
    /// How many words follow the command word; kAnyArguments: any number.
    std::size_t arguments;
    /// Its arguments as the help texts show them ("SERIAL PORT on|off"). When the first
    /// is SERIAL the command acts on that device, and the dispatch finds it first.
    std::string_view usage;
    std::string (AdministeredFleet::*handler)(const AdminWords& words, std::size_t device);
};
inline constexpr std::size_t kAnyArguments = static_cast<std::size_t>(-1);

/// Every command, in the order the help texts list them.
std::span<const AdminCommand> AdminCommands();

/// What is wrong with a command line's words, as the table alone can tell (before any
/// device is looked at): no command; a word that is no command of the table; a command
/// given too few words, too many, or a word outside its choices ("on|off"). Names the
/// command, what is wrong (the words missing, by their names in the usage) and its usage:
/// "offline: on|off missing (usage: offline SERIAL PORT on|off)". Nothing when the words
/// fit a command. corvane-simctl checks with it before it sends anything.
std::optional<std::string> CheckAdminWords(const AdminWords& words);

/// Carries out one command line's words on `fleet`: the command that the first word and
/// the number of arguments name, on the device that SERIAL names. The answer ends with
/// "ok" or "error: WHY" (WHY from CheckAdminWords for words that fit no command).
std::string RunAdminCommand(AdministeredFleet& fleet, const AdminWords& words);

/// "error: WHY", a line.
std::string AdminError(const std::string& why);

/// Every command's word and usage, joined by " | " into lines that begin with `indent`
/// and hold at most `width` characters (corvane-simctl's --help).
std::string AdminCommandSummary(std::string_view indent, std::size_t width);

}  // namespace sim
