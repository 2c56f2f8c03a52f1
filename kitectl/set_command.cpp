// kitectl set HOST [options]: SET from the command line. Every option is checked before
// anything is sent (addresses by SET's own check, ReadSetAddress); then the settings are
// read (ReadDevice), the options laid over what was read, and the device client's plan
// (PlanSet) sends only what differs, in SET's order, stopping at the first refusal.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/set_plan.h"
#include "kitectl/ask_server.h"
#include "kitectl/change_entries.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "kitectl/port_words.h"
#include "kitectl/server_facts.h"
#include "kitectl/text_table.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

// The options as typed, not yet checked; ReadOptions turns them into a Wanted. An empty optional
// means the option was not given, which is not the same as a given empty text such as --gateway
// ''.
struct SetArgs {
    std::string host;
    std::optional<std::string> address;
    std::optional<std::string> gateway;
    std::optional<std::string> mask;
    std::vector<std::string> report;      // PORT=on|off
    std::vector<std::string> postScript;  // PORT=on|off
    std::optional<std::string> speed;     // S1..S5
    std::vector<std::string> baud;        // PORT=RATE
    bool dryRun = false;
};

// A value for each port (device::PortSlot finds a port's).
using PortValues = std::array<int, device::kPortCount>;

// What the options ask for, checked; -1 (or no address) where an option was not given.
struct Wanted {
    std::optional<std::uint32_t> address, gateway, mask;
    PortValues report{-1, -1, -1, -1};
    PortValues postScript{-1, -1, -1, -1};
    int speedCode = -1;
    PortValues baudRate{-1, -1, -1, -1};  // COM1 and COM2 only
    // A port is pushed once for each assignment that names it, so it may appear more than once:
    // --report COM1=on --baud COM1=9600 puts COM1 in twice. RefuseAbsentPorts only searches the
    // list, so repeats do no harm.
    std::vector<int> portsNamed;          // every port an option names, for the presence check
};

// An empty gateway or mask means none, as in SET.
bool ReadAddressOption(const char* name, const std::optional<std::string>& text, bool emptyIsNone,
                       std::optional<std::uint32_t>* value, std::string* why) {
    if (!text) return true;
    std::uint32_t address = 0;
    // Only gateway and mask pass emptyIsNone, so only they go through ReadSetGatewayOrMask and may
    // be empty; the address always goes through ReadSetAddress. A failed read leaves *value
    // untouched.
    const bool read = emptyIsNone ? device::ReadSetGatewayOrMask(text->c_str(), &address)
                                  : device::ReadSetAddress(text->c_str(), &address);
    if (!read) {
        *why = std::string("invalid ") + name + " '" + device::Printable(*text) + "'";
        return false;
    }
    *value = address;
    return true;
}

std::string UnknownPort(const std::string& port) {
    return "unknown port '" + device::Printable(port) + "' (LPT1, LPT2, COM1 or COM2)";
}

// PORT=VALUE options, each port at most once: `read` turns a port's value into what is
// kept, or -1 with the reason in `why`.
using ValueReader = std::function<int(int port, const std::string& value, std::string* why)>;

// Each assignment is split, its port found, its value read and its slot checked, in that order.
// The first failure stops with its reason, and slots and named entries filled by earlier
// assignments stay filled.
bool ReadPortOptions(const char* option, const char* form,
                     const std::vector<std::string>& assignments, const ValueReader& read,
                     PortValues* values, std::vector<int>* named, std::string* why) {
    for (const std::string& assignment : assignments) {
        std::string port;
        std::string value;
        if (!SplitAssignment(assignment, &port, &value)) {
            *why = std::string(option) + " '" + device::Printable(assignment) + "': " + form +
                   " expected";
            return false;
        }
        const int number = device::PortNumberOf(port);
        if (number == 0) {
            *why = std::string(option) + ": " + UnknownPort(port);
            return false;
        }
        const std::string name = std::string(option) + " " + device::PortName(number);
        std::string reason;
        // The value is read before the duplicate check, so --report COM1=on --report COM1=x is
        // refused for 'x', not for COM1 given twice.
        const int kept = read(number, value, &reason);
        if (kept < 0) {
            *why = name;
            *why += ": ";
            *why += reason;
            return false;
        }
        int& slot = device::PortSlot(*values, number);
        // Slots start at -1 and every kept value is 0 or more, so a slot at 0 or above was filled
        // by an earlier assignment of the same option: --report COM1=on --report COM1=off ends
        // with '--report COM1 given twice'.
        if (slot >= 0) {
            *why = name + " given twice";
            return false;
        }
        slot = kept;
        named->push_back(number);
    }
    return true;
}

