#include "device/job_removal.h"

#include "device/fleet_hosts.h"
#include "device/lpd_client.h"
#include "device/port_number.h"
#include "device/queue_view.h"

namespace device {

JobRemoval RemoveJobInHand(const Session& session, int portNumber, const AgreeToRemove& agree) {
    JobRemoval removal;
    FleetOptions options;
    options.limit = session.timeLimit;
    options.query.settings = false;
    options.query.portMask = PortBit(portNumber);
    removal.answer = PollServers({&session.socketAddress, 1}, options).front();
    const ServerAnswer& answer = removal.answer;
    if (answer.outcome == ReadOutcome::kNoConnection) {
        removal.outcome = RemovalOutcome::kNoConnection;
        return removal;
    }
    if (!Identified(answer)) {
        removal.outcome = RemovalOutcome::kNotIdentified;
        return removal;
    }
    if (!answer.reading.identity.ports.Has(portNumber)) {
        removal.outcome = RemovalOutcome::kNoSuchPort;
        return removal;
    }
    const QueueView view = ViewOf(PortSlot(answer.ports, portNumber));
    if (!view.answered) {
        removal.outcome = RemovalOutcome::kQueueNotAnswered;
        return removal;
    }
    if (!view.jobInHand) {
        removal.outcome = RemovalOutcome::kNoJobInHand;
        return removal;
    }
    removal.job = {std::string(view.file), std::string(view.user), std::string(view.host),
                   std::string(view.time)};
    if (agree && !agree(removal.job)) {
        removal.outcome = RemovalOutcome::kDeclined;
    } else {
        removal.outcome = RemovePrintJob(session, portNumber) ? RemovalOutcome::kRemoved
                                                              : RemovalOutcome::kNotSent;
    }
    return removal;
}

}  // namespace device
