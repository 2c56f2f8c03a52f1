// One print server as a command opens it: HOST (the command's argument) made a target
// and put into the document, the server asked, and a failed reading named in one place
// for every command: not reached or not identified (no answer), no settings where they
// were needed. Two ways of asking: SHOW's reading on one connection (ReadDevice), as
// the configuration dialog reads a server before it changes anything; or the identity
// and then the queue states all at once through the fleet engine, so that a silent
// daemon costs one time limit, not one per port.
#pragma once

#include <string>

#include "device/fleet_poll.h"
#include "device/port_number.h"
#include "device/server_target.h"
#include "device/session.h"
#include "kitectl/commands.h"
#include "kitectl/output.h"

namespace kitectl {

/// What a command asks its server.
enum class Reading {
    kNothing,   ///< nothing: the target only
    kIdentity,  ///< SHOW's reading, of which the identity is needed
    kSettings,  ///< SHOW's reading, the identity and the settings both needed
    kQueues,    ///< the identity, then the queue states of the ports asked for
};

struct Question {
    Reading reading = Reading::kSettings;
    /// kQueues: bit n-1 asks the queue state of port n (when the server has it).
    unsigned portMask = device::kAllPorts;
};

/// Why a command cannot go on, as Output::Fail names it.
struct Failure {
    int exitCode = 0;
    std::string kind;  ///< "usage", "no-answer" or "not-identified"
    std::string message;
};

/// A command's server. Aim, then (after whatever the command checks or puts into its
/// document once it has a target) Ask; or Open for both. When either returns false,
/// `failure` says why and Fail ends the command with it.
struct ServerOpening {
    device::ServerTarget target;
    /// The command's limit, its budget started by Aim (the name lookup counts in it).
    device::TimeLimit limit;
    /// The session every exchange with the server works on, with the command's limit.
    device::Session session;
    /// With SHOW's reading: its outcome and reading (no control error, no ports).
    device::ServerAnswer answer;
    Failure failure;

    /// HOST as the target: false, with a usage failure, for an address the validator
    /// refuses or a name not found within the command's limit (MakeServerTarget).
    bool Aim(const std::string& host, const Common& common);
    /// The target put into `out`'s document, then the server asked: false, with the
    /// failure, when it was not reached or not identified, or gave no settings where
    /// they were needed.
    bool Ask(Output& out, const Common& common, const Question& question);
    bool Open(Output& out, const Common& common, const std::string& host,
              const Question& question) {
        return Aim(host, common) && Ask(out, common, question);
    }
    /// Judges `answer` (however it was asked) as Ask does for `reading`: false, with the
    /// failure, when the server was not reached or not identified, or gave no settings
    /// where they were needed.
    bool Judge(Reading reading);
    /// Ends the command with the failure; returns its exit status.
    [[nodiscard]] int Fail(Output& out) const;
};

/// HOST, the argument of every command on one server.
void AddHost(CLI::App& command, std::string& host);

}  // namespace kitectl