// The port is ignored; SwitchOf's result is kept as it is, and a negative result is the refusal.
int ReadSwitch(int, const std::string& value, std::string* why) {
    const int on = SwitchOf(value);
    if (on < 0) *why = "on or off expected, not '" + device::Printable(value) + "'";
    return on;
}

int ReadBaud(int port, const std::string& value, std::string* why) {
    // Port numbers below 3 are refused as parallel ports before the rate is looked at.
    if (port < 3) {
        *why = "a parallel port; baud rates are for COM1 and COM2";
        return -1;
    }
    const std::uint16_t rate = BaudRateOf(value);
    // BaudRateOf gives 0 for a text it does not know; a known 16-bit rate is kept in the int slot
    // unchanged.
    if (rate == 0) {
        *why = "invalid baud rate '" + device::Printable(value) + "' (" + BaudRateList() + ")";
        return -1;
    }
    return rate;
}

// The || chain stops at the first option that fails, so this order decides which error is
// reported: address, gateway, mask, then --report, --postscript and --baud, then --speed, and only
// when all are valid the check that something was asked.
bool ReadOptions(const SetArgs& args, Wanted* wanted, std::string* why) {
    if (!ReadAddressOption("address", args.address, false, &wanted->address, why) ||
        !ReadAddressOption("gateway", args.gateway, true, &wanted->gateway, why) ||
        !ReadAddressOption("mask", args.mask, true, &wanted->mask, why) ||
        !ReadPortOptions("--report", "PORT=on or PORT=off", args.report, ReadSwitch,
                         &wanted->report, &wanted->portsNamed, why) ||
        !ReadPortOptions("--postscript", "PORT=on or PORT=off", args.postScript, ReadSwitch,
                         &wanted->postScript, &wanted->portsNamed, why) ||
        !ReadPortOptions("--baud", "PORT=RATE", args.baud, ReadBaud, &wanted->baudRate,
                         &wanted->portsNamed, why)) {
        return false;
    }
    if (args.speed) {
        wanted->speedCode = SpeedCodeOf(*args.speed);
        if (wanted->speedCode < 0) {
            *why = "invalid speed '" + device::Printable(*args.speed) + "' (S1, S2, S3, S4 or S5)";
            return false;
        }
    }
    // portsNamed stands for all three port options at once, because each valid assignment adds to
    // it. So 'kitectl set HOST --dry-run' alone is refused here, before any connection.
    const bool any = wanted->address || wanted->gateway || wanted->mask ||
                     !wanted->portsNamed.empty() || wanted->speedCode >= 0;
    if (!any) {
        *why =
            "nothing to set: give --address, --gateway, --mask, --report, --postscript, "
            "--speed or --baud";
        return false;
    }
    return true;
}

// What was shown, with what the options ask laid over it.
device::SetEntries EntriesOf(const device::ShownSettings& shown, const Wanted& wanted) {
    // Starting from EntriesAsShown makes every setting that was not asked for equal to what was
    // read, so PlanSet finds no difference and sends nothing for it.
    device::SetEntries entries = device::EntriesAsShown(shown);
    if (wanted.address) entries.address = *wanted.address;
    if (wanted.gateway) entries.gateway = *wanted.gateway;
    if (wanted.mask) entries.subnetMask = *wanted.mask;
    for (const int port : device::kPortNumbers) {
        // A port's asked value replaces the shown one only when it was asked (0 or more); -1
        // leaves the shown value.
        const auto lay = [port](const PortValues& asked, auto& slots) {
            if (device::PortSlot(asked, port) >= 0) {
                device::PortSlot(slots, port) = device::PortSlot(asked, port);
            }
        };
        lay(wanted.report, entries.report);
        lay(wanted.postScript, entries.postScript);
        const int rate = device::PortSlot(wanted.baudRate, port);
        // ReadBaud has already refused parallel ports; this test also keeps a parallel port from
        // ever reaching SerialSlot.
        if (!device::IsParallelPort(port) && rate >= 0) {
            device::SerialSlot(entries.baudRate, port) = static_cast<std::uint16_t>(rate);
        }
    }
    if (wanted.speedCode >= 0) entries.speedCode = wanted.speedCode;
    return entries;
}

