#include "command_line.h"

#include <charconv>

#include "bounded_file.h"
#include "devices_file.h"

namespace sim {
namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& value, T low, T high) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " [OPTION]...\n"
           "Imitates Corvane print servers: the control protocol on TCP port 1111, the line\n"
           "printer daemon on TCP port 515 and the RARP reply on UDP port 1111.\n"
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
           "  --quiet                  print only errors and the ready line\n"
           "  --help, --version\n"
           "\n"
           "Ports 515 and 1111 need root or CAP_NET_BIND_SERVICE; without them run it in a\n"
           "private user and network namespace:\n"
           "  unshare --user --map-root-user --net sh -c 'ip link set lo up && " +
           program + " ...'\n";
}

CommandLineResult ParseCommandLine(int argc, const char* const* argv, Options& options,
                                   std::string* error) {
    auto fail = [error](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return CommandLineResult::kError;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") return CommandLineResult::kHelp;
        if (option == "--version") return CommandLineResult::kVersion;
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        static constexpr std::string_view kWithValue[] = {"--device",
                                                          "--devices",
                                                          "--state",
                                                          "--admin",
                                                          "--restart-seconds",
                                                          "--print-rate",
                                                          "--min-print-seconds",
                                                          "--record-timeout-ms",
                                                          "--idle-timeout",
                                                          "--max-connections"};
        bool known = false;
        for (const std::string_view name : kWithValue) known = known || name == option;
        if (!known) return fail("unknown option '" + std::string(option) + "' (try --help)");
        if (i + 1 >= argc) return fail(std::string(option) + " needs a value");
        const std::string_view value = argv[++i];
        const std::string what = std::string(option) + " " + std::string(value) + ": ";
        if (option == "--device") {
            Device device;
            std::string why;
            if (!ParseDeviceArgument(value, device, &why)) return fail(what + why);
            options.devices.push_back(std::move(device));
        } else if (option == "--devices") {
            std::string text;
            std::string why;
            switch (ReadBoundedFile(std::string(value), kMaxDevicesFileBytes, text, &why)) {
                case ReadOutcome::kMissing:
                    return fail(what + "cannot read the file");
                case ReadOutcome::kFailed:
                    return fail(std::string(option) + ": " + why);
                case ReadOutcome::kRead:
                    break;
            }
            if (!ParseDevicesFile(text, value, options.devices, &why)) return fail(why);
        } else if (option == "--state") {
            if (value.empty()) return fail(what + "a file name is needed");
            options.stateFile = value;
        } else if (option == "--admin") {
            if (value.empty() || value.size() > 100) return fail(what + "1 to 100 characters");
            options.adminSocket = value;
        } else if (option == "--restart-seconds") {
            unsigned n = 0;
            if (!ParseNumber(value, n, 0U, 3600U)) return fail(what + "0 to 3600 seconds");
            options.restartTime = std::chrono::seconds(n);
        } else if (option == "--print-rate") {
            std::uint32_t n = 0;
            if (!ParseNumber(value, n, 0U, 1U << 30))
                return fail(what + "bytes per second expected");
            options.printRate = n;
        } else if (option == "--min-print-seconds") {
            unsigned n = 0;
            if (!ParseNumber(value, n, 0U, 86400U)) return fail(what + "0 to 86400 seconds");
            options.minimumPrintTime = std::chrono::seconds(n);
        } else if (option == "--record-timeout-ms") {
            unsigned n = 0;
            if (!ParseNumber(value, n, 10U, 60000U)) return fail(what + "10 to 60000 ms");
            options.recordTimeout = std::chrono::milliseconds(n);
        } else if (option == "--idle-timeout") {
            unsigned n = 0;
            if (!ParseNumber(value, n, 1U, 3600U)) return fail(what + "1 to 3600 seconds");
            options.idleTimeout = std::chrono::seconds(n);
        } else if (option == "--max-connections") {
            std::uint32_t n = 0;
            if (!ParseNumber(value, n, 1U, 10000U)) return fail(what + "1 to 10000");
            options.maxConnectionsPerDevice = n;
        }
    }
    if (options.devices.empty() && options.stateFile.empty()) {
        return fail("no devices: give --device, --devices or a --state file (try --help)");
    }
    return CommandLineResult::kRun;
}

}  // namespace sim
