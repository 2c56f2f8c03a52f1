#include "device/queue_view.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "device/printable.h"
#include "device/queue_reply.h"
#include "device/state_names.h"

namespace device {

std::string ErrorText(int error) {
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) return "timed out";
    if (error <= 0) return "failed";
    return std::strerror(error);
}

QueueView ViewOf(const PortAnswer& answer, Listing listing) {
    QueueView view;
    if (answer.error != 0) {
        const StateName& name = QueueNotAnswered();
        view.state = name.key;
        view.error = ErrorText(answer.error);
        view.shown = std::string(name.words) + " (" + view.error + ")";
        return view;
    }
    view.answered = true;
    // A cut reply is read to its last whole line, if it has one.
    std::string_view reply = answer.reply;
    view.cut = answer.cut;
    const std::size_t lastLine = reply.rfind('\n');
    if (view.cut && lastLine != std::string_view::npos) reply = reply.substr(0, lastLine + 1);
    if (listing == Listing::kSkipped) {
        const std::size_t firstLine = reply.find('\n');
        if (firstLine != std::string_view::npos) reply = reply.substr(0, firstLine + 1);
    }
    QueueState state =
        listing == Listing::kStateOnly ? ReadQueueCondition(reply) : ReadQueueState(reply);
    view.text = state.text;
    view.jobs = std::move(state.jobs);
    view.jobInHand = state.jobInHand;
    view.condition = state.condition;
    view.file = state.file;
    view.user = state.user;
    view.host = state.host;
    view.time = state.time;
    const StateName& name = NameOf(state.condition);
    view.state = name.key;
    // A text not foreseen is shown as the server sent it.
    view.shown = state.condition == QueueCondition::kOther ? Printable(view.text) : name.words;
    view.needsAttention = state.condition == QueueCondition::kOffLine ||
                          state.condition == QueueCondition::kPaperOut ||
                          state.condition == QueueCondition::kOther;
    return view;
}

}  // namespace device
