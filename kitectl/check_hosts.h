// kitectl check --hosts FILE: every server of a host file checked as one service. The
// names are read as kitebay reads the file (a regular file of at most 16 MiB; "-": from
// standard input, at most as much, within the time limit), and every server is asked at
// once through the fleet engine, each within the time limit, and judged as one server's
// check judges it (check_verdict.h).
//
// One status line: the worst state found, the count of each state worst first, and the
// servers that need attention named with their problems, worst first ("CORVANE CRITICAL
// - 1 CRITICAL, 1 WARNING, 38 OK of 40 servers: ps-2 (no answer (Connection refused)),
// ps-7 (COM2 off line)"), at most kNamedMax of them, "and N more" after. A name that
// cannot be asked (unknown host, invalid address) is UNKNOWN. The performance data: the
// counts (servers, critical, warning, unknown, ok), then for each server its response
// time (NAME_time, with -w and -c) and, once identified, its jobs (NAME_jobs), NAME made
// of letters, digits and underscores and at most kLabelMax long: two data a server, and
// the whole line at most kLineMax bytes (Nagios reads 8 KiB of a plugin's output): the
// servers whose data would pass it are left out of the data, in file order. The exit
// status is the worst state. With --json the document holds the counts and the servers
// that need attention (at most kListedMax, worst first, the rest counted).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kitectl/check_verdict.h"
#include "kitectl/commands.h"

namespace kitectl {

class Output;

inline constexpr std::size_t kNamedMax = 10;
inline constexpr std::size_t kLabelMax = 40;
inline constexpr std::size_t kLineMax = 8000;
inline constexpr std::size_t kListedMax = 1000;

/// What a check asks: its server or host file, with the limit to ask within, and what
/// it judges by.
struct CheckPlan {
    std::string host;
    std::optional<std::string> hostsFile;  ///< "-": standard input
    Common asked;
    Thresholds limits;
};

/// Checks every server of plan.hostsFile and reports the status line; returns the exit
/// status. When the names cannot be read (or there are none), nothing is reported and
/// `why` says why.
int CheckHosts(Output& out, const CheckPlan& plan, std::string* why);

}  // namespace kitectl
