/*
 * Turns one server's fleet answer into a ServerVerdict and prints the status line that reports it.
 * JudgeServer stops at one problem when the server was not reached or not identified. Otherwise it
 * passes each asked port to JudgePort, which adds to the queues, the job total, the port
 * performance data, and either the problems or the fine texts. JudgeResponse then judges the
 * response time, and the problems are stable-sorted worst first and folded into the verdict's
 * state. Worse and the sort share WorstFirstRank, so the state and the first problem agree.
 */
#include "kitectl/check_verdict.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "device/fleet_json.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/output.h"

namespace kitectl {
namespace {

// Indexed by the state code, so a code must lie in 0 to 3.
constexpr const char* kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    // {"a", "b"} gives "a, b"; an empty list gives "".
    for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
    return joined;
}

// The state a port's jobs give, and the option whose range alerted ("--crit-jobs 5").
int JobsState(const Thresholds& limits, double jobs, std::string* alerted) {
    // Critical is tested first, so a count that alerts both ranges names only --crit-jobs.
    if (limits.critJobs && limits.critJobs->Alerts(jobs)) {
        *alerted = "--crit-jobs " + limits.critJobs->Text();
        return kCheckCritical;
    }
    if (limits.warnJobs && limits.warnJobs->Alerts(jobs)) {
        *alerted = "--warn-jobs " + limits.warnJobs->Text();
        return kCheckWarning;
    }
    return kCheckOk;
}

void JudgePort(const device::PortAnswer& asked, int port, const Thresholds& limits,
               ServerVerdict* verdict) {
    const device::QueueView view = device::ViewOf(asked);
    verdict->queues.push_back(device::QueueJson(port, view));
    std::string shown = device::PortName(port) + std::string(" ") + view.shown;
    // A port that gave no answer counts no jobs and gets no performance datum; only a time-out
    // takes the -t state.
    if (!view.answered) {
        const int code = TimedOut(asked.error) ? limits.timeoutState : kCheckCritical;
        if (code == kCheckOk) {
            verdict->fine.push_back(shown);
        } else {
            verdict->problems.push_back({code, shown});
        }
        return;
    }
    const std::size_t count = view.JobCount();
    // Jobs are added to the total whatever state they give.
    verdict->jobs += count;
    std::string alerted;
    int code = JobsState(limits, static_cast<double>(count), &alerted);
    // Needing attention raises the state to at least WARNING but never lowers a CRITICAL.
    if (view.needsAttention) code = Worse(code, kCheckWarning);
    if (!alerted.empty()) {
        // 3 jobs alerting --warn-jobs add " (3 jobs, --warn-jobs RANGE)"; 1 job alerting nothing
        // adds " (1 job)"; 0 jobs alerting nothing add nothing.
        shown += " (" + std::to_string(count) + (count == 1 ? " job, " : " jobs, ") + alerted + ")";
    } else if (count > 0) {
        shown += " (" + std::to_string(count) + (count == 1 ? " job)" : " jobs)");
    }
    if (code == kCheckOk) {
        verdict->fine.push_back(shown);
    } else {
        verdict->problems.push_back({code, shown});
    }
    const std::string label = std::string(device::QueueName(port)) + "_jobs";
    verdict->portPerformance +=
        " " + Datum(label, std::to_string(count), "", limits.warnJobs, limits.critJobs);
}

void JudgeResponse(const Thresholds& limits, ServerVerdict* verdict) {
    const std::string response = "response " + PerformanceNumber(verdict->seconds) + " s";
    // Only one problem comes from the response time, the critical range winning.
    if (limits.critical && limits.critical->Alerts(verdict->seconds)) {
        verdict->problems.push_back(
            {kCheckCritical, response + " (-c " + limits.critical->Text() + ")"});
    } else if (limits.warning && limits.warning->Alerts(verdict->seconds)) {
        verdict->problems.push_back(
            {kCheckWarning, response + " (-w " + limits.warning->Text() + ")"});
    } else {
        verdict->fine.push_back(response);
    }
}

}  // namespace

