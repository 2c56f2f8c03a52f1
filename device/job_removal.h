// Removing the job in hand on a port, for a front end that has not just shown the queue
// (kitectl cancel, kitewatch's cancel): the server asked for its identity and the port's
// queue state at once (the fleet engine, on the session's time limit), the job in hand
// checked, then, if the caller agrees, removed with the daemon's remove-jobs command (as
// the dialog's "Delete Print Job" removes it). What happened comes back as an outcome,
// which each front end words its own way.
#pragma once

#include <functional>
#include <string>

#include "device/fleet_poll.h"
#include "device/session.h"

namespace device {

enum class RemovalOutcome {
    kNoConnection,      ///< no control connection (`answer.controlError` says why)
    kNotIdentified,     ///< connected, the identity not answered
    kNoSuchPort,        ///< the server has no such port
    kQueueNotAnswered,  ///< the port's queue state not answered (its `error` says why)
    kNoJobInHand,       ///< nothing to remove: nothing was sent
    kDeclined,          ///< the caller did not agree: nothing was sent
    kNotSent,           ///< the remove command could not be sent
    kRemoved,           ///< the remove command was sent
};

/// The job in hand, as the queue state's first line names it.
struct JobInHand {
    std::string file, user, host, time;
};

struct JobRemoval {
    RemovalOutcome outcome = RemovalOutcome::kNoConnection;
    /// What the server answered: the control error, the identity once identified, the
    /// port's queue state once asked.
    ServerAnswer answer;
    JobInHand job;  ///< the job found in hand (declined, not sent, removed)
};

/// Asked with the job in hand before anything is sent: true to remove it.
using AgreeToRemove = std::function<bool(const JobInHand& job)>;

/// Removes the job in hand on port `portNumber` (1 to 4) of the session's server; without
/// `agree`, whatever is in hand is removed.
JobRemoval RemoveJobInHand(const Session& session, int portNumber, const AgreeToRemove& agree = {});

}  // namespace device
