// kitectl discover [--interface IF] [--listen SECONDS] [--watch]: the unaddressed print
// servers asking for their address on the segment. Listens for RARP requests (on every
// interface unless one is named) and lists each server once: its hardware address, the
// serial numbers it may have (the hardware address holds only the low 24 bits of the
// serial's value: every eight-digit serial that gives it, smallest first, with its
// model and ports), the form of its request, the interface, when it was first and last
// heard and how many requests. Requests whose hardware address lacks the vendor prefix
// are counted and left out. At most kServersKept servers are kept (anyone on the segment
// can send requests from made-up hardware addresses): the servers heard after the list
// is full are counted, each once, and left out. --watch prints each server as it first asks, until
// SIGINT or SIGTERM (or --listen, when given). SIGINT and SIGTERM end a listening without
// --watch early, with the list of the servers heard so far. The requests, the time and
// the signals are waited for on one event loop. Needs CAP_NET_RAW.
#include <CLI/CLI.hpp>

#include <bitset>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/code_tables.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/rarp/serial_hardware_address.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "kitectl/rarp_listener.h"
#include "kitectl/server_facts.h"
#include "platform/net/event_loop.h"

namespace kitectl {
namespace {

using device::rarp::HasVendorPrefix;
using device::rarp::SerialsOf;

constexpr double kDefaultListenSeconds = 10;
// The most servers kept and listed: more than any segment has unaddressed at once. Each
// costs about a hundred bytes while listening, and a few kilobytes when it is listed.
constexpr std::size_t kServersKept = 1024;
// The low 24 bits of a hardware address with the vendor prefix: all that tells two
// servers of one form apart.
constexpr std::size_t kServerBits = std::size_t{1} << 24;

struct DiscoverArgs {
    std::optional<std::string> interfaceName;
    std::optional<double> listenSeconds;
    bool watch = false;
};

// A print server without an address, as its requests were heard.
struct UnaddressedServer {
    platform::net::HardwareAddress address{};
    bool tokenRing = false;
    std::string interfaceName;  ///< where it was first heard
    EventClock::time_point first;
    EventClock::time_point last;
    std::size_t requests = 0;
};

const char* FormName(bool tokenRing) {
    return tokenRing ? "Token Ring" : "Ethernet";
}

std::string ServerText(const UnaddressedServer& server) {
    std::string text =
        platform::net::FormatHardwareAddress(server.address) + "  " + FormName(server.tokenRing) +
        " form on " + device::Printable(server.interfaceName) + ", " +
        std::to_string(server.requests) + (server.requests == 1 ? " request" : " requests") +
        ", first " + LocalTimeText(server.first) + ", last " + LocalTimeText(server.last) + "\n";
    for (const std::string& serial : SerialsOf(server.address)) {
        text += "  " + serial + "  model " + serial.substr(1, 2) + "  " +
                PortList(device::PortsOfModel(serial[1], serial[2])) + "\n";
    }
    return text;
}

nlohmann::json ServerJson(const UnaddressedServer& server) {
    nlohmann::json serials = nlohmann::json::array();
    for (const std::string& serial : SerialsOf(server.address)) {
        nlohmann::json ports = nlohmann::json::array();
        const device::PortPresence present = device::PortsOfModel(serial[1], serial[2]);
        for (const int port : device::kPortNumbers) {
            if (present.Has(port)) ports.push_back(device::PortName(port));
        }
        serials.push_back({{"serial", serial}, {"model", serial.substr(1, 2)}, {"ports", ports}});
    }
    return {{"hardware_address", platform::net::FormatHardwareAddress(server.address)},
            {"form", server.tokenRing ? "token-ring" : "ethernet"},
            {"interface", server.interfaceName},
            {"first_seen", UtcTimeText(server.first)},
            {"last_seen", UtcTimeText(server.last)},
            {"requests", server.requests},
            {"serials", serials}};
}

// The servers heard, each once by its hardware address, in the order they first asked,
// the first kServersKept of them kept; requests of other hardware counted. The servers
// heard once the list is full are counted, each once: a bit for each hardware address of
// each form (2 MiB a form, made when the first such server of the form is heard), so the
// cost stays bounded whatever is sent.
class HeardServers {
  public:
    /// Counts the request; the server when it is kept and asked for the first time, else
    /// null.
    const UnaddressedServer* Add(const HeardRequest& heard) {
        const platform::net::HardwareAddress& address = heard.request.hardwareAddress;
        if (!HasVendorPrefix(address)) {
            ++otherHardware_;
            return nullptr;
        }
        const auto it = byAddress_.find(address);
        if (it != byAddress_.end()) {
            UnaddressedServer& server = servers_[it->second];
            server.last = heard.time;
            ++server.requests;
            return nullptr;
        }
        if (servers_.size() == kServersKept) {
            CountNotKept(address);
            return nullptr;
        }
        byAddress_.emplace(address, servers_.size());
        UnaddressedServer& server = servers_.emplace_back();
        server.address = address;
        server.tokenRing = heard.request.tokenRing;
        server.interfaceName = heard.interfaceName;
        server.first = heard.time;
        server.last = heard.time;
        server.requests = 1;
        return &server;
    }
    [[nodiscard]] const std::vector<UnaddressedServer>& Servers() const { return servers_; }
    [[nodiscard]] std::size_t OtherHardware() const { return otherHardware_; }
    /// Servers heard after the list was full.
    [[nodiscard]] std::size_t NotKept() const { return notKept_; }