int WorstFirstRank(int code) {
    // CRITICAL ranks 0, WARNING 1, UNKNOWN 2, OK 3; the code must be 0 to 3.
    constexpr int kRank[] = {3, 1, 0, 2};  // OK, WARNING, CRITICAL, UNKNOWN
    return kRank[code];
}

int Worse(int a, int b) {
    // A tie returns a; Worse(OK, UNKNOWN) compares ranks 3 and 2 and gives UNKNOWN.
    return WorstFirstRank(a) <= WorstFirstRank(b) ? a : b;
}

std::string StatusText(std::string_view text) {
    std::string out = device::Printable(text);
    std::replace(out.begin(), out.end(), '|', '?');
    return out;
}

bool TimedOut(int error) {
    return error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK;
}

std::string Datum(std::string_view label, const std::string& value, const char* unit,
                  const std::optional<ThresholdRange>& warn,
                  const std::optional<ThresholdRange>& crit) {
    // Datum("x_jobs", "3", "", warn, nullopt) gives "x_jobs=3;RANGE;;0": a missing range leaves
    // its field empty.
    return std::string(label) + "=" + value + unit + ";" + (warn ? warn->Text() : "") + ";" +
           (crit ? crit->Text() : "") + ";0";
}

int ReportStatus(Output& out, int code, const std::string& message,
                 const std::string& performance) {
    // Only the message is made status text; the performance data is appended as given.
    std::string line = std::string("CORVANE ") + kStatusWords[code] + " - " + StatusText(message);
    if (!performance.empty()) line += " | " + performance;
    out.Document()["status"] = kStatusWords[code];
    out.Document()["line"] = line;
    out.Document()["ok"] = code == kCheckOk;
    out.Document()["exit_code"] = code;
    // With --json the line is not printed; the document carries it and out.Succeed gives the
    // return value.
    if (out.Json()) return out.Succeed(code);
    std::printf("%s\n", line.c_str());
    return code;
}

std::string ServerVerdict::Text() const {
    if (problems.empty()) return Joined(fine);
    // Problem "COM2 off line" with fine "LPT2 ready" gives "COM2 off line. LPT2 ready".
    return ProblemText() + (fine.empty() ? "" : ". " + Joined(fine));
}

std::string ServerVerdict::ProblemText() const {
    std::string text;
    for (const Problem& problem : problems) text += (text.empty() ? "" : ", ") + problem.text;
    return text;
}

ServerVerdict JudgeServer(const device::ServerAnswer& answer, const Thresholds& limits) {
    ServerVerdict verdict;
    // Divides the count by a million: 3000 gives 0.003.
    verdict.seconds = static_cast<double>(answer.responseTime.count()) / 1e6;
    if (answer.outcome == device::ReadOutcome::kNoConnection ||
        answer.outcome == device::ReadOutcome::kNotIdentified) {
        const int code = TimedOut(answer.controlError) ? limits.timeoutState : kCheckCritical;
        // Not identified means the connection was made but the identity went unanswered.
        const bool reached = answer.outcome != device::ReadOutcome::kNoConnection;
        verdict.problems.push_back(
            {code, reached ? std::string("identity not answered")
                           : "no answer (" + device::ErrorText(answer.controlError) + ")"});
        // The early return leaves identified false and judges neither ports nor response time.
        verdict.code = code;
        return verdict;
    }
    verdict.identified = true;
    // Ports are walked in kPortNumbers order, which sets the order of fine, queues and performance
    // data.
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer.ports, port);
        if (asked.asked) JudgePort(asked, port, limits, &verdict);
    }
    JudgeResponse(limits, &verdict);
    // Stable, so problems of one state keep port order, the response time last.
    std::stable_sort(verdict.problems.begin(), verdict.problems.end(),
                     [](const Problem& a, const Problem& b) {
                         return WorstFirstRank(a.code) < WorstFirstRank(b.code);
                     });
    // Starting from OK, folding each problem in leaves the worst state.
    for (const Problem& problem : verdict.problems)
        verdict.code = Worse(verdict.code, problem.code);
    return verdict;
}

}  // namespace kitectl
