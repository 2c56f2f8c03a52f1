// One port's queue as every front end but the dialog shows it, from one queue state
// answer of the fleet engine read whole by ReadQueueState: ready, printing, off line, out
// of paper or the text as the server sent it, with the job in hand and the jobs the
// daemon lists; or why it was not answered. The reply's texts are views into the answer
// read, so a view is valid while that answer is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device/fleet_poll.h"
#include "device/queue_reply.h"

namespace device {

struct QueueView {
    bool answered = false;
    /// For JSON: "printing", "off-line", "out-of-paper", "ready", "other", "no-answer".
    const char* state = "";
    /// For text: "printing", "off line", "out of paper", "ready", the reply's text,
    /// or "no answer (REASON)".
    std::string shown;
    bool jobInHand = false;
    /// What the reply's first line says (kOther too when not answered).
    QueueCondition condition = QueueCondition::kOther;
    bool needsAttention = false;  ///< off line, out of paper, or a text not foreseen
    std::string_view text;        ///< the reply text as received
    std::string_view file, user, host, time;
    /// The jobs the daemon lists, the job in hand first.
    std::vector<ListedJob> jobs;
    /// The reply was longer than the fleet engine reads: its jobs are those of the lines
    /// that came whole.
    bool cut = false;
    std::string error;  ///< why it was not answered
    /// The jobs in the queue: those listed, else the job in hand (1 or 0).
    [[nodiscard]] std::size_t JobCount() const {
        return jobs.empty() ? (jobInHand ? 1 : 0) : jobs.size();
    }
};

/// Whether a view reads the queue's listing.
enum class Listing {
    kRead,     ///< `jobs` holds the jobs listed
    kSkipped,  ///< the reply's first line only: state and job in hand; `jobs` stays empty
    /// The state only: the job in hand's file, user, host and time stay empty too.
    kStateOnly,
};

QueueView ViewOf(const PortAnswer& answer, Listing listing = Listing::kRead);

/// What an error code of the device client means, for people: "timed out" for a limit
/// that passed, else the system's text ("Connection refused").
std::string ErrorText(int error);

}  // namespace device
