// kitectl restart HOST [--wait [--new-address A]]: RESET's restart command; with --wait,
// then asks the identity every second, at the new address when one is given, until the
// same server (the same serial number) answers again or the wait's limit passes.
#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "device/printable.h"
#include "device/read_device.h"
#include "device/restart.h"
#include "kitectl/ask_server.h"
#include "kitectl/change_entries.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/number_option.h"
#include "kitectl/output.h"
#include "kitectl/server_facts.h"

namespace kitectl {
namespace {

struct RestartArgs {
    std::string host;
    bool wait = false;
    std::optional<std::string> newAddress;  // where to wait for it
    double waitSeconds = 60;                // the most --wait waits
};

using Clock = std::chrono::steady_clock;
// A restarting server goes away at once; the first question waits this long.
constexpr std::chrono::seconds kPause{1};
constexpr NumberRule kWaitLimit{1, 3600, false, "seconds"};

// Identity at `at` within the limit, cut to the time left; the serial or nothing.
std::optional<std::string> SerialAt(const device::ServerTarget& at, device::TimeLimit limit,
                                    Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    device::Session session = device::Session::At(
        at.host, at.socketAddress, device::TimeLimit::PerServer(std::min(left, limit.perServer)));
    device::DeviceReading reading;
    const auto outcome = device::ReadDevice(session, reading);
    if (outcome == device::ReadOutcome::kNoConnection ||
        outcome == device::ReadOutcome::kNotIdentified) {
        return std::nullopt;
    }
    return reading.identity.SerialText();
}

int RunRestart(Output& out, const Common& common, const RestartArgs& args) {
    ServerOpening server;
    if (!server.Aim(args.host, common)) return server.Fail(out);
    const device::ServerTarget& target = server.target;
    device::ServerTarget comeBack = target;
    std::string why;
    if (args.newAddress &&
        (!device::LooksLikeAddress(*args.newAddress) ||
         !device::MakeServerTarget(*args.newAddress, &comeBack, &why, common.Limit()))) {
        return out.Fail(
            kUsage, "usage",
            "--new-address: invalid address '" + device::Printable(*args.newAddress) + "'");
    }
    if (args.newAddress && !args.wait) {
        return out.Fail(kUsage, "usage", "--new-address only tells --wait where to wait");
    }
    out.Document()["waited"] = args.wait;
    // With --wait, the serial first: the server that comes back must be this one.
    if (!server.Ask(out, common, {args.wait ? Reading::kIdentity : Reading::kNothing})) {
        return server.Fail(out);
    }
    const device::TimeLimit limit = common.Limit();
    std::string serial;
    if (args.wait) {
        serial = server.answer.reading.identity.SerialText();
        out.Document()["serial"] = serial;
    }

    device::CommandFailure failure;
    const device::RestartOutcome outcome = device::RestartServer(server.session, &failure);
    RecordRestart(args.host, serial, outcome, failure);
    switch (outcome) {
        case device::RestartOutcome::kNoConnection:
            return out.Fail(kNoAnswer, "no-answer", NoConnectionText(target, failure.error));
        case device::RestartOutcome::kRefused:
            return FailCommand(out, target, "restart command", failure);
        case device::RestartOutcome::kRestarting:
            break;
    }
    out.Text(TargetLine(target) + "restarting\n");
    if (!args.wait) return out.Succeed();

    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::milliseconds(static_cast<long long>(args.waitSeconds * 1000));
    out.Document()["new_address"] = comeBack.address;
    std::this_thread::sleep_for(kPause);
    while (Clock::now() < end) {
        const Clock::time_point asked = Clock::now();
        const std::optional<std::string> answered = SerialAt(comeBack, limit, end);
        if (answered && *answered == serial) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            out.Document()["seconds"] = seconds;
            char line[128];
            std::snprintf(line, sizeof line, "%s answers again after %.1f s\n",
                          comeBack.address.c_str(), seconds);
            out.Text(line);
            return out.Succeed();
        }
        std::this_thread::sleep_until(asked + kPause);
    }
    char limitText[32];
    std::snprintf(limitText, sizeof limitText, "%g", args.waitSeconds);
    return out.Fail(kNoAnswer, "no-answer",
                    device::Printable(serial) + " did not answer at " + comeBack.address +
                        " within " + limitText + " s");
}

}  // namespace

Command AddRestart(CLI::App& command) {
    command.description("Restart the print server");
    auto args = std::make_shared<RestartArgs>();
    AddHost(command, args->host);
    command.add_flag("--wait", args->wait, "Wait until it answers again");
    command
        .add_option_function<std::string>(
            "--new-address", [args](const std::string& value) { args->newAddress = value; },
            "Wait for it at this address (set before)")
        ->type_name("A");
    command
        .add_option("--wait-limit", args->waitSeconds,
                    "The most --wait waits (1 to 3600 seconds, default 60)")
        ->check(NumberCheck(kWaitLimit))
        ->type_name("SECONDS");
    return RunWith(args, RunRestart);
}

}  // namespace kitectl
