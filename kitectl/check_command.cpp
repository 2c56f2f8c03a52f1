// kitectl check [HOST | -H HOST | --hosts FILE]: a monitoring check by the monitoring
// plugin guidelines. One status line with performance data, and the exit status
// monitoring systems read: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad arguments).
//
// One server is judged as check_verdict.h says, its problems first in the line; a host
// file's servers are checked as one service (check_hosts.h). Ranges are the guidelines'
// (threshold_range.h). A time-out (-t SECONDS[:STATE]) gives STATE, CRITICAL unless said.
//
// Nothing a server sends reaches the status line unescaped: its texts are made
// printable, and '|' (which would begin performance data) becomes '?'.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "device/fleet_json.h"
#include "device/printable.h"
#include "kitectl/ask_server.h"
#include "kitectl/check_hosts.h"
#include "kitectl/check_verdict.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/server_facts.h"
#include "kitectl/threshold_range.h"

namespace kitectl {
namespace {

struct CheckArgs {
    std::string host;        ///< HOST
    std::string hostOption;  ///< -H HOST
    std::string hostsFile;   ///< --hosts FILE ("-": standard input)
    std::string warning;     ///< -w RANGE: response time, seconds
    std::string critical;    ///< -c RANGE
    std::string warnJobs;    ///< --warn-jobs RANGE: jobs on each port
    std::string critJobs;    ///< --crit-jobs RANGE
    std::string timeLimit;   ///< -t SECONDS[:STATE]
};

constexpr const char* kStateWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Bad arguments: named on standard error (with `hint`) and in the status line.
int Unknown(Output& out, const std::string& why, const std::string& hint = "") {
    std::fprintf(stderr, "kitectl: check: %s%s\n", device::Printable(why).c_str(), hint.c_str());
    out.Document()["error"] = {{"kind", "usage"}, {"message", why}};
    return ReportStatus(out, kCheckUnknown, why, "");
}

// The state a time-out gives: a word (any case) or its number.
std::optional<int> StateOf(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int code = kCheckOk; code <= kCheckUnknown; ++code) {
        if (text == kStateWords[code] || text == std::to_string(code)) return code;
    }
    return std::nullopt;
}

// Reads a range option; false with the reason.
bool ReadRange(const std::string& text, const char* option, std::optional<ThresholdRange>& range,
               std::string* why) {
    if (text.empty()) return true;
    std::string reason;
    range = ParseThresholdRange(text, &reason);
    if (!range) *why = std::string(option) + " '" + text + "': " + reason;
    return range.has_value();
}

// -t SECONDS[:STATE] laid over `plan`; the reason when it is refused.
std::optional<std::string> ReadTimeLimit(const std::string& text, CheckPlan* plan) {
    if (text.empty()) return std::nullopt;
    const std::size_t colon = text.find(':');
    const auto seconds = ParseDecimal(std::string_view(text).substr(0, colon));
    if (!seconds || *seconds < 0.01 || *seconds > 3600) {
        return "-t '" + text + "': SECONDS[:STATE] expected, 0.01 to 3600 seconds";
    }
    plan->asked.timeoutSeconds = *seconds;
    if (colon != std::string::npos) {
        const auto state = StateOf(text.substr(colon + 1));
        if (!state) return "-t '" + text + "': STATE is OK, WARNING, CRITICAL or UNKNOWN";
        plan->limits.timeoutState = *state;
    }
    return std::nullopt;
}

// The arguments read into `plan`; the reason when they are refused.
std::optional<std::string> ReadPlan(const CheckArgs& args, const Common& common, CheckPlan* plan) {
    if (!args.host.empty() && !args.hostOption.empty() && args.host != args.hostOption) {
        return "HOST and -H name different servers";
    }
    plan->host = args.hostOption.empty() ? args.host : args.hostOption;
    if (!args.hostsFile.empty()) {
        if (!plan->host.empty()) return "--hosts and a HOST both given: check one or the other";
        plan->hostsFile = args.hostsFile;
    } else if (plan->host.empty()) {
        return "a HOST is needed (HOST, -H HOST or --hosts FILE)";
    }
    Thresholds& limits = plan->limits;
    std::string why;
    if (!ReadRange(args.warning, "-w", limits.warning, &why) ||
        !ReadRange(args.critical, "-c", limits.critical, &why) ||
        !ReadRange(args.warnJobs, "--warn-jobs", limits.warnJobs, &why) ||
        !ReadRange(args.critJobs, "--crit-jobs", limits.critJobs, &why)) {
        return why;
    }
    plan->asked = common;
    return ReadTimeLimit(args.timeLimit, plan);
}

int CheckServer(Output& out, const CheckPlan& plan) {
    const Thresholds& limits = plan.limits;
    ServerOpening server;
    if (!server.Aim(plan.host, plan.asked)) return Unknown(out, server.failure.message);
    const bool identified = server.Ask(out, plan.asked, {Reading::kQueues});
    const ServerVerdict verdict = JudgeServer(server.answer, limits);
    std::string performance =
        Datum("time", PerformanceNumber(verdict.seconds), "s", limits.warning, limits.critical);
    const std::string who = server.target.host;
    if (!identified) {
        const bool reached = server.answer.outcome != device::ReadOutcome::kNoConnection;
        return ReportStatus(
            out, verdict.code,
            who + ": " + (reached ? "identity not answered" : server.failure.message), performance);
    }
    const device::Identity& identity = server.answer.reading.identity;
    device::PutIdentity(out.Document(), identity);
    out.Document()["queues"] = verdict.queues;
    out.Document()["jobs"] = verdict.jobs;
    performance += " " +
                   Datum("jobs", std::to_string(verdict.jobs), "", std::nullopt, std::nullopt) +
                   verdict.portPerformance;
    return ReportStatus(out, verdict.code,
                        who + " " + identity.SerialText() + ": " + verdict.Text(), performance);
}

int RunCheck(Output& out, const Common& common, const CheckArgs& args) {
    CheckPlan plan;
    if (const std::optional<std::string> why = ReadPlan(args, common, &plan)) {
        return Unknown(out, *why);
    }
    if (plan.hostsFile) {
        std::string why;
        const int code = CheckHosts(out, plan, &why);
        return why.empty() ? code : Unknown(out, why);
    }
    return CheckServer(out, plan);
}

}  // namespace

