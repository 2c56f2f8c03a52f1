// What each request gets (kitewatch(1) and docs/kitewatch.md are the contract):
//
//   GET /metrics                the last poll, Prometheus text format
//   GET /probe?target=HOST      one server asked now
//   GET /api/fleet              the last poll as kitectl fleet --json writes it
//   GET /api/server?host=NAME   one server of the last poll, with its queues' jobs and the
//                               last hour of response times
//   GET /api/targets            the host file's servers for Prometheus's HTTP discovery
//   GET /api/config             what the page may offer: {"allow_actions": boolean, ...}
//   GET /events                 server-sent events: "poll" after each poll
//   POST /api/cancel            the job named removed while it is in hand on its port
//                               (--allow-actions)
//   GET /, /assets/NAME         the page, with the table of the last poll in it
//
// With users in the web configuration every path needs their credentials. Work that
// waits on the network (a probe, a cancel) runs on the network thread's event loop,
// bounded by its own deadline; a password check (bcrypt, slow on purpose) on a small
// pool of workers, within the client address's budget of checks; nothing of it on the
// thread that serves connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kitewatch/basic_auth.h"
#include "kitewatch/fleet_watch.h"
#include "kitewatch/http_server.h"
#include "kitewatch/network_thread.h"
#include "kitewatch/page_html.h"
#include "kitewatch/served_host.h"
#include "kitewatch/web_files.h"

namespace kitewatch {

struct EndpointSettings {
    bool allowActions = false;
    /// The users who may cancel (--action-users); empty: every user.
    std::set<std::string> actionUsers;
    /// A probe or a cancel as a whole (--timeout).
    std::chrono::milliseconds timeout{5000};
    /// /probe takes only the servers of the host file (--probe-listed-only).
    bool probeListedOnly = false;
    /// The names an action's Host may give.
    ServedNames served;
};

/// Work in hand counted in all and per key (a probe's target, a cancel's port), shared by
/// the serving thread, which takes places, and the network thread, which gives them back.
class WorkInHand;

class Endpoints {
  public:
    /// Probes in hand at once in all, and of one target; more get 503.
    static constexpr std::size_t kProbesMax = 192;
    static constexpr std::size_t kProbesPerTarget = 8;
    /// Cancels in hand at once in all (one a port); more get 503.
    static constexpr std::size_t kCancelsMax = 16;
    /// Password checks of different credentials in hand at once; more get 503.
    static constexpr std::size_t kChecksMax = 64;
    /// Requests waiting for the check of the same credentials; more get 503.
    static constexpr std::size_t kWaitingMax = 64;

    Endpoints(boost::asio::io_context& io, boost::asio::thread_pool& workers,
              NetworkThread& network, const FleetWatch& watch, std::shared_ptr<BasicAuth> auth,
              const WebFiles& files, EndpointSettings settings);
    ~Endpoints();
    Endpoints(const Endpoints&) = delete;
    Endpoints& operator=(const Endpoints&) = delete;

    void Handle(const Request& request, const Peer& peer, Respond respond);

    /// The users from now on (the web configuration read again); on the serving thread.
    /// Checks in hand finish with the users they began with.
    void SetAuth(std::shared_ptr<BasicAuth> auth) { auth_ = std::move(auth); }

    /// No probe, cancel or password check in hand.
    [[nodiscard]] bool Idle() const;

    /// The text of the "poll" event for a snapshot: its number and time.
    static std::string PollEvent(const Snapshot& snapshot);

  private:
    // A request waiting for the check of its credentials.
    struct Waiting {
        std::shared_ptr<const Request> request;
        Peer peer;
        Respond respond;
    };

    void Authenticate(const Request& request, const Peer& peer, const std::string& authorization,
                      Respond respond);
    void Checked(const std::string& authorization, const std::string& client, bool good);
    void Route(const Request& request, const Peer& peer, const std::string& user, Respond respond);
    void Probe(const Request& request, const std::string& host, Respond respond);
    void Cancel(const Request& request, const Peer& peer, const std::string& user, Respond respond);
    /// The refusal of a cancel before its body is read (method, actions off, Host,
    /// origin, user), if any.
    [[nodiscard]] std::optional<Reply> RefuseAction(const Request& request, const Peer& peer,
                                                    const std::string& user) const;
    /// GET /api/server?host=NAME: the server's document, its hour of response times and
    /// the poll's number and time.
    void SendServer(const std::string& host, Respond& respond) const;
    [[nodiscard]] bool MayAct(const std::string& user) const;
    /// GET /metrics: the poll's series and the process's, compressed when the client
    /// accepts it.
    void SendMetrics(const std::shared_ptr<const Snapshot>& snapshot, bool gzip, Respond respond);
    /// GET /api/fleet: the poll's document, compressed when the client accepts it.
    void SendFleet(const std::shared_ptr<const Snapshot>& snapshot, bool gzip, Respond respond);
    bool TakeWork();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& workers_;
    NetworkThread& network_;
    const FleetWatch& watch_;
    std::shared_ptr<BasicAuth> auth_;
    const WebFiles& files_;
    EndpointSettings settings_;
    std::shared_ptr<WorkInHand> probes_;
    std::shared_ptr<WorkInHand> cancels_;
    std::shared_ptr<std::atomic<std::size_t>> checks_;
    CheckBudget budget_;
    std::unordered_map<std::string, std::vector<Waiting>> checking_;
    FleetPage page_;  ///< "/" with the table of the last poll
};

/// The headers every answer carries: a Content-Security-Policy that allows no inline
/// script, no framing, nosniff, same-origin referrers.
std::vector<std::pair<std::string, std::string>> SecurityHeaders();

/// `headers` with each of `configured` (the web configuration's http_server_config
/// headers) in place of the one of the same name, or added.
std::vector<std::pair<std::string, std::string>> WithConfiguredHeaders(
    std::vector<std::pair<std::string, std::string>> headers,
    const std::vector<std::pair<std::string, std::string>>& configured);

/// True when a request comes from this service's own page: its Origin (or, without one,
/// its Referer) is "http://HOST" or "https://HOST" of the request's own Host header.
bool SameOrigin(const Request& request, bool tls);

/// GET /api/targets: the servers of a poll's host file that /probe takes, once each, in
/// Prometheus's HTTP service discovery format.
std::string TargetsDocument(const Snapshot& snapshot);

/// True when /probe's `target` is a server of the poll's host file: a name as the file
/// writes it, or the address a name of it had.
bool ListedTarget(const Snapshot& snapshot, const std::string& target);

}  // namespace kitewatch
