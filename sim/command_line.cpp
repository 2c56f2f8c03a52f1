/*
 * Reads corvane-sim's arguments into an Options. ReadOptions walks argv with the kOptions table
 * and hands each option and its value to TakeOption, which checks numbers against kNumberOptions
 * and handles every other option itself; reading stops at the first refusal or at --help or
 * --version. CheckWhole then judges what the options add up to, and ParseCommandLine turns the
 * outcome into a CommandLineResult with the reason in error.
 */
#include "sim/command_line.h"

#include <string_view>

#include "sim/bounded_file.h"
#include "sim/devices_file.h"
#include "sim/option_reader.h"
#include "sim/text.h"

namespace sim {

// The program name is spliced into the first line and into the unshare example, so both show
// whatever name the caller passes.
std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " [OPTION]...\n"
           "Imitates Corvane print servers: the control protocol on TCP port 1111, the line\n"
           "printer daemon on TCP port 515 and the RARP reply on UDP port 1111.\n"
           "An option's value follows it as the next word or after '=' (--state=FILE).\n"
           "\n"
           "  --device SERIAL@ADDRESS  a device serving at ADDRESS (repeatable)\n"
           "  --device SERIAL          a device without an address, waiting for its RARP reply\n"
           "  --devices FILE           devices listed in FILE, one a line (see corvane-sim(1))\n"
           "  --state FILE             keep every acknowledged setting and the queues in FILE\n"
           "  --admin SOCKET           admin interface on this Unix socket (corvane-simctl;\n"
           "                           default $XDG_RUNTIME_DIR/corvane-sim/admin, for root\n"
           "                           /run/corvane-sim/admin)\n"
           "  --restart-seconds N      time a restarting device stays away (default 5)\n"
           "  --print-rate N           bytes printed per second (default 512; 0: jobs stay)\n"
           "  --min-print-seconds N    a job stays in hand at least N seconds (default 20)\n"
           "  --record-timeout-ms N    time for the rest of a control record (default 1000)\n"
           "  --idle-timeout N         seconds a silent connection is kept (default 30)\n"
           "  --max-connections N      connections of one client address to one device\n"
           "                           (default 64)\n"
           "  --rarp-interface IF      a device without an address asks for it with RARP\n"
           "                           requests out of IF, and holds the address it takes\n"
           "                           on IF (needs CAP_NET_RAW and CAP_NET_ADMIN)\n"
           "  --shared-listeners       serve every device from one listener a port on\n"
           "                           0.0.0.0 (chosen by itself when listeners of each\n"
           "                           device's own do not fit in the open files limit)\n"
           "  --quiet                  print only errors and the ready line\n"
           "  --verbose                the trainer log: a line with the time for every job\n"
           "                           received, printed or removed, every control command,\n"
           "                           restart, address change and RARP reply taken\n"
           "  --help                   this text\n"
           "  --version                the version of the program\n"
           "\n"
           "Ports 515 and 1111 need root or CAP_NET_BIND_SERVICE; without them run it in a\n"
           "private user and network namespace:\n"
           "  unshare --user --map-root-user --net sh -c 'ip link set lo up && " +
           program + " ...'\n";
}

namespace {

// --help also has the short letter 'h', so kHelp is that character; the long-only options start at
// 256, above any single byte, and count up from there.
enum OptionId : int {
    kHelp = 'h',
    kVersion = 256,
    kQuiet,
    kVerbose,
    kDevice,
    kDevices,
    kState,
    kAdmin,
    kRestartSeconds,
    kPrintRate,
    kMinPrintSeconds,
    kRecordTimeout,
    kIdleTimeout,
    kMaxConnections,
    kSharedListeners,
    kRarpInterface,
};

// An entry's val is its OptionId; OptionName searches this table by it to name an option in
// messages.
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"quiet", no_argument, nullptr, kQuiet},
    {"verbose", no_argument, nullptr, kVerbose},
    {"device", required_argument, nullptr, kDevice},
    {"devices", required_argument, nullptr, kDevices},
    {"state", required_argument, nullptr, kState},
    {"admin", required_argument, nullptr, kAdmin},
    {"restart-seconds", required_argument, nullptr, kRestartSeconds},
    {"print-rate", required_argument, nullptr, kPrintRate},
    {"min-print-seconds", required_argument, nullptr, kMinPrintSeconds},
    {"record-timeout-ms", required_argument, nullptr, kRecordTimeout},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"shared-listeners", no_argument, nullptr, kSharedListeners},
    {"rarp-interface", required_argument, nullptr, kRarpInterface},
};

