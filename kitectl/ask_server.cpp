/*
 * Opens one print server for a command. Aim turns HOST into a target under a limit that starts
 * with the name lookup. Ask writes that target into the document, makes the session from it, and
 * asks the server in one of two ways. Judge turns the answer's outcome into a Failure, and Fail
 * hands that Failure to Output. Ask relies on the target and limit that a successful Aim set.
 * Judge reads only the `answer` field, so a command may fill that field itself and then call
 * Judge.
 */
#include "kitectl/ask_server.h"

#include <CLI/CLI.hpp>

#include "device/fleet_json.h"
#include "device/queue_view.h"
#include "device/read_device.h"
#include "kitectl/exit_codes.h"
#include "kitectl/server_facts.h"

namespace kitectl {
namespace {

device::ServerAnswer ReadShown(device::Session& session) {
    device::ServerAnswer answer;
    device::CommandFailure failure;
    // ReadDevice fills the reading and the failure; its return value becomes the outcome Judge
    // switches on.
    answer.outcome = device::ReadDevice(session, answer.reading, &failure);
    answer.controlError = failure.error;  // said as the fleet engine's answers say it
    return answer;
}

// On the session's budget, which the command's later exchanges share.
device::ServerAnswer AskFleetEngine(const device::Session& session, unsigned portMask) {
    device::FleetOptions options;
    options.limit = session.timeLimit;
    // Settings are not asked, only the identity and the queue states of the ports in portMask.
    options.query.settings = false;
    options.query.portMask = portMask;
    // A one-element span holding only this session's address is polled, so front() is the answer
    // for this server.
    return device::PollServers({&session.socketAddress, 1}, options).front();
}

}  // namespace

bool ServerOpening::Aim(const std::string& host, const Common& common) {
    // The server's budget starts with its name's lookup.
    limit = common.Limit().Started();
    std::string why;
    // MakeServerTarget fills `target` on success, or `why` on refusal, and that reason becomes the
    // usage failure's message.
    if (device::MakeServerTarget(host, &target, &why, limit)) return true;
    failure = {kUsage, "usage", why};
    return false;
}

bool ServerOpening::Ask(Output& out, const Common& common, const Question& question) {
    device::PutTarget(out.Document(), target);
    // If Aim's started limit has a deadline it is kept, so time spent on the lookup is charged to
    // the same budget; otherwise the common limit is taken afresh.
    session = device::Session::At(target.host, target.socketAddress,
                                  limit.HasDeadline() ? limit : common.Limit());
    switch (question.reading) {
        case Reading::kNothing:
            // kNothing leaves `answer` untouched and succeeds; the session just made is still
            // there for the command's own exchanges.
            return true;
        case Reading::kIdentity:
        case Reading::kSettings:
            answer = ReadShown(session);
            break;
        case Reading::kQueues:
            answer = AskFleetEngine(session, question.portMask);
            break;
    }
    return Judge(question.reading);
}

bool ServerOpening::Judge(Reading reading) {
    switch (answer.outcome) {
        case device::ReadOutcome::kNoConnection:
            failure = {kNoAnswer, "no-answer", NoConnectionText(target, answer.controlError)};
            return false;
        case device::ReadOutcome::kNotIdentified:
            failure = {kNoAnswer, "not-identified", NotIdentifiedText(target)};
            // The control error is appended only when it is nonzero, so a plain refusal carries no
            // empty parenthesis.
            if (answer.controlError != 0) {
                failure.message += " (" + device::ErrorText(answer.controlError) + ")";
            }
            return false;
        case device::ReadOutcome::kNoSettings:
            // Missing settings fail only a kSettings reading; kIdentity and kQueues accept a
            // server that was identified without them.
            if (reading != Reading::kSettings) return true;
            failure = {kNoAnswer, "no-answer",
                       target.address + " did not answer the settings command"};
            return false;
        case device::ReadOutcome::kRead:
            return true;
    }
    // Reached only by an outcome value outside the enumerators listed above.
    return true;
}

int ServerOpening::Fail(Output& out) const {
    return out.Fail(failure.exitCode, failure.kind, failure.message);
}

void AddHost(CLI::App& command, std::string& host) {
    command.add_option("HOST", host, "Print server name or dotted address")->required();
}

}  // namespace kitectl
