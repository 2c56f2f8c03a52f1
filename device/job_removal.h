// Removing the job in hand on a port, for a front end that has not just shown the queue
// (kitectl cancel, kitewatch's cancel): the server asked for its identity and the port's
// queue state at once (the fleet engine, on the session's time limit), the job in hand
// checked, then, if the caller agrees, removed with the daemon's remove-jobs command (as
// the dialog's "Delete Print Job" removes it). What happened comes back as an outcome,
// which each front end words its own way. A command-line tool waits for it
// (RemoveJobInHand); a service runs the same steps on an event loop of its own thread
// (JobRemovalRun), where none of them holds a thread.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>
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
    /// The number the queue's listing gives it (the first job listed); empty when the
    /// reply lists no jobs.
    std::string number;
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

/// RemoveJobInHand's steps on an event loop that the caller runs: Start returns at once;
/// the server at `server` is asked, `agree` heard and the remove command sent, each step
/// bounded by `limit` (a budget per server in it runs from here unless started), and
/// `done` is called with what happened, on the loop's thread (never within Start). The
/// run may be dropped in `done`, or at any time outside its own calls: what is still
/// open is closed, and nothing more is told.
class JobRemovalRun {
  public:
    using Done = std::function<void(JobRemoval& removal)>;
    JobRemovalRun(platform::net::EventLoop& loop, const sockaddr_in& server, TimeLimit limit,
                  int portNumber, AgreeToRemove agree, Done done);
    ~JobRemovalRun();
    JobRemovalRun(const JobRemovalRun&) = delete;
    JobRemovalRun& operator=(const JobRemovalRun&) = delete;

    void Start();

  private:
    class Steps;
    std::unique_ptr<Steps> steps_;
};

}  // namespace device
