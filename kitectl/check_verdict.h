// What `check` makes of one server's answer, for a check of one server and of a host
// file alike: the state by the thresholds, and the server in words with its problems
// first ("COM2 off line. LPT1 printing (1 job), LPT2 ready, COM1 ready, response 0.003 s");
// and the status line that says it.
//
// WARNING: a port off line, out of paper or reporting a text not foreseen; the response
// time within the -w range's alert; a port's jobs within the --warn-jobs range's alert.
// CRITICAL: no answer, the identity refused, a queue not answered; the response time or
// a port's jobs alerting by -c or --crit-jobs. A time-out gives the state -t names. The
// jobs of a port are counted from its whole queue reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/fleet_poll.h"
#include "kitectl/exit_codes.h"
#include "kitectl/threshold_range.h"

namespace kitectl {

class Output;

/// What the options say, checked.
struct Thresholds {
    std::optional<ThresholdRange> warning, critical, warnJobs, critJobs;
    int timeoutState = kCheckCritical;
};

/// The worse of two states: CRITICAL, then WARNING, then UNKNOWN, then OK.
int Worse(int a, int b);
/// The rank of a state in that order: 0 for the worst.
int WorstFirstRank(int code);

/// Text for the status line: printable, and without the '|' that begins performance data.
std::string StatusText(std::string_view text);

/// Whether a socket error is a time limit that passed.
bool TimedOut(int error);

/// One label=value[unit];warn;crit;min of performance data, min 0.
std::string Datum(std::string_view label, const std::string& value, const char* unit,
                  const std::optional<ThresholdRange>& warn,
                  const std::optional<ThresholdRange>& crit);

/// The status line "CORVANE STATE - MESSAGE | PERFORMANCE" on standard output (the
/// message made status text), in the document too ("status", "line", "ok",
/// "exit_code"); returns the code.
int ReportStatus(Output& out, int code, const std::string& message, const std::string& performance);

/// What is wrong with a server, with the state it gives.
struct Problem {
    int code = kCheckOk;
    std::string text;
};

struct ServerVerdict {
    int code = kCheckOk;
    std::vector<Problem> problems;  ///< worst first
    std::vector<std::string> fine;  ///< the rest: ports in order, then the response time
    bool identified = false;
    double seconds = 0;  ///< the response time
    std::size_t jobs = 0;
    std::string portPerformance;  ///< " lpt1_jobs=...", a datum a port answered
    nlohmann::json queues = nlohmann::json::array();

    /// The problems, then the rest after a full stop.
    [[nodiscard]] std::string Text() const;
    /// The problems alone, comma-separated.
    [[nodiscard]] std::string ProblemText() const;
};

/// The verdict on a server's answer. A server not identified has one problem: it was not
/// reached ("no answer (REASON)") or did not answer the identity command.
ServerVerdict JudgeServer(const device::ServerAnswer& answer, const Thresholds& limits);

}  // namespace kitectl
