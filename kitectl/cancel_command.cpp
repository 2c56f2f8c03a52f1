// kitectl cancel HOST PORT [--yes]: removes the job in hand on the port, as "Delete Print
// Job" does, after a confirmation on a terminal (none with --yes, or when standard input
// is not a terminal, as scripts expect).
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/lpd_client.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/ask_server.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/port_words.h"
#include "kitectl/server_facts.h"

namespace kitectl {
namespace {

struct CancelArgs {
    std::string host;
    std::string port;
    bool yes = false;
};

// Asks on the terminal; true for "y" or "yes".
bool Confirmed(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char line[64] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    const std::string answer(line);
    return answer == "y\n" || answer == "Y\n" || answer == "yes\n" || answer == "YES\n" ||
           answer == "Yes\n";
}

std::string JobText(const device::QueueView& view) {
    return device::Printable(view.file) + " (user " + device::Printable(view.user) + ", host " +
           device::Printable(view.host) + ")";
}

int RunCancel(Output& out, const Common& common, const CancelArgs& args) {
    const int port = PortNumberOf(args.port);
    if (port == 0) {
        return out.Fail(
            kUsage, "usage",
            "unknown port '" + device::Printable(args.port) + "' (LPT1, LPT2, COM1 or COM2)");
    }
    ServerOpening server;
    if (!server.Aim(args.host, common)) return server.Fail(out);
    out.Document()["port"] = device::PortName(port);
    out.Document()["removed"] = nullptr;
    if (!server.Ask(out, common, {Reading::kQueues, 1U << (port - 1)})) return server.Fail(out);
    const device::ServerTarget& target = server.target;
    const device::ServerAnswer& answer = server.answer;
    const device::Identity& identity = answer.reading.identity;
    device::PutIdentity(out.Document(), identity);
    if (!identity.ports.Has(port)) {
        return out.Fail(kUsage, "absent-port",
                        device::Printable(identity.SerialText()) + " at " + target.address +
                            " has no port " + device::PortName(port) + " (it has " +
                            PortList(identity.ports) + ")");
    }
    const device::QueueView view = device::ViewOf(answer.ports[port - 1]);
    if (!view.answered) {
        return out.Fail(kNoAnswer, "no-answer",
                        std::string("the queue state of ") + device::PortName(port) +
                            " was not answered (" + view.error + ")");
    }
    const std::string where = std::string(device::PortName(port)) + " of " + target.address;
    if (!view.jobInHand) {
        out.Text(where + ": no job in hand; nothing removed\n");
        return out.Succeed();
    }
    if (!args.yes && ::isatty(STDIN_FILENO) != 0 &&
        !Confirmed("Remove the job in hand on " + where + ": " + JobText(view) + "?")) {
        return out.Fail(kDeclined, "declined", "not confirmed: nothing removed");
    }
    if (!device::RemovePrintJob(server.session, port)) {
        return out.Fail(kNoAnswer, "no-answer",
                        "the remove command could not be sent to " + target.address);
    }
    out.Document()["removed"] = {
        {"file", view.file}, {"user", view.user}, {"host", view.host}, {"time", view.time}};
    out.Text(where + ": removed the job in hand, " + JobText(view) + "\n");
    return out.Succeed();
}

}  // namespace

Command AddCancel(CLI::App& command) {
    command.description("Remove the job in hand on a port");
    auto args = std::make_shared<CancelArgs>();
    AddHost(command, args->host);
    command.add_option("PORT", args->port, "LPT1, LPT2, COM1 or COM2")->required();
    command.add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    return RunWith(args, RunCancel);
}

}  // namespace kitectl
