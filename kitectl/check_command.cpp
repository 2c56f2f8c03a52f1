// kitectl check [HOST | -H HOST]: a monitoring check by the monitoring plugin
// guidelines. One status line with performance data, and the exit status monitoring
// systems read: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad arguments).
//
// WARNING: a port off line, out of paper or reporting a text not foreseen; the response
// time within the -w range's alert; a port's jobs within the --warn-jobs range's alert.
// CRITICAL: no answer, the identity refused, a queue not answered; the response time or
// a port's jobs alerting by -c or --crit-jobs. A time-out (-t SECONDS[:STATE]) gives
// STATE, CRITICAL unless said. Ranges are the guidelines' (threshold_range.h); the jobs
// of a port are counted from its whole queue reply.
//
// Nothing a server sends reaches the status line unescaped: its texts are made
// printable, and '|' (which would begin performance data) becomes '?'.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
#include "kitectl/threshold_range.h"

namespace kitectl {
namespace {

struct CheckArgs {
    std::string host;        ///< HOST
    std::string hostOption;  ///< -H HOST
    std::string warning;     ///< -w RANGE: response time, seconds
    std::string critical;    ///< -c RANGE
    std::string warnJobs;    ///< --warn-jobs RANGE: jobs on each port
    std::string critJobs;    ///< --crit-jobs RANGE
    std::string timeLimit;   ///< -t SECONDS[:STATE]
};

constexpr const char* kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The worse of two codes: CRITICAL, then WARNING, then UNKNOWN, then OK.
int Worse(int a, int b) {
    constexpr int kRank[] = {0, 2, 3, 1};
    return kRank[a] >= kRank[b] ? a : b;
}

// Text for the status line: printable, and without the '|' that begins performance data.
std::string StatusText(std::string_view text) {
    std::string out = device::Printable(text);
    std::replace(out.begin(), out.end(), '|', '?');
    return out;
}

// One label=value[unit];warn;crit;min of performance data. Labels are made of letters,
// digits and underscores only, so they need no quotes.
std::string Datum(const char* label, const std::string& value, const char* unit,
                  const std::optional<ThresholdRange>& warn,
                  const std::optional<ThresholdRange>& crit) {
    return std::string(label) + "=" + value + unit + ";" + (warn ? warn->Text() : "") + ";" +
           (crit ? crit->Text() : "") + ";0";
}

// The status line on standard output, in the document too; returns the code.
int Report(Output& out, int code, const std::string& message, const std::string& performance) {
    std::string line = std::string("CORVANE ") + kStatusWords[code] + " - " + StatusText(message);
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
    std::fprintf(stderr, "kitectl: check: %s%s\n", device::Printable(why).c_str(), hint.c_str());
    out.Document()["error"] = {{"kind", "usage"}, {"message", why}};
    return Report(out, kCheckUnknown, why, "");
}

// The state a time-out gives: a word (any case) or its number.
std::optional<int> StateOf(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int code = kCheckOk; code <= kCheckUnknown; ++code) {
        if (text == kStatusWords[code] || text == std::to_string(code)) return code;
    }
    return std::nullopt;
}

bool TimedOut(int error) {
    return error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK;
}

// What the options say, checked.
struct Thresholds {
    std::optional<ThresholdRange> warning, critical, warnJobs, critJobs;
    int timeoutState = kCheckCritical;
};

// Reads a range option; false with the reason.
bool ReadRange(const std::string& text, const char* option, std::optional<ThresholdRange>& range,
               std::string* why) {
    if (text.empty()) return true;
    std::string reason;
    range = ParseThresholdRange(text, &reason);
    if (!range) *why = std::string(option) + " '" + text + "': " + reason;
    return range.has_value();
}

// What a check asks: its server, with the limit to ask it within, and what it judges by.
struct CheckPlan {
    std::string host;
    Common asked;
    Thresholds limits;
};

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
    if (plan->host.empty()) return "a HOST is needed (HOST or -H HOST)";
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

// The queues of an identified server judged: the worst code, in words and figures.
struct QueuesJudged {
    int code = kCheckOk;
    std::size_t jobs = 0;
    std::string text;         ///< "LPT1 printing (2 jobs), COM1 ready"
    std::string performance;  ///< " lpt1_jobs=2;...", a datum a port
    nlohmann::json json = nlohmann::json::array();
};

QueuesJudged JudgeQueues(const device::ServerAnswer& answer, const Thresholds& limits, int code) {
    QueuesJudged judged;
    judged.code = code;
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& portAnswer = device::PortSlot(answer.ports, port);
        if (!portAnswer.asked) continue;
        const device::QueueView view = device::ViewOf(portAnswer);
        judged.json.push_back(device::QueueJson(port, view));
        std::string shown = device::PortName(port) + std::string(" ") + view.shown;
        if (!view.answered) {
            judged.code = Worse(judged.code,
                                TimedOut(portAnswer.error) ? limits.timeoutState : kCheckCritical);
            judged.text += (judged.text.empty() ? "" : ", ") + shown;
            continue;
        }
        const std::size_t count = view.JobCount();
        judged.jobs += count;
        if (view.needsAttention) judged.code = Worse(judged.code, kCheckWarning);
        const auto value = static_cast<double>(count);
        if (limits.critJobs && limits.critJobs->Alerts(value)) {
            judged.code = Worse(judged.code, kCheckCritical);
        } else if (limits.warnJobs && limits.warnJobs->Alerts(value)) {
            judged.code = Worse(judged.code, kCheckWarning);
        }
        if (count > 0) shown += " (" + std::to_string(count) + (count == 1 ? " job)" : " jobs)");
        judged.text += (judged.text.empty() ? "" : ", ") + shown;
        const std::string label = std::string(device::QueueName(port)) + "_jobs";
        judged.performance +=
            " " + Datum(label.c_str(), std::to_string(count), "", limits.warnJobs, limits.critJobs);
    }
    return judged;
}