// The options of a number: its range, what a refusal says, where it goes.
struct NumberOption {
    int id;
    std::uint32_t low;
    std::uint32_t high;
    // The text after "NAME VALUE: " in a refusal, e.g. "--idle-timeout 0: 1 to 3600 seconds".
    const char* expected;
    void (*store)(Options& options, std::uint32_t n);
};

// A number outside [low, high] is refused with expected: --record-timeout-ms 5 fails because 5 <
// 10. --print-rate accepts 0, which keeps jobs from printing, up to 1U << 30, that is 1073741824
// bytes per second.
constexpr NumberOption kNumberOptions[] = {
    {kRestartSeconds, 0, 3600, "0 to 3600 seconds",
     [](Options& o, std::uint32_t n) { o.restartTime = std::chrono::seconds(n); }},
    {kPrintRate, 0, 1U << 30, "bytes per second expected",
     [](Options& o, std::uint32_t n) { o.printRate = n; }},
    {kMinPrintSeconds, 0, 86400, "0 to 86400 seconds",
     [](Options& o, std::uint32_t n) { o.minimumPrintTime = std::chrono::seconds(n); }},
    {kRecordTimeout, 10, 60000, "10 to 60000 ms",
     [](Options& o, std::uint32_t n) { o.recordTimeout = std::chrono::milliseconds(n); }},
    {kIdleTimeout, 1, 3600, "1 to 3600 seconds",
     [](Options& o, std::uint32_t n) { o.idleTimeout = std::chrono::seconds(n); }},
    {kMaxConnections, 1, 10000, "1 to 10000",
     [](Options& o, std::uint32_t n) { o.maxConnectionsPerDevice = n; }},
};

// "--NAME" of an option of the table; empty for one it does not hold.
std::string OptionName(int id) {
    for (const option& o : kOptions) {
        if (o.val == id) return std::string("--") + o.name;
    }
    return {};
}

// Stops the reading with `text` as the reason.
bool Refuse(std::string& why, std::string text) {
    // Returning false lets callers write "return Refuse(...)" and, in TakeDevicesFile, "parsed ||
    // Refuse(...)".
    why = std::move(text);
    return false;
}

// --devices FILE: the devices it lists join those given before.
bool TakeDevicesFile(std::string_view path, const std::string& what, Options& options,
                     std::string& why) {
    std::string text;
    std::string reason;
    // The file is read whole within kMaxDevicesFileBytes, and a missing file gets a different
    // message from one that cannot be read.
    switch (ReadBoundedFile(std::string(path), kMaxDevicesFileBytes, text, &reason)) {
        case FileRead::kMissing:
            // what already holds "--devices PATH: ", so this reads "--devices PATH: cannot read
            // the file".
            return Refuse(why, what + "cannot read the file");
        case FileRead::kFailed:
            // ReadBoundedFile's reason already names the path, so only the option name is put
            // before it.
            return Refuse(why, OptionName(kDevices) + ": " + reason);
        case FileRead::kRead:
            break;
    }
    // On failure the parser's reason becomes why as it stands, with no option name before it.
    return ParseDevicesFile(text, path, options.devices, &reason) || Refuse(why, reason);
}