Command AddCheck(CLI::App& command) {
    command.description("A monitoring check by the monitoring plugin guidelines");
    auto args = std::make_shared<CheckArgs>();
    command.add_option("HOST", args->host, "Print server name or dotted address");
    command.add_option("-H,--hostname", args->hostOption, "The print server, as HOST")
        ->type_name("HOST");
    command
        .add_option("--hosts", args->hostsFile,
                    "Check every server of this host file as one service ('-': the names "
                    "on standard input)")
        ->type_name("FILE");
    command
        .add_option("-w,--warning", args->warning,
                    "WARNING when the response time (seconds) alerts in this range")
        ->type_name("RANGE");
    command
        .add_option("-c,--critical", args->critical,
                    "CRITICAL when the response time (seconds) alerts in this range")
        ->type_name("RANGE");
    command
        .add_option("--warn-jobs", args->warnJobs,
                    "WARNING when a port's jobs alert in this range (N: more than N)")
        ->type_name("RANGE");
    command
        .add_option("--crit-jobs", args->critJobs,
                    "CRITICAL when a port's jobs alert in this range")
        ->type_name("RANGE");
    command
        .add_option("-t", args->timeLimit,
                    "The time limit, and the state a time-out gives (default CRITICAL)")
        ->type_name("SECONDS[:STATE]");
    Command check = RunWith(args, RunCheck);
    check.usageError = [](Output& out, const std::string& message, const std::string& hint) {
        return Unknown(out, message, hint);
    };
    return check;
}

}  // namespace kitectl
