// One port's queue as every front end but the dialog shows it, from one queue state
// answer of the fleet engine read by ReadQueueState: ready, printing, off line, out of
// paper or the text as the server sent it, with the job in hand; or why it was not
// answered. The reply's texts are views into the answer read, so a view is valid while
// that answer is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fleet_poll.h"
#include "queue_reply.h"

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
    /// The jobs the queue lists (ReadQueueState's JobCount).
    std::size_t jobCount = 0;
    bool needsAttention = false;  ///< off line, out of paper, or a text not foreseen
    std::string_view text;        ///< the reply text as received
    std::string_view file, user, host, time;
    std::string error;  ///< why it was not answered
};

QueueView ViewOf(const PortAnswer& answer);

/// What an error code of the device client means, for people: "timed out" for a limit
/// that passed, else the system's text ("Connection refused").
std::string ErrorText(int error);

}  // namespace device
