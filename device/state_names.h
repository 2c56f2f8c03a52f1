// How a server of a fleet stands, and how one of its ports' queues stands, named once for
// every front end: the key its JSON carries, the words people read (kitectl's tables, the
// page of kitewatch, which gets them from the service rather than wording them again),
// and its rank among problems, by which the page puts problems first.
#pragma once

#include <span>

#include "device/fleet_hosts.h"
#include "device/queue_reply.h"

namespace device {

struct StateName {
    const char* key;    ///< in JSON: "not-identified"
    const char* words;  ///< for people: "not identified"
    /// 0 comes first: a server that does not answer; then 1 out of paper; 2 off line, a
    /// queue not answered or not foreseen, a server without its settings; 3 printing;
    /// 4 ready, answering.
    int rank;
};

/// A server of a fleet, problems first.
enum class ServerState {
    kUnknownHost,     ///< a name not found
    kInvalidAddress,  ///< an address the validator refuses
    kNoAnswer,        ///< no control connection
    kNotIdentified,   ///< connected, the identity not answered
    kNoSettings,      ///< identified, the settings not answered
    kOk,              ///< identified, with its settings
};

ServerState StateOf(const HostAnswer& server);
const StateName& NameOf(ServerState state);
/// The server gave its identity (ok, or no settings).
bool Answering(ServerState state);
/// Every server state, in the order of the enumeration.
std::span<const StateName> ServerStateNames();

/// A queue's state: what its reply's first line shows, or that it was not answered.
const StateName& NameOf(QueueCondition condition);
const StateName& QueueNotAnswered();
/// Every queue state: the conditions, then not answered.
std::span<const StateName> QueueStateNames();

}  // namespace device