  private:
    void CountNotKept(const platform::net::HardwareAddress& address) {
        std::unique_ptr<std::bitset<kServerBits>>& seen = notKeptSeen_[address[2] == 0x3A ? 1 : 0];
        if (!seen) seen = std::make_unique<std::bitset<kServerBits>>();
        const std::size_t bit = (std::size_t{address[3]} << 16) | (std::size_t{address[4]} << 8) |
                                std::size_t{address[5]};
        if (seen->test(bit)) return;
        seen->set(bit);
        ++notKept_;
    }

    std::vector<UnaddressedServer> servers_;
    std::map<platform::net::HardwareAddress, std::size_t> byAddress_;
    std::size_t otherHardware_ = 0;
    std::size_t notKept_ = 0;
    std::unique_ptr<std::bitset<kServerBits>> notKeptSeen_[2];
};

// Hands every request heard to `heard` until SIGINT or SIGTERM, or until `time` (when
// given) has passed. False, with the message, when it could not wait.
bool Listen(RarpListener& listener, std::optional<std::chrono::milliseconds> time,
            const std::function<void(const HeardRequest&)>& heard, std::string* message) {
    platform::net::EventLoop loop;
    if (!loop.StopOnSignals({SIGINT, SIGTERM})) {
        *message = "cannot watch for signals";
        return false;
    }
    const auto read = [&](std::uint32_t) { listener.ReadWaiting(heard); };
    if (loop.Watch(listener.Fd(), platform::net::kReadable, read) == 0) {
        *message = "waiting failed";
        return false;
    }
    if (time) loop.After(*time, [&] { loop.Stop(); });
    if (!loop.Run()) {
        *message = "waiting failed";
        return false;
    }
    return true;
}

std::string Summary(const HeardServers& heard) {
    std::string text = std::to_string(heard.Servers().size()) + " unaddressed print servers heard";
    if (heard.NotKept() > 0) {
        text += " and listed; " + std::to_string(heard.NotKept()) +
                " more heard and not kept (at most " + std::to_string(kServersKept) + " are kept)";
    }
    return text + "; " + std::to_string(heard.OtherHardware()) +
           " requests of other hardware left out\n";
}

// --watch: a server as it first asks, a JSON line or its text.
void PrintNow(const Output& out, const UnaddressedServer& server) {
    if (out.Json()) {
        std::printf("%s\n", ServerJson(server)
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                .c_str());
    } else {
        out.Text(ServerText(server));
    }
    std::fflush(stdout);
}

// The list of the servers heard, or after --watch, which printed them, the count. Only
// what is printed is made: the document's list, or the text.
int Report(Output& out, bool watch, const HeardServers& heard) {
    out.Document()["servers_not_kept"] = heard.NotKept();
    if (watch) {
        out.Text(Summary(heard));
        return kSuccess;
    }
    if (out.Json()) {
        nlohmann::json& list = out.Document()["boxes"] = nlohmann::json::array();
        for (const UnaddressedServer& server : heard.Servers()) list.push_back(ServerJson(server));
    } else {
        for (const UnaddressedServer& server : heard.Servers()) out.Text(ServerText(server));
    }
    out.Document()["other_hardware_requests"] = heard.OtherHardware();
    out.Text(Summary(heard));
    return out.Succeed();
}

int RunDiscover(Output& out, const Common& /*common*/, const DiscoverArgs& args) {
    out.Document()["interface"] =
        args.interfaceName ? nlohmann::json(*args.interfaceName) : nlohmann::json(nullptr);
    RarpListener listener;
    int exitCode = 0;
    std::string message;
    if (!listener.Open(args.interfaceName, &exitCode, &message)) {
        return out.Fail(exitCode, exitCode == kUsage ? "usage" : "system", message);
    }
    // --watch runs until interrupted unless a time is given; a list after the time.
    std::optional<std::chrono::milliseconds> time;
    if (args.listenSeconds || !args.watch) {
        const double seconds = args.listenSeconds.value_or(kDefaultListenSeconds);
        time = std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
    }
    HeardServers heard;
    const auto add = [&](const HeardRequest& request) {
        const std::size_t notKept = heard.NotKept();
        const UnaddressedServer* fresh = heard.Add(request);
        if (fresh != nullptr && args.watch) PrintNow(out, *fresh);
        if (notKept == 0 && heard.NotKept() == 1) {
            std::fprintf(stderr,
                         "kitectl: discover: %zu servers heard: those heard after them are "
                         "counted, not kept\n",
                         kServersKept);
        }
    };
    if (!Listen(listener, time, add, &message)) {
        return out.Fail(kSystemError, "system", message);
    }
    return Report(out, args.watch, heard);
}

}  // namespace

Command AddDiscover(CLI::App& command) {
    command.description("List the unaddressed print servers asking for their address (RARP)");
    auto args = std::make_shared<DiscoverArgs>();
    command
        .add_option_function<std::string>(
            "--interface", [args](const std::string& value) { args->interfaceName = value; },
            "Listen on this interface only (default: every interface)")
        ->type_name("IF");
    command
        .add_option_function<double>(
            "--listen", [args](const double& value) { args->listenSeconds = value; },
            "Seconds to listen (default 10; with --watch, until interrupted)")
        ->check(CLI::Range(0.1, 31536000.0))
        ->type_name("SECONDS");
    command.add_flag("--watch", args->watch, "Print each server as it first asks");
    return RunWith(args, RunDiscover);
}

}  // namespace kitectl
