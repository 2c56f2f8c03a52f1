#include "queue_view.h"

#include <cerrno>
#include <cstring>

#include "code_tables.h"
#include "output.h"
#include "queue_reply.h"

namespace kitectl {

std::string ErrorText(int error) {
    if (error == ETIMEDOUT || error == EAGAIN || error == EWOULDBLOCK) return "timed out";
    if (error <= 0) return "failed";
    return std::strerror(error);
}

QueueView ViewOf(const device::PortAnswer& answer) {
    QueueView view;
    if (answer.error != 0) {
        view.state = "no-answer";
        view.error = ErrorText(answer.error);
        view.shown = "no answer (" + view.error + ")";
        return view;
    }
    view.answered = true;
    const device::QueueState state = device::ReadQueueState(answer.reply.data());
    view.text = std::string(state.text);
    view.jobInHand = state.jobInHand;
    view.file = std::string(state.file);
    view.user = std::string(state.user);
    view.host = std::string(state.host);
    view.time = std::string(state.time);
    switch (state.condition) {
        case device::QueueCondition::kPrinting:
            view.state = view.shown = "printing";
            break;
        case device::QueueCondition::kOffLine:
            view.state = "off-line";
            view.shown = "off line";
            view.needsAttention = true;
            break;
        case device::QueueCondition::kPaperOut:
            view.state = "out-of-paper";
            view.shown = "out of paper";
            view.needsAttention = true;
            break;
        case device::QueueCondition::kReady:
            view.state = view.shown = "ready";
            break;
        case device::QueueCondition::kOther:
            view.state = "other";
            view.shown = Printable(view.text);
            view.needsAttention = true;
            break;
    }
    return view;
}

nlohmann::json QueueJson(int portNumber, const QueueView& view) {
    nlohmann::json port = {{"port", device::PortName(portNumber)}, {"state", view.state}};
    port["text"] = view.answered ? nlohmann::json(view.text) : nlohmann::json(nullptr);
    if (view.jobInHand) {
        port["job"] = {
            {"file", view.file}, {"user", view.user}, {"host", view.host}, {"time", view.time}};
    } else {
        port["job"] = nullptr;
    }
    port["error"] = view.answered ? nlohmann::json(nullptr) : nlohmann::json(view.error);
    return port;
}

}  // namespace kitectl
