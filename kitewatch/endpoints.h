// What each request gets (kitewatch(1) and docs/kitewatch.md are the contract):
//
//   GET /metrics                the last poll, Prometheus text format
//   GET /probe?target=HOST      one server asked now
//   GET /api/fleet              the last poll as kitectl fleet --json writes it
//   GET /api/server?host=NAME   one server of the last poll, with its queues' jobs and the
//                               last hour of response times
//   GET /api/config             what the page may offer: {"allow_actions": boolean}
//   GET /events                 server-sent events: "poll" after each poll
//   POST /api/cancel            the job in hand on a port removed (--allow-actions)
//   GET /, /assets/NAME         the page
//
// With users in the web configuration every path needs their credentials. Work that
// waits on the network (a probe, a cancel, a password check) runs on a small pool of
// worker threads, never on the thread that serves connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "kitewatch/basic_auth.h"
#include "kitewatch/fleet_watch.h"
#include "kitewatch/http_server.h"
#include "kitewatch/web_files.h"

namespace kitewatch {

struct EndpointSettings {
    bool allowActions = false;
    /// Each connect, send and receive of a probe or a cancel (--timeout).
    std::chrono::milliseconds timeout{5000};
    /// Probes and cancels in hand at once; more get 503.
    std::size_t workMax = 32;
};

class Endpoints {
  public:
    Endpoints(boost::asio::io_context& io, boost::asio::thread_pool& workers,
              const FleetWatch& watch, BasicAuth& auth, const WebFiles& files,
              EndpointSettings settings);

    void Handle(const Request& request, const Peer& peer, Respond respond);

    /// No probe, cancel or password check in hand.
    [[nodiscard]] bool Idle() const { return working_->load() == 0; }

    /// The text of the "poll" event for a snapshot: its number and time.
    static std::string PollEvent(const Snapshot& snapshot);

  private:
    void Route(const Request& request, const Peer& peer, Respond respond);
    void Probe(const Request& request, const std::string& host, Respond respond);
    void Cancel(const Request& request, const Peer& peer, Respond respond);
    /// GET /api/server?host=NAME: the server's document, its hour of response times and
    /// the poll's number and time.
    void SendServer(const std::string& host, Respond& respond) const;
    /// GET /api/fleet: the poll's document, compressed when the client accepts it.
    void SendFleet(const std::shared_ptr<const Snapshot>& snapshot, bool gzip, Respond respond);
    bool TakeWork();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& workers_;
    const FleetWatch& watch_;
    BasicAuth& auth_;
    const WebFiles& files_;
    EndpointSettings settings_;
    std::shared_ptr<std::atomic<std::size_t>> working_;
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

}  // namespace kitewatch
