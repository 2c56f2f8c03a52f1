// kitectl queue HOST [PORT]: each present port's queue state (or the one port's), asked
// all at once: ready, printing, off line, out of paper or the text as sent, with the job
// in hand and the number of jobs the queue holds.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/ask_server.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/server_facts.h"
#include "kitectl/text_table.h"

namespace kitectl {
namespace {

struct QueueArgs {
    std::string host;
    std::optional<std::string> port;
};

int RunQueue(Output& out, const Common& common, const QueueArgs& args) {
    int onlyPort = 0;
    if (args.port) {
        onlyPort = device::PortNumberOf(*args.port);
        if (onlyPort == 0) {
            return out.Fail(
                kUsage, "usage",
                "unknown port '" + device::Printable(*args.port) + "' (LPT1, LPT2, COM1 or COM2)");
        }
    }
    ServerOpening server;
    const unsigned portMask = onlyPort == 0 ? device::kAllPorts : device::PortBit(onlyPort);
    if (!server.Open(out, common, args.host, {Reading::kQueues, portMask})) {
        return server.Fail(out);
    }
    const device::ServerTarget& target = server.target;
    const device::ServerAnswer& answer = server.answer;
    const device::Identity& identity = answer.reading.identity;
    device::PutIdentity(out.Document(), identity);
    if (onlyPort != 0 && !identity.ports.Has(onlyPort)) {
        return out.Fail(kUsage, "absent-port",
                        device::Printable(identity.SerialText()) + " at " + target.address +
                            " has no port " + device::PortName(onlyPort) + " (it has " +
                            PortList(identity.ports) + ")");
    }

    TextTable table;
    table.AddRow({"PORT", "STATE", "FILE", "USER", "HOST", "TIME", "JOBS"});
    nlohmann::json queues = nlohmann::json::array();
    std::string unanswered;
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer.ports, port);
        if (!asked.asked) continue;
        const device::QueueView view = device::ViewOf(asked);
        queues.push_back(device::QueueJson(port, view));
        table.AddRow({device::PortName(port), view.shown, device::Printable(view.file),
                      device::Printable(view.user), device::Printable(view.host),
                      device::Printable(view.time),
                      view.answered ? std::to_string(view.JobCount()) : std::string("-")});
        if (!view.answered && unanswered.empty()) unanswered = device::PortName(port);
    }
    out.Document()["queues"] = queues;
    out.Text(TargetLine(target) + table.Render());
    if (!unanswered.empty()) {
        return out.Fail(kNoAnswer, "no-answer",
                        "the queue state of " + unanswered + " was not answered");
    }
    return out.Succeed();
}

}  // namespace

Command AddQueue(CLI::App& command) {
    command.description("Each present port's queue");
    auto args = std::make_shared<QueueArgs>();
    AddHost(command, args->host);
    command.add_option_function<std::string>(
        "PORT", [args](const std::string& value) { args->port = value; },
        "LPT1, LPT2, COM1 or COM2 (default all)");
    return RunWith(args, RunQueue);
}

}  // namespace kitectl
