#include "queue_view.h"

#include <cerrno>
#include <cstring>

#include "code_tables.h"
#include "json_stream.h"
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
    view.text = state.text;
    view.jobInHand = state.jobInHand;
    view.file = state.file;
    view.user = state.user;
    view.host = state.host;
    view.time = state.time;
    switch (state.condition) {
        case device::QueueCondition::kPrinting:
            view.state = "printing";
            view.shown = view.state;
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
            view.state = "ready";
            view.shown = view.state;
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

void WriteQueueJson(JsonStream& stream, int portNumber, const QueueView& view) {
    // The keys in QueueJson's order (sorted).
    stream.BeginObject();
    stream.Key("error");
    if (view.answered) {
        stream.Null();
    } else {
        stream.String(view.error);
    }
    stream.Key("job");
    if (view.jobInHand) {
        stream.BeginObject();
        stream.Key("file");
        stream.String(view.file);
        stream.Key("host");
        stream.String(view.host);
        stream.Key("time");
        stream.String(view.time);
        stream.Key("user");
        stream.String(view.user);
        stream.EndObject();
    } else {
        stream.Null();
    }
    stream.Key("port");
    stream.String(device::PortName(portNumber));
    stream.Key("state");
    stream.String(view.state);
    stream.Key("text");
    if (view.answered) {
        stream.String(view.text);
    } else {
        stream.Null();
    }
    stream.EndObject();
}

}  // namespace kitectl