int RunCheck(Output& out, const Common& common, const CheckArgs& args) {
    CheckPlan plan;
    if (const std::optional<std::string> why = ReadPlan(args, common, &plan)) {
        return Unknown(out, *why);
    }
    const Thresholds& limits = plan.limits;
    ServerOpening server;
    if (!server.Aim(plan.host, plan.asked)) return Unknown(out, server.failure.message);
    const bool identified = server.Ask(out, plan.asked, {Reading::kQueues});
    const device::ServerAnswer& answer = server.answer;
    const double seconds = static_cast<double>(answer.responseTime.count()) / 1e6;
    std::string performance =
        Datum("time", PerformanceNumber(seconds), "s", limits.warning, limits.critical);
    const std::string who = server.target.host;
    if (!identified) {
        const bool reached = answer.outcome != device::ReadOutcome::kNoConnection;
        const int code = TimedOut(answer.controlError) ? limits.timeoutState : kCheckCritical;
        return Report(out, code,
                      who + ": " + (reached ? "identity not answered" : server.failure.message),
                      performance);
    }
    const device::Identity& identity = answer.reading.identity;
    device::PutIdentity(out.Document(), identity);

    int code = kCheckOk;
    if (limits.critical && limits.critical->Alerts(seconds)) {
        code = kCheckCritical;
    } else if (limits.warning && limits.warning->Alerts(seconds)) {
        code = kCheckWarning;
    }
    const QueuesJudged queues = JudgeQueues(answer, limits, code);
    out.Document()["queues"] = queues.json;
    out.Document()["jobs"] = queues.jobs;
    performance += " " +
                   Datum("jobs", std::to_string(queues.jobs), "", std::nullopt, std::nullopt) +
                   queues.performance;
    return Report(out, queues.code,
                  who + " " + identity.SerialText() + ": " + queues.text + ", response " +
                      PerformanceNumber(seconds) + " s",
                  performance);
}

}  // namespace

Command AddCheck(CLI::App& command) {
    command.description("A monitoring check by the monitoring plugin guidelines");
    auto args = std::make_shared<CheckArgs>();
    command.add_option("HOST", args->host, "Print server name or dotted address");
    command.add_option("-H,--hostname", args->hostOption, "The print server, as HOST")
        ->type_name("HOST");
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
