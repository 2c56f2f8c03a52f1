// kitectl cancel HOST PORT [--yes]: removes the job in hand on the port, as "Delete Print
// Job" does, after a confirmation on a terminal (none with --yes, or when standard input
// is not a terminal, as scripts expect).
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/job_removal.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/ask_server.h"
#include "kitectl/change_entries.h"
#include "kitectl/commands.h"
#include "kitectl/confirm.h"
#include "kitectl/exit_codes.h"
#include "kitectl/server_facts.h"

namespace kitectl {
namespace {

// Filled by CLI11; port stays text until RunCancel maps it to a number.
struct CancelArgs {
    std::string host;
    std::string port;
    bool yes = false;
};

std::string JobText(const device::JobInHand& job) {
    // Every field comes from the server, so each passes through Printable before it reaches the
    // terminal or the output.
    return device::Printable(job.file) + " (user " + device::Printable(job.user) + ", host " +
           device::Printable(job.host) + ")";
}

// What the removal came to, said as kitectl says it.
int Report(Output& out, ServerOpening& server, int port, const device::JobRemoval& removal) {
    const device::ServerTarget& target = server.target;
    // The removal's own answer is judged as Ask would judge it. kQueues is passed so that absent
    // settings are not a failure.
    server.answer = removal.answer;
    if (!server.Judge(Reading::kQueues)) return server.Fail(out);
    const device::Identity& identity = removal.answer.reading.identity;
    // The identity goes into the document only once Judge accepted it, before any outcome-specific
    // failure.
    device::PutIdentity(out.Document(), identity);
    const std::string where = std::string(device::PortName(port)) + " of " + target.address;
    const device::JobInHand& job = removal.job;
    switch (removal.outcome) {
        case device::RemovalOutcome::kNoConnection:
        case device::RemovalOutcome::kNotIdentified:
            break;  // judged above
        case device::RemovalOutcome::kNoSuchPort:
            return out.Fail(kUsage, "absent-port",
                            device::Printable(identity.SerialText()) + " at " + target.address +
                                " has no port " + device::PortName(port) + " (it has " +
                                PortList(identity.ports) + ")");
        case device::RemovalOutcome::kQueueNotAnswered:
            return out.Fail(
                kNoAnswer, "no-answer",
                std::string("the queue state of ") + device::PortName(port) +
                    " was not answered (" +
                    device::ErrorText(device::PortSlot(removal.answer.ports, port).error) + ")");
        case device::RemovalOutcome::kNoJobInHand:
            out.Text(where + ": no job in hand; nothing removed\n");
            return out.Succeed();
        case device::RemovalOutcome::kDeclined:
            return out.Fail(kDeclined, "declined", "not confirmed: nothing removed");
        case device::RemovalOutcome::kNotSent:
            return out.Fail(kNoAnswer, "no-answer",
                            "the remove command could not be sent to " + target.address);
        case device::RemovalOutcome::kRemoved:
            break;
    }
    // Overwrites the null that RunCancel put under "removed", now that a job really went.
    out.Document()["removed"] = {
        {"file", job.file}, {"user", job.user}, {"host", job.host}, {"time", job.time}};
    out.Text(where + ": removed the job in hand, " + JobText(job) + "\n");
    return out.Succeed();
}

int RunCancel(Output& out, const Common& common, const CancelArgs& args) {
    // PortNumberOf gives 0 for a name it does not know, hence the usage failure.
    const int port = device::PortNumberOf(args.port);
    if (port == 0) {
        return out.Fail(
            kUsage, "usage",
            "unknown port '" + device::Printable(args.port) + "' (LPT1, LPT2, COM1 or COM2)");
    }
    ServerOpening server;
    if (!server.Aim(args.host, common)) return server.Fail(out);
    out.Document()["port"] = device::PortName(port);
    // Set to null first, so that a failed or declined run still has the key in its document.
    out.Document()["removed"] = nullptr;
    // The target in the document, and the session the removal works on.
    if (!server.Ask(out, common, {Reading::kNothing})) return server.Fail(out);
    const std::string where = std::string(device::PortName(port)) + " of " + server.target.address;
    device::AgreeToRemove agree;
    // agree stays empty with --yes or when standard input cannot be asked.
    if (!args.yes && CanAsk()) {
        // The lambda captures `where` by reference; both are locals of this function, and `where`
        // is declared first, so it outlives `agree`.
        agree = [&where](const device::JobInHand& job) {
            return Confirmed("Remove the job in hand on " + where + ": " + JobText(job) + "?");
        };
    }
    const device::JobRemoval removal = device::RemoveJobInHand(server.session, port, agree);
    // Recorded before the report, whatever the outcome; whether an entry results is up to
    // RecordJobRemoval.
    RecordJobRemoval(args.host, port, removal);
    return Report(out, server, port, removal);
}

}  // namespace

Command AddCancel(CLI::App& command) {
    command.description("Remove the job in hand on a port");
    auto args = std::make_shared<CancelArgs>();
    AddHost(command, args->host);
    command.add_option("PORT", args->port, "LPT1, LPT2, COM1 or COM2")->required();
    // Without this flag, a terminal gets a yes/no question before anything is removed.
    command.add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    return RunWith(args, RunCancel);
}

}  // namespace kitectl
