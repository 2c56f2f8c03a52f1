// kitectl discover [--interface IF] [--listen SECONDS] [--watch]: the unaddressed print
// servers asking for their address on the segment. Listens for RARP requests (on every
// interface unless one is named) and lists each server once: its hardware address, the
// serial numbers it may have (the hardware address holds only the low 24 bits of the
// serial's value: every eight-digit serial that gives it, smallest first, with its
// model and ports), the form of its request, the interface, when it was first and last
// heard and how many requests. Requests whose hardware address lacks the vendor prefix
// are counted and left out. --watch prints each server as it first asks, until SIGINT
// or SIGTERM (or --listen, when given). Needs CAP_NET_RAW.
#include <poll.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/code_tables.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "kitecast/serial_hardware_address.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "kitectl/rarp_listener.h"
#include "kitectl/server_facts.h"
#include "kitectl/signal_watch.h"

namespace kitectl {
namespace {

constexpr double kDefaultListenSeconds = 10;

struct DiscoverArgs {
    std::optional<std::string> interfaceName;
    std::optional<double> listenSeconds;
    bool watch = false;
};

// One unaddressed server as heard.
struct Box {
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

std::string BoxText(const Box& box) {
    std::string text = platform::net::FormatHardwareAddress(box.address) + "  " +
                       FormName(box.tokenRing) + " form on " +
                       device::Printable(box.interfaceName) + ", " + std::to_string(box.requests) +
                       (box.requests == 1 ? " request" : " requests") + ", first " +
                       LocalTimeText(box.first) + ", last " + LocalTimeText(box.last) + "\n";
    for (const std::string& serial : SerialsOf(box.address)) {
        text += "  " + serial + "  model " + serial.substr(1, 2) + "  " +
                PortList(device::PortsOfModel(serial[1], serial[2])) + "\n";
    }
    return text;
}

nlohmann::json BoxJson(const Box& box) {
    nlohmann::json serials = nlohmann::json::array();
    for (const std::string& serial : SerialsOf(box.address)) {
        nlohmann::json ports = nlohmann::json::array();
        const device::PortPresence present = device::PortsOfModel(serial[1], serial[2]);
        for (const int port : device::kPortNumbers) {
            if (present.Has(port)) ports.push_back(device::PortName(port));
        }
        serials.push_back({{"serial", serial}, {"model", serial.substr(1, 2)}, {"ports", ports}});
    }
    return {{"hardware_address", platform::net::FormatHardwareAddress(box.address)},
            {"form", box.tokenRing ? "token-ring" : "ethernet"},
            {"interface", box.interfaceName},
            {"first_seen", UtcTimeText(box.first)},
            {"last_seen", UtcTimeText(box.last)},
            {"requests", box.requests},
            {"serials", serials}};
}

// Milliseconds until `deadline` for poll, at least 0; -1 without one.
int WaitMs(const std::optional<EventClock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - EventClock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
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
    const SignalWatch signals({SIGINT, SIGTERM});
    if (!signals.Valid()) {
        return out.Fail(kSystemError, "system", "cannot watch for signals");
    }
    // --watch runs until interrupted unless a time is given; a list after the time.
    std::optional<EventClock::time_point> deadline;
    if (args.listenSeconds || !args.watch) {
        const double seconds = args.listenSeconds.value_or(kDefaultListenSeconds);
        deadline = EventClock::now() +
                   std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
    }

    std::vector<Box> boxes;
    std::map<platform::net::HardwareAddress, std::size_t> byAddress;
    std::size_t otherHardware = 0;
    const auto heard = [&](const HeardRequest& seen) {
        if (!HasVendorPrefix(seen.request.hardwareAddress)) {
            ++otherHardware;
            return;
        }
        const auto [it, fresh] = byAddress.emplace(seen.request.hardwareAddress, boxes.size());
        if (fresh) {
            Box box;
            box.address = seen.request.hardwareAddress;
            box.tokenRing = seen.request.tokenRing;
            box.interfaceName = seen.interfaceName;
            box.first = seen.time;
            boxes.push_back(box);
        }
        Box& box = boxes[it->second];
        box.last = seen.time;
        ++box.requests;
        if (fresh && args.watch) {
            if (out.Json()) {
                std::printf("%s\n",
                            BoxJson(box)
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                .c_str());
            } else {
                out.Text(BoxText(box));
            }
            std::fflush(stdout);
        }
    };

    bool more = false;
    for (;;) {
        pollfd watched[2] = {{listener.Fd(), POLLIN, 0}, {signals.Fd(), POLLIN, 0}};
        const int ready = ::poll(watched, 2, more ? 0 : WaitMs(deadline));
        if (ready < 0 && errno != EINTR) {
            return out.Fail(kSystemError, "system", "waiting failed");
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0 && signals.Take() != 0) break;
        more = ready > 0 && (watched[0].revents & POLLIN) != 0 && listener.ReadWaiting(heard);
        if (deadline && EventClock::now() >= *deadline) break;
    }

    if (args.watch) {
        if (out.Json()) return kSuccess;
        out.Text(std::to_string(boxes.size()) + " unaddressed print servers heard; " +
                 std::to_string(otherHardware) + " requests of other hardware left out\n");
        return kSuccess;
    }
    nlohmann::json list = nlohmann::json::array();
    std::string text;
    for (const Box& box : boxes) {
        list.push_back(BoxJson(box));
        text += BoxText(box);
    }
    out.Document()["boxes"] = list;
    out.Document()["other_hardware_requests"] = otherHardware;
    out.Text(text + std::to_string(boxes.size()) + " unaddressed print servers heard; " +
             std::to_string(otherHardware) + " requests of other hardware left out\n");
    return out.Succeed();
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