struct Described {
    const char* key;  // for JSON
    std::string label;
    std::string value;
};

Described Describe(const device::PlannedCommand& step) {
    // Settings without a port carry portNumber 0 and get an empty port name. The three address
    // settings hold their address in param1 and are written dotted; the others hold their value in
    // param2.
    const std::string port = step.portNumber > 0 ? device::PortName(step.portNumber) : "";
    const auto dotted = [&] { return std::string(platform::net::InetNtoa(step.param1).c_str()); };
    switch (step.setting) {
        case device::Setting::kAddress:
            return {"address", "address", dotted()};
        case device::Setting::kGateway:
            return {"gateway", "gateway", dotted()};
        case device::Setting::kSubnetMask:
            return {"mask", "subnet mask", dotted()};
        case device::Setting::kReport:
            return {"report", port + " Report", step.param2 == device::REPORT_ON ? "on" : "off"};
        case device::Setting::kPostScript:
            return {"postscript", port + " PostScript",
                    step.param2 == device::POSTSCRIPT_ON ? "on" : "off"};
        case device::Setting::kSpeed:
            return {"speed", "parallel speed",
                    device::SpeedText(static_cast<std::uint8_t>(step.param2))};
        case device::Setting::kBaudRate:
            return {"baud", port + " baud rate", std::to_string(step.param2)};
    }
    return {"", "", ""};
}

// A port an option names that the model lacks refuses the whole set before anything is
// sent, naming every such port: "03612345 (model 36) at 127.0.0.2 has no port COM1 or
// COM2 (it has LPT1 LPT2): nothing was sent". Returns the exit status, or 0 when every
// port named is there.
int RefuseAbsentPorts(Output& out, const device::ServerTarget& target,
                      const device::Identity& identity, const std::vector<int>& named) {
    std::vector<int> absent;  // in the order of the ports, whatever the order of the options
    for (const int port : device::kPortNumbers) {
        if (!identity.ports.Has(port) &&
            std::find(named.begin(), named.end(), port) != named.end()) {
            absent.push_back(port);
        }
    }
    if (absent.empty()) return 0;
    std::string ports;
    nlohmann::json names = nlohmann::json::array();
    for (std::size_t i = 0; i < absent.size(); ++i) {
        // ', ' goes between names and ' or ' before the last one: absent LPT2, COM1 and COM2 give
        // 'LPT2, COM1 or COM2'.
        if (i > 0) ports += i + 1 < absent.size() ? ", " : " or ";
        ports += device::PortName(absent[i]);
        names.push_back(device::PortName(absent[i]));
    }
    // A usage failure ('absent-port') whose JSON lists the absent names under absent_ports.
    return out.Fail(kUsage, "absent-port",
                    device::Printable(identity.SerialText()) + " (model " +
                        device::Printable(identity.ModelCode()) + ") at " + target.address +
                        " has no port " + ports + " (it has " + PortList(identity.ports) +
                        "): nothing was sent",
                    {{"absent_ports", names}});
}

