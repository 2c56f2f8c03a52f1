// kitectl cancel HOST PORT [--yes]: removes the job in hand on the port, as "Delete Print
// Job" does, after a confirmation on a terminal (none with --yes, or when standard input
// is not a terminal, as scripts expect).
#include <unistd.h>

#include <cstdio>

#include "ask_server.h"
#include "code_tables.h"
#include "commands.h"
#include "exit_codes.h"
#include "lpd_client.h"
#include "port_words.h"
#include "queue_view.h"
#include "server_facts.h"

namespace kitectl {
namespace {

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

std::string JobText(const QueueView& view) {
    return Printable(view.file) + " (user " + Printable(view.user) + ", host " +
           Printable(view.host) + ")";
}

}  // namespace

int RunCancel(const Common& common, const CancelArgs& args) {
    Output out("cancel", common.json);
    const int port = PortNumberOf(args.port);
    if (port == 0) {
        return out.Fail(kUsage, "usage",
                        "unknown port '" + Printable(args.port) + "' (LPT1, LPT2, COM1 or COM2)");
    }
    Target target;
    std::string why;
    if (!MakeTarget(args.host, &target, &why)) return out.Fail(kUsage, "usage", why);
    PutTarget(out.Document(), target);
    out.Document()["port"] = device::PortName(port);
    out.Document()["removed"] = nullptr;

    device::FleetQuery query;
    query.settings = false;
    query.portMask = 1U << (port - 1);
    const device::ServerAnswer answer = AskServer(target, common, query);
    if (const int failed = FailUnidentified(out, target, answer); failed >= 0) return failed;
    const device::Identity& identity = answer.reading.identity;
    PutIdentity(out.Document(), identity);
    if (!identity.ports.Has(port)) {
        return out.Fail(kUsage, "absent-port",
                        Printable(identity.SerialText()) + " at " + target.address +
                            " has no port " + device::PortName(port) + " (it has " +
                            PortList(identity.ports) + ")");
    }
    const QueueView view = ViewOf(answer.ports[port - 1]);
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
    if (!device::RemovePrintJob(
            device::Session::At(target.host, target.socketAddress, common.Limit()), port)) {
        return out.Fail(kNoAnswer, "no-answer",
                        "the remove command could not be sent to " + target.address);
    }
    out.Document()["removed"] = {
        {"file", view.file}, {"user", view.user}, {"host", view.host}, {"time", view.time}};
    out.Text(where + ": removed the job in hand, " + JobText(view) + "\n");
    return out.Succeed();
}

}  // namespace kitectl
