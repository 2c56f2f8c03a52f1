// Many print servers asked at once on one thread: for each server SHOW's exchanges (the
// identity command, then the settings command, on one control connection), then the
// long queue state of each of its ports (a connection each, all at once), as the
// configuration dialog's poll asks them. The requests are those of the blocking client
// (BuildRequest, MakeLpdRequest); a control record's answer is one receive of at most 140
// bytes, read by the same readings as the dialog's, and a queue state's answer is read
// until the daemon closes (at most kQueueReplyMax bytes), whole, so that its listing of
// the queue comes with it (ReadQueueState reads it).
//
// Every server's exchanges are in flight together in one pool of exchanges
// (exchange_pool.h) on one event loop; each connect, send and receive gives up after the
// time limit, and with a budget per server all of a server's exchanges together do, so a
// silent server, or one that answers each step just in time, costs the whole run about
// one time limit. The sockets
// open at once never exceed the budget given (or what RLIMIT_NOFILE leaves); servers
// beyond it wait for a free socket, and the queue states of servers already started go
// before servers not yet started.
//
// The answers come back in the order of the servers given: all at once, or each handed
// to the caller as soon as it and every answer before it are complete, so that a large
// fleet's answers need not be held (only those that came before an earlier one are).
// A service that asks servers while it serves (a probe) asks them on an event loop of its
// own thread instead (FleetAsking): the same exchanges, and no thread waits for them.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/lpd_client.h"
#include "device/port_number.h"
#include "device/read_device.h"
#include "device/time_limit.h"

namespace platform::net {
class EventLoop;
}

namespace device {

/// What to ask each server.
struct FleetQuery {
    /// Ask the settings after the identity (on the same connection). Without them an
    /// identified server's outcome stays kNoSettings.
    bool settings = true;
    /// Bit n-1 set: ask the queue state of port n (1 LPT1 ... 4 COM2) when the server
    /// has that port.
    unsigned portMask = kAllPorts;
};

struct FleetOptions {
    /// Each connect, send and receive gives up after its limit of each call; unbounded,
    /// they wait as the platform's calls do (a connect gives up after its SYN attempts).
    /// With a budget per server (TimeLimit::PerServer), everything asked of a server gives
    /// up that long after the server's start (its identity's connect): each step waits at
    /// most what is left. A limit already started (a session's) bounds every server by
    /// its deadline.
    TimeLimit limit = TimeLimit::Of(std::chrono::seconds(5));
    /// The most sockets open at once; 0: what the descriptor limit leaves.
    std::size_t maxSockets = 0;
    FleetQuery query;
};

/// The most bytes of a queue state reply the fleet engine reads: a listing of some
/// hundreds of jobs.
inline constexpr std::size_t kQueueReplyMax = std::size_t{64} * 1024;

/// One port's queue state request.
struct PortAnswer {
    /// The server has the port and it was asked for.
    bool asked = false;
    /// The reply was longer than kQueueReplyMax (or the daemon had not closed when that
    /// much was in): `reply` holds its first kQueueReplyMax bytes, the rest was not read.
    bool cut = false;
    /// 0: the reply is in `reply`; else the error code of the step that failed
    /// (ETIMEDOUT for a connect, EAGAIN for a send or receive past the limit, or the
    /// socket's own error), as QueryQueueState returns it.
    int error = 0;
    /// The whole reply as the daemon sent it up to its close (empty when it sent nothing).
    std::string reply;
};

/// What one server answered.
struct ServerAnswer {
    /// How far the control exchanges got, as ReadDevice says it.
    ReadOutcome outcome = ReadOutcome::kNoConnection;
    /// The error code of the control step that failed (connect, send or receive);
    /// 0 when the steps went through (a refused command then has the reply's status).
    int controlError = 0;
    /// Valid as ReadDevice's reading is for `outcome`.
    DeviceReading reading;
    /// LPT1, LPT2, COM1, COM2; asked only once the server was identified.
    std::array<PortAnswer, kPortCount> ports{};
    /// From the start of the control connect to the identity reply (or the failure).
    std::chrono::microseconds responseTime{0};
    /// From the start of the control connect to the server's last answer.
    std::chrono::microseconds totalTime{0};
};

/// Asks every server (each address's port is not looked at) and returns their answers
/// in the same order.
std::vector<ServerAnswer> PollServers(std::span<const sockaddr_in> servers,
                                      const FleetOptions& options);

/// Takes the answer of servers[index]; it is the taker's to keep or drop.
using TakeAnswer = std::function<void(std::size_t index, ServerAnswer& answer)>;

/// Asks every server as the form above does, and hands each answer to `take` as soon as
/// it and every answer before it are complete: in the order of `servers`, from index 0,
/// every one once, all before this returns.
void PollServers(std::span<const sockaddr_in> servers, const FleetOptions& options,
                 const TakeAnswer& take);

/// Servers asked on an event loop that the caller runs, as PollServers asks them: Start
/// returns at once, each answer is handed to `take` on the loop's thread in the order of
/// `servers` as soon as it and every answer before it are complete, and `done` is called
/// once after the last (from a timer of the loop, never within Start or `take`). The
/// asking may be dropped in `done` or at any time outside its own calls: what is still
/// open is then closed, and nothing more is told.
class FleetAsking {
  public:
    FleetAsking(platform::net::EventLoop& loop, std::vector<sockaddr_in> servers,
                const FleetOptions& options, TakeAnswer take, std::function<void()> done);
    ~FleetAsking();
    FleetAsking(const FleetAsking&) = delete;
    FleetAsking& operator=(const FleetAsking&) = delete;

    void Start();

  private:
    class Run;
    std::unique_ptr<Run> run_;
};

}  // namespace device