// One option and its value into `options`. False stops the reading: with `why` set for
// an option refused, with `result` set for --help and --version (nothing after them
// matters).
bool TakeOption(int id, std::string_view value, Options& options, CommandLineResult& result,
                std::string& why) {
    // Every refusal below starts with this, e.g. "--idle-timeout 0: "; for an option without a
    // value the value part is empty.
    const std::string what = OptionName(id) + " " + std::string(value) + ": ";
    // Number options are settled through the table first; the switch below only sees the others.
    for (const NumberOption& number : kNumberOptions) {
        if (number.id != id) continue;
        std::uint32_t n = 0;
        // A word that is not a number and a number out of range get the same message.
        if (!ParseNumber(value, n) || n < number.low || n > number.high) {
            return Refuse(why, what + number.expected);
        }
        number.store(options, n);
        return true;
    }
    switch (id) {
        case kHelp:
        case kVersion:
            // Returning false stops ReadOptions; ParseCommandLine sees result changed and returns
            // it before any other check, so arguments after --help or --version are not examined.
            result = id == kHelp ? CommandLineResult::kHelp : CommandLineResult::kVersion;
            return false;
        case kQuiet:
            options.quiet = true;
            return true;
        case kVerbose:
            options.verbose = true;
            return true;
        case kSharedListeners:
            options.sharedListeners = true;
            return true;
        case kDevice: {
            Device device;
            std::string reason;
            if (!ParseDeviceArgument(value, device, &reason)) return Refuse(why, what + reason);
            options.devices.push_back(std::move(device));
            return true;
        }
        case kDevices:
            return TakeDevicesFile(value, what, options, why);
        case kState:
            // An empty --state= is refused because an empty stateFile means nothing is kept.
            if (value.empty()) return Refuse(why, what + "a file name is needed");
            options.stateFile = value;
            return true;
        case kAdmin:
            if (value.empty() || value.size() > 100)
                return Refuse(why, what + "1 to 100 characters");
            options.adminSocket = value;
            return true;
        case kRarpInterface:
            // IFNAMSIZ less the terminator; whether it exists is known at start.
            if (value.empty() || value.size() > 15 || HasControlCharacter(value)) {
                return Refuse(why, what + "an interface name of 1 to 15 characters");
            }
            options.rarpInterface = value;
            return true;
        default:
            // Any id that is neither in kNumberOptions nor a case here ends the reading with this
            // reason.
            return Refuse(why, "unknown option (try --help)");
    }
}

// What the command line as a whole must hold once its options are read (argv[first] the
// first operand): no operand, not both --quiet and --verbose, something to serve. The
// reason it does not; empty when it does.
std::string CheckWhole(int argc, const char* const* argv, int first, const Options& options) {
    // first indexes the first operand; devices are never given as bare words, so any operand is
    // refused.
    if (first < argc) {
        return "unexpected argument '" + std::string(argv[first]) +
               "': every device is given with --device or --devices (try --help)";
    }
    if (options.quiet && options.verbose) return "--quiet and --verbose exclude each other";
    // With neither devices nor a --state file there is nothing to serve; a --state file alone
    // passes this check.
    if (options.devices.empty() && options.stateFile.empty()) {
        return "no devices: give --device, --devices or a --state file (try --help)";
    }
    return {};
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv, Options& options,
                                   std::string* error) {
    auto result = CommandLineResult::kRun;
    // Adapts TakeOption for ReadOptions: an option without a value arrives as null and is passed
    // on as an empty string.
    const auto take = [&](int id, const char* value, std::string& why) {
        return TakeOption(id, value != nullptr ? value : "", options, result, why);
    };
    std::string why;
    // A negative result means reading stopped early; --help and --version are told apart from a
    // refusal by result, which is checked first.
    const int first = ReadOptions(argc, argv, kOptions, "h", take, why);
    if (result != CommandLineResult::kRun) return result;
    if (first >= 0) {
        why = CheckWhole(argc, argv, first, options);
        if (why.empty()) return CommandLineResult::kRun;
    }
    // Both a refused option (first negative) and a failed whole-line check end here, with why as
    // the message.
    if (error != nullptr) *error = std::move(why);
    return CommandLineResult::kError;
}

}  // namespace sim
