#include "ask_server.h"

#include "exit_codes.h"
#include "queue_view.h"
#include "server_facts.h"

namespace kitectl {

device::ServerAnswer AskServer(const Target& target, const Common& common,
                               const device::FleetQuery& query) {
    device::FleetOptions options;
    options.limit = common.Limit();
    options.query = query;
    return device::PollServers({&target.socketAddress, 1}, options).front();
}

int FailUnidentified(Output& out, const Target& target, const device::ServerAnswer& answer) {
    if (answer.outcome == device::ReadOutcome::kNoConnection) {
        return out.Fail(kNoAnswer, "no-answer", NoConnectionText(target, answer.controlError));
    }
    if (answer.outcome == device::ReadOutcome::kNotIdentified) {
        std::string text = NotIdentifiedText(target);
        if (answer.controlError != 0) text += " (" + ErrorText(answer.controlError) + ")";
        return out.Fail(kNoAnswer, "not-identified", text);
    }
    return -1;
}

}  // namespace kitectl
