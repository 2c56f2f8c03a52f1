// The line printer daemon's texts (RFC 1179): command lines, control files, the queue
// state lines and the choice of jobs that a remove command takes. Connection handling
// lives in lpd_handler.
//
// Queue state, long form (command 04): a first line that says what the port does, then
// with jobs queued a table of every job. The first line is one of
//   "It is printing file F from host H for user U at T"
//   "It is offline and holds the file F from host H for user U at T"
//   "It is paper_out and holds the file F from host H for user U at T"
//   "It is offline; no entries" / "It is paper_out; no entries"  (nothing queued)
//   "No entries"
// where F, H, U are the job in hand's file, host and user and T the time it arrived
// (HH:MM:SS, one word). "and holds the file " is 19 characters, so the file name
// stands 19 characters after "It is offline " and "It is paper_out ". kitebay reads the
// first receive of a reply and parses its first line; the rest is for people (lpq).
// Short form (command 03): the first line "lpt1: printing F, 2 jobs", "lpt1: offline,
// 1 job", "lpt1: paper_out, 1 job", "lpt1: no entries", then the same table.
//
// The table, as a line printer daemon lists its queue: a heading, then one line a job
// in queue order with its rank ("active" for the job being printed, else 1st, 2nd, ...),
// owner, job number, file and size:
//   Rank   Owner      Job  File                                 Total Size
//   active alice      7    report.txt                           2048 bytes
//   1st    bob        8    memo.txt                             512 bytes
// Names are at most kMaxJobText characters and a queue holds at most kMaxJobsPerQueue
// jobs, so a reply is bounded (about 30 KB at the most).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"

namespace sim {

/// Longest command or subcommand line accepted (the line feed included).
inline constexpr std::size_t kMaxLpdLine = 1024;
/// Longest control file accepted.
inline constexpr std::size_t kMaxControlFile = std::size_t{64} * 1024;
/// Longest data file accepted (its bytes are counted, not kept).
inline constexpr std::uint64_t kMaxDataFile = 1ULL << 30;
/// Data files one job may have: a data file name's fourth character tells them apart
/// ("dfA123host" ... "dfz123host"), so a job of RFC 1179 has at most 52. A job's
/// control file naming more is refused, and so is a data file beyond them.
inline constexpr std::size_t kMaxDataFilesPerJob = 52;

/// A command line: its code byte, the queue name and the blank-separated operands.
struct LpdLine {
    std::uint8_t code = 0;
    std::string queue;
    std::vector<std::string> operands;
};

/// Splits a line (without its line feed). Nothing when it is empty or has no queue.
std::optional<LpdLine> ParseLpdLine(std::string_view line);

/// A receive-job subcommand line "02count name" / "03count name".
struct FileAnnouncement {
    std::uint64_t count = 0;
    std::string name;
};
std::optional<FileAnnouncement> ParseFileAnnouncement(std::string_view operands);

/// What a control file says about its job.
struct ControlFileInfo {
    std::string host;
    std::string user;
    std::string file;                    ///< N line, else J line, else first data file
    std::vector<std::string> dataFiles;  ///< names on print lines (l, f, p, o, ...), unique
    bool tooManyDataFiles = false;       ///< more than kMaxDataFilesPerJob were named
};
ControlFileInfo ParseControlFile(std::string_view text);

/// The number in a control file name "cfA123host", if it has one.
std::optional<std::uint32_t> JobNumberFromControlName(std::string_view name);

/// Names as the replies show them, so that a client's text never stands in for the
/// server's own words: the long state reads "F from host H for user U at T", and a
/// reader takes the file name up to the first " from " and host and user as one word
/// each. So every " from " in a file name is shown " from_", counting the blanks around
/// the name ("from x" is shown "from_x", "x from" "x from_"), every blank in a host or
/// user name '_', and an empty name as "-". The job keeps its names as received (state
/// file, admin "show").
std::string ReportedFile(std::string_view file);
std::string ReportedWord(std::string_view name);

/// The long and short queue state replies, every line ended by a line feed.
std::string LongStateReply(const Port& port);
std::string ShortStateReply(const Port& port, std::string_view queue);

/// The table of every job in the queue (empty when there is none).
std::string JobTable(const Port& port);

/// Indexes (ascending) of the jobs that a remove command takes. Without agent: the job
/// in hand. With the agent alone: the job in hand if the agent owns it or is "root".
/// With operands: jobs whose number or user is named ("-" or "all" names every job),
/// only the agent's own unless the agent is "root".
std::vector<std::size_t> JobsToRemove(const Port& port, const std::vector<std::string>& operands);

/// HH:MM:SS of a time in seconds since the epoch, local time.
std::string ClockText(std::int64_t seconds);

}  // namespace sim
