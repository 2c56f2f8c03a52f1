// Reading a line printer daemon's queue state reply: into what a port's status box shows
// (ReadQueueReply, the configuration dialog's reading of its one receive), and into the
// port's state, the job in hand and the jobs the queue lists (ReadQueueState, the reading
// every other front end makes of the whole reply).
//
// The dialog reads the first receive of a long-form queue state request, at most 198
// characters of text. The beginning of the text decides what the port shows:
//
//   begins with                 file name at   job items   edit field
//   "It is printing file "      20             yes         "Printing ..."
//   "It is offline "            33             yes         "Off Line ..."
//   "It is paper_out "          35             yes         "Paper Out ..."
//   "Waiting for NOVELL job "   -              no          "Ready for jobs"
//   "No entries"                -              no          "Ready for jobs"
//   anything else               -              no          the reply text itself
//
// Offline and paper-out replies carry 19 characters after their beginning that are
// not read. With job items the list holds "File: ", "User: ", "Host: " and "Time: "
// items, each value cut to 33 characters, then "Delete Print Job". The file name runs
// to the first " from "; host, user and time are scanned from there with the pattern
// " from host %s for user %s at %s\n" as the scanf family reads it.
//
// Two cases the reply format does not foresee are handled so that nothing is read or
// copied outside the text:
//  * no " from " at or after the file name's start: the file name is the rest of the
//    text from its start offset (cut to 33), and host, user and time stay empty;
//  * a " from " that begins before the file name's start (inside the 19 skipped
//    characters, or in a reply shorter than the start offset): the file name is empty.
//
// ReadQueueState reads the whole reply (a front end bounds what it receives): its first
// line decides the state as the table above does, and besides the dialog's beginnings it
// knows that "It is offline; no entries" and "It is paper_out; no entries" are a port off
// line or out of paper with no job. The lines after it may list the queue, as a line
// printer daemon lists it: a heading that begins "Rank", then a line a job
//
//   Rank   Owner      Job  File                                 Total Size
//   active anna       42   report.ps                            250000 bytes
//   1st    bob        43   memo.txt                             1200 bytes
//
// and the jobs counted are the lines of that list. A reply without a list counts the job
// in hand (1 or 0).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace device {

/// Longest value of a job item (file name, user, host, time).
inline constexpr std::size_t kValueMax = 33;
/// Longest list item: a 6-character label and a value.
inline constexpr std::size_t kItemMax = 39;
/// Longest reply text handed to the display.
inline constexpr std::size_t kReplyTextMax = 198;
/// Items of a port with a job in hand, in list order.
inline constexpr std::size_t kJobItemCount = 5;

using ItemText = std::array<char, kItemMax + 1>;

/// What the beginning of a reply says about the port.
enum class QueueCondition {
    kPrinting,  ///< "It is printing file "
    kOffLine,   ///< "It is offline "
    kPaperOut,  ///< "It is paper_out "
    kReady,     ///< "Waiting for NOVELL job " or "No entries"
    kOther,     ///< anything else: the text says it
};

/// One line of a queue's listing, as views into the reply.
struct ListedJob {
    std::string_view rank;  ///< "active", "1st", "2nd", ...
    std::string_view owner;
    std::string_view number;
    std::string_view file;  ///< may hold blanks
    std::string_view size;  ///< "250000 bytes", as listed
};

/// A whole reply read. The texts are views into the reply given to ReadQueueState, whole
/// (not cut to kValueMax); file, user, host and time are empty without a job in hand.
struct QueueState {
    QueueCondition condition = QueueCondition::kOther;
    bool jobInHand = false;  ///< a job is named on the first line
    std::string_view text;   ///< the first line, without its line feed
    std::string_view file;
    std::string_view user;
    std::string_view host;
    std::string_view time;
    /// The jobs the reply lists, in their order (the job in hand first).
    std::vector<ListedJob> jobs;
    /// The jobs in the queue: the lines of its listing, else the job in hand (1 or 0).
    [[nodiscard]] std::size_t JobCount() const {
        return jobs.empty() ? (jobInHand ? 1 : 0) : jobs.size();
    }
};

/// What a port's status box shows for one reply.
struct QueueDisplay {
    /// Number of list items: 5 with a job in hand, else 0.
    std::size_t itemCount = 0;
    /// "File: ...", "User: ...", "Host: ...", "Time: ...", "Delete Print Job".
    std::array<ItemText, kJobItemCount> items{};
    /// The text of the box's edit field.
    std::array<char, kReplyTextMax + 1> editText{};
};

/// The text of the command item that removes the job in hand.
inline constexpr const char* kDeleteItem = "Delete Print Job";

/// Reads a whole reply: its first line and the queue it lists.
QueueState ReadQueueState(std::string_view reply);
/// Reads what the first line says of the port only: condition, job in hand and text; the
/// job's fields and the listing are not read.
QueueState ReadQueueCondition(std::string_view reply);

/// What the status box shows for a zero-terminated reply text.
QueueDisplay ReadQueueReply(const char* reply);

}  // namespace device
