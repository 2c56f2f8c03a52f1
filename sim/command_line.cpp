#include "sim/sim_command_line.h"

#include <functional>

#include "sim/bounded_file.h"
#include "sim/devices_file.h"
#include "sim/option_reader.h"
#include "sim/text.h"

namespace sim {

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

CommandLineResult ParseCommandLine(int argc, const char* const* argv, Options& options,
                                   std::string* error) {
    enum : int {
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
    static constexpr option kOptions[] = {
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
        const char* expected;
        std::function<void(std::uint32_t)> store;
    };
    const NumberOption numbers[] = {
        {kRestartSeconds, 0, 3600, "0 to 3600 seconds",
         [&](std::uint32_t n) { options.restartTime = std::chrono::seconds(n); }},
        {kPrintRate, 0, 1U << 30, "bytes per second expected",
         [&](std::uint32_t n) { options.printRate = n; }},
        {kMinPrintSeconds, 0, 86400, "0 to 86400 seconds",
         [&](std::uint32_t n) { options.minimumPrintTime = std::chrono::seconds(n); }},
        {kRecordTimeout, 10, 60000, "10 to 60000 ms",
         [&](std::uint32_t n) { options.recordTimeout = std::chrono::milliseconds(n); }},
        {kIdleTimeout, 1, 3600, "1 to 3600 seconds",
         [&](std::uint32_t n) { options.idleTimeout = std::chrono::seconds(n); }},
        {kMaxConnections, 1, 10000, "1 to 10000",
         [&](std::uint32_t n) { options.maxConnectionsPerDevice = n; }},
    };
    auto result = CommandLineResult::kRun;
    const auto take = [&](int id, const char* given, std::string& why) {
        const std::string_view value = given != nullptr ? given : "";
        std::string name;
        for (const option& o : kOptions) {
            if (o.val == id) name = std::string("--") + o.name;
        }
        const std::string what = name + " " + std::string(value) + ": ";
        const auto fail = [&why](std::string text) {
            why = std::move(text);
            return false;
        };
        for (const NumberOption& number : numbers) {
            if (number.id != id) continue;
            std::uint32_t n = 0;
            if (!ParseNumber(value, n) || n < number.low || n > number.high) {
                return fail(what + number.expected);
            }
            number.store(n);
            return true;
        }
        switch (id) {
            case kHelp:
            case kVersion:
                result = id == kHelp ? CommandLineResult::kHelp : CommandLineResult::kVersion;
                return false;  // nothing after it matters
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
                if (!ParseDeviceArgument(value, device, &reason)) return fail(what + reason);
                options.devices.push_back(std::move(device));
                return true;
            }
            case kDevices: {
                std::string text;
                std::string reason;
                switch (ReadBoundedFile(std::string(value), kMaxDevicesFileBytes, text, &reason)) {
                    case FileRead::kMissing:
                        return fail(what + "cannot read the file");
                    case FileRead::kFailed:
                        return fail(name + ": " + reason);
                    case FileRead::kRead:
                        break;
                }
                return ParseDevicesFile(text, value, options.devices, &reason) || fail(reason);
            }
            case kState:
                if (value.empty()) return fail(what + "a file name is needed");
                options.stateFile = value;
                return true;
            case kAdmin:
                if (value.empty() || value.size() > 100) return fail(what + "1 to 100 characters");
                options.adminSocket = value;
                return true;
            case kRarpInterface:
                // IFNAMSIZ less the terminator; whether it exists is known at start.
                if (value.empty() || value.size() > 15 || HasControlCharacter(value)) {
                    return fail(what + "an interface name of 1 to 15 characters");
                }
                options.rarpInterface = value;
                return true;
            default:
                return fail("unknown option (try --help)");
        }
    };
    std::string why;
    const int first = ReadOptions(argc, argv, kOptions, "h", take, why);
    if (result != CommandLineResult::kRun) return result;
    auto fail = [error](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return CommandLineResult::kError;
    };
    if (first < 0) return fail(why);
    if (first < argc) {
        return fail("unexpected argument '" + std::string(argv[first]) +
                    "': every device is given with --device or --devices (try --help)");
    }
    if (options.quiet && options.verbose) return fail("--quiet and --verbose exclude each other");
    if (options.devices.empty() && options.stateFile.empty()) {
        return fail("no devices: give --device, --devices or a --state file (try --help)");
    }
    return CommandLineResult::kRun;
}

}  // namespace sim
