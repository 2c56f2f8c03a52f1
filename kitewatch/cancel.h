// A cancel (POST /api/cancel): what it asks read from its body (a form or a JSON object
// with host, port and job), checked against the last poll, then done on the network
// thread by the device client's job removal, which removes the job in hand only while it
// is the job named (so a cancel sent twice, or by two people, removes one job); what
// happened worded as the page shows it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kitewatch/http_server.h"
#include "kitewatch/network_thread.h"
#include "kitewatch/snapshot.h"

namespace kitewatch {

/// What a cancel asks for: a host of the fleet, one of its ports and the job it means.
struct CancelAsked {
    std::string host;
    int port = 0;
    /// The job's number as /api/server lists it.
    std::string job;
    /// Who asked, for the record of changes: the authenticated user, else the client's
    /// address.
    std::string operatorName;
};

/// The host, the port and the job from the request's body; else the answer that refuses
/// it.
std::optional<Reply> ReadCancelBody(const Request& request, CancelAsked* asked);

/// Only a server of the fleet that answered the last poll, on a port it has, is asked:
/// its address as then; else the answer that refuses it.
std::optional<Reply> CheckAtLastPoll(const Snapshot& snapshot, const CancelAsked& asked,
                                     sockaddr_in* address);

/// The cancel as work for the network thread, the whole of it within `limit`; `answer`
/// gets what happened, on that thread.
std::unique_ptr<NetworkThread::Work> MakeCancel(CancelAsked asked, const sockaddr_in& address,
                                                std::chrono::milliseconds limit,
                                                std::function<void(Reply reply)> answer);

}  // namespace kitewatch