// Checks the options without touching the network, then aims at the host, reads identity and
// settings, and refuses absent ports. After that it plans, and either runs the plan or, with
// --dry-run, only lists it.
int RunSet(Output& out, const Common& common, const SetArgs& args) {
    Wanted wanted;
    std::string why;
    if (!ReadOptions(args, &wanted, &why)) return out.Fail(kUsage, "usage", why);
    ServerOpening server;
    if (!server.Aim(args.host, common)) return server.Fail(out);
    // dry_run and an empty changes array go into the document before the reading, so a failure
    // from Ask onward still carries them.
    out.Document()["dry_run"] = args.dryRun;
    out.Document()["changes"] = nlohmann::json::array();
    if (!server.Ask(out, common, {Reading::kSettings})) return server.Fail(out);
    const device::ServerTarget& target = server.target;
    const device::DeviceReading& reading = server.answer.reading;
    device::PutIdentity(out.Document(), reading.identity);
    if (const int failed = RefuseAbsentPorts(out, target, reading.identity, wanted.portsNamed)) {
        return failed;
    }

    device::ShownSettings shown;
    device::RememberShown(reading.settings, reading.identity.ports, shown);
    const std::vector<device::PlannedCommand> plan =
        device::PlanSet(shown, EntriesOf(shown, wanted), reading.identity.ports);
    std::string text = TargetLine(target);
    // When nothing differs, the command succeeds with the target line only, and changes stays an
    // empty array.
    if (plan.empty()) {
        out.Text(text + "nothing differs: nothing sent\n");
        return out.Succeed();
    }

    device::PlanRun run;
    // A dry run never calls RunPlan. run keeps its default, and every later use of it sits behind
    // a dryRun test or after the dry-run return.
    if (!args.dryRun) {
        run = device::RunPlan(server.session, plan);
        // The record is made before the connection check, so a run whose connection failed is
        // recorded too. The sixth argument is true only when the connection held and a step was
        // not done.
        RecordSettings("set", args.host, reading, plan, run.done,
                       run.connected && run.done < plan.size(), run.failure);
        // A failed connection ends with no table, exit kNoAnswer, and the socket error in the
        // text.
        if (!run.connected) {
            return out.Fail(kNoAnswer, "no-answer", NoConnectionText(target, run.failure.error));
        }
    }
    TextTable table;
    nlohmann::json& changes = out.Document()["changes"];
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const device::PlannedCommand& step = plan[i];
        const Described d = Describe(step);
        // For a plan of three steps with run.done == 1: the first step is 'done', the second,
        // where the run stopped, is 'refused', and the third is 'not-sent'.
        const char* status = args.dryRun     ? "planned"
                             : i < run.done  ? "done"
                             : i == run.done ? "refused"
                                             : "not-sent";
        table.AddRow(
            {d.label, d.value,
             args.dryRun ? "command " + std::to_string(step.command) : std::string(status)});
        changes.push_back(
            {{"setting", d.key},
             {"port", step.portNumber > 0 ? nlohmann::json(device::PortName(step.portNumber))
                                          : nlohmann::json(nullptr)},
             {"value", d.value},
             {"command", step.command},
             {"status", status}});
    }
    text += args.dryRun ? "would send, in this order:\n" : "";
    out.Text(text + table.Render());
    if (args.dryRun) return out.Succeed();

    // Only the plan's first step is checked: the address counts as set when that step is the
    // address and at least one step was done.
    const bool addressSet = plan.front().setting == device::Setting::kAddress && run.done > 0;
    // This is written before the failure check, so a partial run that got the address through
    // still reports restart_needed.
    out.Document()["restart_needed"] = addressSet;
    if (run.done < plan.size()) {
        const Described failed = Describe(plan[run.done]);
        return FailCommand(
            out, target, failed.label + " " + failed.value, run.failure,
            run.done + 1 < plan.size() ? "; the settings after it were not sent" : "");
    }
    if (addressSet) {
        out.Text("the new address takes effect when the server restarts: kitectl restart " +
                 device::Printable(args.host) + " --wait --new-address " +
                 Describe(plan.front()).value + "\n");
    }
    return out.Succeed();
}

}  // namespace

Command AddSet(CLI::App& command) {
    command.description("Change settings: sends only what differs, in SET's order");
    // The arguments are shared so that the option callbacks below and RunWith keep the same object
    // alive.
    auto args = std::make_shared<SetArgs>();
    AddHost(command, args->host);
    // Builds a callback that stores the option's text in one optional field. Any given option,
    // even an empty one, sets the optional; that is how --gateway '' is told apart from no
    // --gateway.
    const auto into = [args](std::optional<std::string> SetArgs::*field) {
        return [args, field](const std::string& value) { (*args).*field = value; };
    };
    command
        .add_option_function<std::string>("--address", into(&SetArgs::address),
                                          "New address (taken at the next restart)")
        ->type_name("A");
    command
        .add_option_function<std::string>("--gateway", into(&SetArgs::gateway),
                                          "Default gateway ('' for none)")
        ->type_name("G");
    command.add_option_function<std::string>("--mask", into(&SetArgs::mask), "Subnet mask")
        ->type_name("M");
    command.add_option("--report", args->report, "Report option of a port (repeatable)")
        ->type_name("PORT=on|off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--postscript", args->postScript, "PostScript option of a port")
        ->type_name("PORT=on|off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        .add_option_function<std::string>("--speed", into(&SetArgs::speed), "Parallel port speed")
        ->type_name("S1..S5");
    command.add_option("--baud", args->baud, "Baud rate of COM1 or COM2")
        ->type_name("PORT=RATE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--dry-run", args->dryRun, "Print the commands it would send, send none");
    return RunWith(args, RunSet);
}

}  // namespace kitectl
