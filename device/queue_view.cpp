#include "queue_view.h"

#include <cerrno>
#include <cstring>

#include "printable.h"
#include "queue_reply.h"

namespace device {

std::string ErrorText(int error) {
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) return "timed out";
    if (error <= 0) return "failed";
    return std::strerror(error);
}

QueueView ViewOf(const PortAnswer& answer) {
    QueueView view;
    if (answer.error != 0) {
        view.state = "no-answer";
        view.error = ErrorText(answer.error);
        view.shown = "no answer (" + view.error + ")";
        return view;
    }
    view.answered = true;
    const QueueState state = ReadQueueState(answer.reply.data());
    view.text = state.text;
    view.jobInHand = state.jobInHand;
    view.condition = state.condition;
    view.jobCount = state.JobCount();
    view.file = state.file;
    view.user = state.user;
    view.host = state.host;
    view.time = state.time;
    switch (state.condition) {
        case QueueCondition::kPrinting:
            view.state = "printing";
            view.shown = view.state;
            break;
        case QueueCondition::kOffLine:
            view.state = "off-line";
            view.shown = "off line";
            view.needsAttention = true;
            break;
        case QueueCondition::kPaperOut:
            view.state = "out-of-paper";
            view.shown = "out of paper";
            view.needsAttention = true;
            break;
        case QueueCondition::kReady:
            view.state = "ready";
            view.shown = view.state;
            break;
        case QueueCondition::kOther:
            view.state = "other";
            view.shown = Printable(view.text);
            view.needsAttention = true;
            break;
    }
    return view;
}

}  // namespace device
