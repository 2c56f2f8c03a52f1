// kitectl check HOST [--warn-jobs N]: a monitoring check. One status line with
// performance data, and the exit status monitoring systems read: 0 OK, 1 WARNING (a port
// off line, out of paper or reporting a text not foreseen, or more than N jobs in hand),
// 2 CRITICAL (no answer, the identity refused, a queue not answered), 3 UNKNOWN (bad
// arguments). The queue state of a print server names the job in hand only, so the jobs
// counted are the jobs in hand: at most one per port.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ask_server.h"
#include "code_tables.h"
#include "commands.h"
#include "exit_codes.h"
#include "fleet_json.h"
#include "lpd_client.h"
#include "number_option.h"
#include "printable.h"
#include "queue_view.h"
#include "server_facts.h"

namespace kitectl {
namespace {

struct CheckArgs {
    std::string host;
    std::optional<int> warnJobs;
};

constexpr NumberRule kWarnJobs{0, 1000000, true, "jobs"};

constexpr const char* kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The status line on standard output, in the document too; returns the code.
int Report(Output& out, int code, const std::string& message, const std::string& performance) {
    std::string line = std::string("CORVANE ") + kStatusWords[code] + " - " + message;
    if (!performance.empty()) line += " | " + performance;
    out.Document()["status"] = kStatusWords[code];
    out.Document()["line"] = line;
    out.Document()["ok"] = code == kCheckOk;
    out.Document()["exit_code"] = code;
    if (out.Json()) return out.Succeed(code);
    std::printf("%s\n", line.c_str());
    return code;
}

// Bad arguments: named on standard error (with `hint`) and in the status line.
int Unknown(Output& out, const std::string& why, const std::string& hint = "") {
    std::fprintf(stderr, "kitectl: check: %s%s\n", why.c_str(), hint.c_str());
    out.Document()["error"] = {{"kind", "usage"}, {"message", why}};
    return Report(out, kCheckUnknown, why, "");
}

int RunCheck(Output& out, const Common& common, const CheckArgs& args) {
    if (args.warnJobs && *args.warnJobs < 0) {
        return Unknown(out, "--warn-jobs must be 0 or more");
    }
    ServerOpening server;
    if (!server.Aim(args.host)) return Unknown(out, server.failure.message);
    const bool identified = server.Ask(out, common, {Reading::kQueues});
    const device::ServerTarget& target = server.target;
    const device::ServerAnswer& answer = server.answer;
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "time=%.6fs;;;0",
                  static_cast<double>(answer.responseTime.count()) / 1e6);
    std::string performance = seconds;
    const std::string who = device::Printable(target.host);
    if (!identified) {
        const bool reached = answer.outcome != device::ReadOutcome::kNoConnection;
        return Report(out, kCheckCritical,
                      who + ": " + (reached ? "identity not answered" : server.failure.message),
                      performance);
    }
    const device::Identity& identity = answer.reading.identity;
    device::PutIdentity(out.Document(), identity);

    int code = kCheckOk;
    int jobs = 0;
    std::string ports;
    std::string portPerformance;
    nlohmann::json queues = nlohmann::json::array();
    for (int port = 1; port <= 4; ++port) {
        if (!answer.ports[port - 1].asked) continue;
        const device::QueueView view = device::ViewOf(answer.ports[port - 1]);
        queues.push_back(device::QueueJson(port, view));
        const std::string name = device::PortName(port);
        if (!view.answered) {
            code = kCheckCritical;
        } else if (view.needsAttention && code == kCheckOk) {
            code = kCheckWarning;
        }
        const int inHand = view.jobInHand ? 1 : 0;
        jobs += inHand;
        ports += (ports.empty() ? "" : ", ") + name + " " + view.shown;
        portPerformance += " " + std::string(device::QueueName(port)) +
                           "_jobs=" + std::to_string(inHand) + ";;;0;1";
    }
    out.Document()["queues"] = queues;
    out.Document()["jobs"] = jobs;
    if (args.warnJobs && jobs > *args.warnJobs && code == kCheckOk) code = kCheckWarning;
    performance += " jobs=" + std::to_string(jobs) + ";" +
                   (args.warnJobs ? std::to_string(*args.warnJobs) : "") + ";;0" + portPerformance;
    return Report(out, code, who + " " + device::Printable(identity.SerialText()) + ": " + ports,
                  performance);
}

}  // namespace

Command AddCheck(CLI::App& command) {
    command.description("A monitoring check with performance data");
    auto args = std::make_shared<CheckArgs>();
    AddHost(command, args->host);
    command
        .add_option_function<int>(
            "--warn-jobs", [args](const int& jobs) { args->warnJobs = jobs; },
            "WARNING above N jobs in hand")
        ->check(NumberCheck(kWarnJobs))
        ->type_name("N");
    Command check = RunWith(args, RunCheck);
    check.usageError = [](Output& out, const std::string& message, const std::string& hint) {
        return Unknown(out, message, hint);
    };
    return check;
}

}  // namespace kitectl
