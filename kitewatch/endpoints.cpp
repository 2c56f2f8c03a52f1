/*
 * Serves kitewatch's HTTP endpoints: Handle authenticates a request, and Route sends it by path to
 * the metrics, fleet, targets, config, probe, server, events or page answer, or to a cancel. Each
 * answer reads the FleetWatch's latest Snapshot, whose metrics and fleet bodies are made once a
 * poll; gzip or plain variants are finished on the worker pool when first asked for. A password
 * check runs on a worker and comes back to io_ through Checked, while requests with the same
 * credentials wait in checking_. Probes and cancels run on the network thread, counted in
 * WorkInHand, and Idle is true only when no probe, cancel or check is in hand.
 */
#include "kitewatch/endpoints.h"

#include <boost/asio/post.hpp>

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "device/change_record/change_record.h"
#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/server_target.h"
#include "device/session.h"
#include "kitewatch/cancel.h"
#include "kitewatch/desired.h"
#include "kitewatch/gzip_body.h"
#include "kitewatch/metrics.h"
#include "kitewatch/probe.h"
#include "kitewatch/replies.h"
#include "kitewatch/request_target.h"

namespace kitewatch {

// Counts work in hand per key and in all, under one mutex, since Release is called from work's
// callbacks, which may run on another thread than Take.
class WorkInHand {
  public:
    enum class Taken { kYes, kKeyFull, kAllFull };

    // The total is checked before the key. With perKeyMax 1 and allMax 4, the first Take of a key
    // gives kYes and a count of 1; a second before its Release gives kKeyFull; once four are held,
    // any key gives kAllFull.
    Taken Take(const std::string& key, std::size_t perKeyMax, std::size_t allMax) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (all_ >= allMax) return Taken::kAllFull;
        std::size_t& count = perKey_[key];
        if (count >= perKeyMax) return Taken::kKeyFull;
        ++count;
        ++all_;
        return Taken::kYes;
    }
    // A key not held is ignored; a key's entry is erased when its count reaches zero, so the map
    // holds only keys in hand.
    void Release(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = perKey_.find(key);
        if (found == perKey_.end()) return;
        if (--found->second == 0) perKey_.erase(found);
        --all_;
    }
    [[nodiscard]] std::size_t All() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return all_;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> perKey_;
    std::size_t all_ = 0;
};

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// The Prometheus text format's content type.
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

Reply Shared(std::shared_ptr<const std::string> body, const char* type) {
    Reply reply;
    reply.contentType = type;
    reply.body = std::move(body);
    return reply;
}

bool GzipAccepted(const Request& request) {
    const auto header = request.find(http::field::accept_encoding);
    return header != request.end() && AcceptsGzip(std::string_view(header->value()));
}

// A body made once a poll, sent plain or compressed as the client accepts.
Reply Negotiated(const char* type, bool gzip) {
    Reply reply;
    reply.contentType = type;
    // The body differs with Accept-Encoding, so caches are told to key on it.
    reply.headers.emplace_back("Vary", "Accept-Encoding");
    if (gzip) reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
}

// The poll's series, then the process's own figures as they are now. (For a client
// that does not take gzip, `snapshot` has its text inflated already: MetricsPlain.)
Reply MetricsReply(const Snapshot& snapshot, bool gzip) {
    auto process = std::make_shared<std::string>(ProcessMetricsText());
    Reply reply = Negotiated(kMetricsType, gzip);
    auto body = std::make_shared<BodyPieces>();
    if (gzip) {
        // The snapshot's gzip head ends before the process text: its CRC is combined with the
        // process text's CRC and length, and the trailer covers both lengths, so head and tail
        // make one gzip member with the process text as stored blocks.
        const std::uint32_t crc = CombineCrc(snapshot.metricsCrc, Crc(*process), process->size());
        *process =
            StoredBlocks(*process) + GzipTrailer(crc, snapshot.metricsSize + process->size());
        body->head = snapshot.metricsGzipHead;
    } else {
        body->head = snapshot.MetricsPlain();
    }
    body->pieces.emplace_back(*process);
    // keep holds the process text for as long as the body does.
    body->keep = std::move(process);
    reply.pieces = std::move(body);
    return reply;
}

// When each state of a server began: "answered_since", and "state_since" and "job_since"
// of each queue (Unix seconds; null for none).
void PutWatch(nlohmann::json& document, const ServerWatch* watch) {
    // Zero or less stands for "never" and becomes null.
    const auto since = [](double value) {
        return value > 0 ? nlohmann::json(value) : nlohmann::json(nullptr);
    };
    document["answered_since"] = since(watch != nullptr ? watch->answeredSince : 0);
    if (!document.contains("queues")) return;
    for (nlohmann::json& queue : document["queues"]) {
        const int port = device::PortNumberOf(queue["port"].get<std::string>());
        const PortWatch none;
        // With no watch, or a port name PortNumberOf gives no positive number for, the empty
        // PortWatch is used and both times are null; ports holds port 1 at index 0.
        const PortWatch& held = watch != nullptr && port > 0 ? watch->ports[port - 1] : none;
        queue["state_since"] = since(held.stateSince);
        queue["job_since"] = since(held.jobSince);
    }
}

// One server of the fleet: its object of /api/fleet's "servers", with its identity, its
// settings and its queues whole (each with the jobs its reply lists).
nlohmann::json ServerDocument(const device::HostAnswer& server) {
    std::string text;
    {
        device::JsonStream stream(&text, -1);
        device::WriteFleetServer(stream, server);
        stream.End();
    }
    // The fleet's writer gives the server's object as text, parsed back without exceptions.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    const device::ServerAnswer* answer = server.answer;
    // A server not identified keeps only what the fleet writer gave: no identity, settings or
    // queues.
    if (answer == nullptr || !device::Identified(*answer)) return document;
    device::PutIdentity(document, answer->reading.identity);
    if (answer->outcome == device::ReadOutcome::kRead) {
        device::PutSettings(document, answer->reading);
    }
    nlohmann::json queues = nlohmann::json::array();
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer->ports, port);
        // Only ports the poll asked appear, in kPortNumbers' order.
        if (asked.asked) queues.push_back(device::QueueJson(port, device::ViewOf(asked)));
    }
    document["queues"] = std::move(queues);
    return document;
}

Reply Unauthorized() {
    Reply reply = TextReply(401, "authentication required");
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"kitewatch\", charset=\"UTF-8\"");
    return reply;
}

Reply TooMany(const std::string& text, int retryAfter) {
    Reply reply = TextReply(429, text);
    // Retry-After is in seconds.
    reply.headers.emplace_back("Retry-After", std::to_string(retryAfter));
    return reply;
}

// Only ASCII letters are lowered; other bytes pass unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string UserOf(const std::string& authorization) {
    std::string user, password;
    // Credentials DecodeBasic cannot read give the empty user.
    return DecodeBasic(authorization, &user, &password) ? user : std::string();
}

}  // namespace

// The policy lets the page load scripts, styles and connections only from its own origin, images
// also as data: URLs, forbids plugins and framing, and no-store keeps answers out of caches.
std::vector<std::pair<std::string, std::string>> SecurityHeaders() {
    return {{"Content-Security-Policy",
             "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
             "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
             "frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "same-origin"},
            {"Cache-Control", "no-store"}};
}

std::vector<std::pair<std::string, std::string>> WithConfiguredHeaders(
    std::vector<std::pair<std::string, std::string>> headers,
    const std::vector<std::pair<std::string, std::string>>& configured) {
    // Each configured header replaces every header of the same name, compared without case, and
    // goes at the end; a name configured twice keeps its last value.
    for (const auto& [name, value] : configured) {
        const auto same = [&name = name](const auto& header) {
            return Lower(header.first) == Lower(name);
        };
        std::erase_if(headers, same);
        headers.emplace_back(name, value);
    }
    return headers;
}

bool SameOrigin(const Request& request, bool tls) {
    const auto host = request.find(http::field::host);
    if (host == request.end() || host->value().empty()) return false;
    const std::string own =
        std::string(tls ? "https://" : "http://") + Lower(std::string_view(host->value()));
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) return Lower(std::string_view(origin->value())) == own;
    const auto referer = request.find(http::field::referer);
    if (referer == request.end()) return false;
    const std::string from = Lower(std::string_view(referer->value()));
    return from.size() > own.size() && from.compare(0, own.size(), own) == 0 &&
           from[own.size()] == '/';
}

namespace {

// A host of the file that /probe takes: a name it would look up, or an address the
// validator takes.
bool Probeable(const device::FleetHost& host) {
    std::string why;
    // A name is taken when CheckProbeHost takes it; a host that looks like an address only when
    // the fleet found it usable.
    return CheckProbeHost(host.name, &why) && (host.usable || !device::LooksLikeAddress(host.name));
}

}  // namespace

// One target group per distinct probeable host, in the file's order; a name listed twice keeps its
// first listing.
std::string TargetsDocument(const Snapshot& snapshot) {
    const device::settings_file::SettingsFile* desired = snapshot.poll.desired.file.get();
    nlohmann::json groups = nlohmann::json::array();
    std::unordered_set<std::string_view> seen;
    for (const device::FleetHost& host : snapshot.polled.hosts) {
        if (!Probeable(host) || !seen.insert(host.name).second) continue;
        nlohmann::json labels = nlohmann::json::object();
        if (host.usable) labels["__meta_kitewatch_address"] = host.address;
        // The desired settings' labels of the server's entry, as Prometheus takes them.
        const auto* entry = desired != nullptr ? desired->Find(host.name) : nullptr;
        if (entry != nullptr) {
            // Entry labels are set after the address label, so an entry label of the same name
            // wins.
            for (const auto& [name, value] : entry->labels) labels[name] = value;
        }
        groups.push_back({{"targets", {host.name}}, {"labels", std::move(labels)}});
    }
    return groups.dump();
}

// A target is listed when the snapshot finds it by name, or when it equals a usable host's
// address.
bool ListedTarget(const Snapshot& snapshot, const std::string& target) {
    if (snapshot.Find(target)) return true;
    for (const device::FleetHost& host : snapshot.polled.hosts) {
        if (host.usable && host.address == target) return true;
    }
    return false;
}

// The counters are shared, so probe and cancel callbacks keep them alive while they run.
Endpoints::Endpoints(asio::io_context& io, asio::thread_pool& workers, NetworkThread& network,
                     const FleetWatch& watch, std::shared_ptr<BasicAuth> auth,
                     const WebFiles& files, EndpointSettings settings)
    : io_(io),
      workers_(workers),
      network_(network),
      watch_(watch),
      auth_(std::move(auth)),
      files_(files),
      settings_(std::move(settings)),
      probes_(std::make_shared<WorkInHand>()),
      cancels_(std::make_shared<WorkInHand>()),
      checks_(std::make_shared<std::atomic<std::size_t>>(0)) {}

Endpoints::~Endpoints() = default;

bool Endpoints::Idle() const {
    return probes_->All() == 0 && cancels_->All() == 0 && checks_->load() == 0;
}

std::string Endpoints::PollEvent(const Snapshot& snapshot) {
    const nlohmann::json data = {{"number", snapshot.poll.number}, {"time", snapshot.poll.endTime}};
    // A server-sent event: the blank line ends it.
    return "event: poll\ndata: " + data.dump() + "\n\n";
}

bool Endpoints::MayAct(const std::string& user) const {
    // With no action users configured, every user, the empty one included, may act.
    return settings_.actionUsers.empty() || settings_.actionUsers.count(user) > 0;
}

void Endpoints::Handle(const Request& request, const Peer& peer, Respond respond) {
    if (!auth_->Required()) {
        // Without authentication every request is routed as the empty user.
        Route(request, peer, std::string(), std::move(respond));
        return;
    }
    const auto header = request.find(http::field::authorization);
    if (header == request.end()) {
        respond(Unauthorized());
        return;
    }
    const std::string authorization(header->value());
    // Credentials already known good skip the worker's check.
    if (auth_->KnownGood(authorization)) {
        Route(request, peer, UserOf(authorization), std::move(respond));
        return;
    }
    Authenticate(request, peer, authorization, std::move(respond));
}

// bcrypt takes its time on a worker, once for every request that waits with the same
// credentials, within the budget of the address that asked first; the requests are
// routed back on the serving thread.
void Endpoints::Authenticate(const Request& request, const Peer& peer,
                             const std::string& authorization, Respond respond) {
    // A check under way for the same header takes the request into its waiting list, up to
    // kWaitingMax; beyond that, 503.
    const auto pending = checking_.find(authorization);
    if (pending != checking_.end()) {
        if (pending->second.size() >= kWaitingMax) {
            respond(TextReply(503, "busy: try again"));
            return;
        }
        pending->second.push_back({std::make_shared<Request>(request), peer, std::move(respond)});
        return;
    }
    int retryAfter = 1;
    // kChecksMax bounds how many distinct credentials are checked at once.
    if (checking_.size() >= kChecksMax) {
        respond(TextReply(503, "busy: try again"));
        return;
    }
    // Take fills retryAfter when the address's budget is spent.
    if (!budget_.Take(peer.address, Clock::now(), &retryAfter)) {
        respond(TooMany("too many password checks from this address: try again later", retryAfter));
        return;
    }
    // The request is copied, because it is routed only once the check is back.
    checking_[authorization].push_back(
        {std::make_shared<Request>(request), peer, std::move(respond)});
    checks_->fetch_add(1);
    // The check's result is posted back to io_, so Checked runs there.
    asio::post(workers_, [this, auth = auth_, authorization, client = peer.address] {
        const bool good = auth->Check(authorization);
        asio::post(io_,
                   [this, authorization, client, good] { Checked(authorization, client, good); });
    });
}

void Endpoints::Checked(const std::string& authorization, const std::string& client, bool good) {
    checks_->fetch_sub(1);
    // The budget is released for the address that asked first, with the outcome.
    budget_.Release(client, good, Clock::now());
    const auto pending = checking_.find(authorization);
    if (pending == checking_.end()) return;
    std::vector<Waiting> waiting = std::move(pending->second);
    // Moved out and erased before routing, so a request with these credentials that arrives
    // meanwhile starts a check of its own.
    checking_.erase(pending);
    const std::string user = good ? UserOf(authorization) : std::string();
    for (Waiting& each : waiting) {
        if (good) {
            Route(*each.request, each.peer, user, std::move(each.respond));
        } else {
            each.respond(Unauthorized());
        }
    }
}

void Endpoints::Route(const Request& request, const Peer& peer, const std::string& user,
                      Respond respond) {
    RequestTarget target;
    if (!ParseRequestTarget(std::string_view(request.target()), &target)) {
        respond(TextReply(400, "malformed request target"));
        return;
    }
    const std::string& path = target.path;
    // A cancel is routed before the GET/HEAD check, since it takes POST; RefuseAction checks its
    // method.
    if (path == "/api/cancel") {
        Cancel(request, peer, user, std::move(respond));
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Reply reply = TextReply(405, "only GET and HEAD here");
        reply.headers.emplace_back("Allow", "GET, HEAD");
        respond(std::move(reply));
        return;
    }
    // One snapshot serves every answer below; SendServer and Probe take their own.
    const std::shared_ptr<const Snapshot> snapshot = watch_.Latest();
    if (path == "/metrics") {
        SendMetrics(snapshot, GzipAccepted(request), std::move(respond));
    } else if (path == "/api/fleet") {
        SendFleet(snapshot, GzipAccepted(request), std::move(respond));
    } else if (path == "/api/targets") {
        respond(Shared(std::make_shared<const std::string>(TargetsDocument(*snapshot)), kJsonType));
    } else if (path == "/api/config") {
        // allow_actions is true only when actions are on and this user may act.
        respond(JsonReply(200, {{"allow_actions", settings_.allowActions && MayAct(user)},
                                {"states", device::StateNamesJson()}}));
    } else if (path == "/probe") {
        const auto found = target.query.find("target");
        Probe(request, found == target.query.end() ? std::string() : found->second,
              std::move(respond));
    } else if (path == "/api/server") {
        const auto found = target.query.find("host");
        if (found == target.query.end()) {
            respond(TextReply(400, "no server given: /api/server?host=NAME"));
            return;
        }
        SendServer(found->second, respond);
    } else if (path == "/events") {
        Reply reply;
        reply.contentType = "text/event-stream";
        reply.eventStream = true;
        // The client is told to reconnect after 5000 ms, and the latest poll comes as the first
        // event.
        reply.body = std::make_shared<const std::string>("retry: 5000\n\n" + PollEvent(*snapshot));
        respond(std::move(reply));
    } else if (const WebFile* file = files_.Find(path)) {
        // The page comes with the fleet's table of the last poll in it.
        respond(path == "/" ? Shared(page_.For(snapshot, *file->bytes), file->contentType.c_str())
                            : Shared(file->bytes, file->contentType.c_str()));
    } else if (path == "/") {
        respond(
            TextReply(404, "the page's files are not installed; /metrics and /api/fleet answer"));
    } else {
        respond(TextReply(404, "not found"));
    }
}

void Endpoints::SendServer(const std::string& host, Respond& respond) const {
    const std::shared_ptr<const Snapshot> snapshot = watch_.Latest();
    const std::optional<device::HostAnswer> server = snapshot->Find(host);
    if (!server) {
        respond(TextReply(404, "no server '" + device::Printable(host) + "' in the fleet"));
        return;
    }
    nlohmann::json document = ServerDocument(*server);
    nlohmann::json history = nlohmann::json::array();
    // Each sample's seconds are rounded to six decimals: 0.0123456789 becomes 0.012346; a sample
    // with no value becomes null.
    for (const auto& [time, seconds] : watch_.History().Samples(host)) {
        // Microseconds, as the engine measures them.
        history.push_back(
            {time, seconds ? nlohmann::json(std::round(*seconds * 1e6) / 1e6) : nlohmann::json()});
    }
    document["history"] = std::move(history);
    document["poll"] = {{"number", snapshot->poll.number}, {"time", snapshot->poll.endTime}};
    PutWatch(document, snapshot->WatchOf(host));
    // "desired" appears only when a file is in use; a server without a result is written as not
    // managed.
    if (snapshot->poll.desired.used) {
        const ServerDesired* desired = snapshot->DesiredOf(host);
        document["desired"] = DesiredJson(desired != nullptr ? *desired : ServerDesired{});
    }
    respond(JsonReply(200, document));
}

void Endpoints::SendMetrics(const std::shared_ptr<const Snapshot>& snapshot, bool gzip,
                            Respond respond) {
    if (gzip) {
        // The gzip body is the snapshot's head plus a fresh tail, cheap enough to make here.
        respond(MetricsReply(*snapshot, true));
        return;
    }
    // Inflated once a poll, when first asked for, on a worker; every plain answer of the
    // poll sends that text.
    asio::post(workers_, [snapshot, respond = std::move(respond)] {
        respond(MetricsReply(*snapshot, false));
    });
}

void Endpoints::SendFleet(const std::shared_ptr<const Snapshot>& snapshot, bool gzip,
                          Respond respond) {
    if (!gzip) {
        Reply reply = Negotiated(kJsonType, false);
        // The plain fleet body is the snapshot's pieces as they are.
        reply.pieces = snapshot->fleetJson;
        respond(std::move(reply));
        return;
    }
    // Compressed once a poll, when first asked for, on a worker.
    asio::post(workers_, [snapshot, respond = std::move(respond)] {
        Reply reply = Negotiated(kJsonType, true);
        reply.body = snapshot->FleetJsonGzip();
        respond(std::move(reply));
    });
}

void Endpoints::Probe(const Request& request, const std::string& host, Respond respond) {
    std::string why;
    if (!CheckProbeHost(host, &why)) {
        respond(TextReply(400, why));
        return;
    }
    // A host that looks like an address must also make a ServerTarget.
    if (device::LooksLikeAddress(host)) {
        device::ServerTarget checked;
        if (!device::MakeServerTarget(host, &checked, &why)) {
            respond(TextReply(400, why));
            return;
        }
    }
    if (settings_.probeListedOnly && !ListedTarget(*watch_.Latest(), host)) {
        respond(TextReply(403, "'" + host +
                                   "' is not a server of the host file, and only those are "
                                   "probed (--probe-listed-only)"));
        return;
    }
    // Lowered, so "Kite" and "kite" share one target's limit.
    const std::string key = Lower(host);
    switch (probes_->Take(key, kProbesPerTarget, kProbesMax)) {
        case WorkInHand::Taken::kYes:
            break;
        case WorkInHand::Taken::kKeyFull:
            respond(TextReply(503, "too many probes of '" + host + "' at once"));
            return;
        case WorkInHand::Taken::kAllFull:
            respond(TextReply(503, "too many probes at once"));
            return;
    }
    // The probe gets the desired file of the latest poll; its callback releases the key before
    // answering.
    network_.Post(MakeProbe(
        host, ProbeBudget(request, settings_.timeout), watch_.Latest()->poll.desired.file,
        [respond, probes = probes_, key](std::string text) {
            probes->Release(key);
            respond(Shared(std::make_shared<const std::string>(std::move(text)), kMetricsType));
        }));
}

// The first refusal wins: method, actions on, Host served, same origin, then the user.
std::optional<Reply> Endpoints::RefuseAction(const Request& request, const Peer& peer,
                                             const std::string& user) const {
    if (request.method() != http::verb::post) {
        Reply reply = TextReply(405, "POST only");
        reply.headers.emplace_back("Allow", "POST");
        return reply;
    }
    if (!settings_.allowActions) {
        return OutcomeReply(403, false,
                            "actions are off: kitewatch was started without --allow-actions");
    }
    const auto host = request.find(http::field::host);
    const std::string_view hostText =
        host == request.end() ? std::string_view() : std::string_view(host->value());
    if (!Serves(settings_.served, hostText)) {
        return OutcomeReply(403, false,
                            "refused: the request's Host '" + device::Printable(hostText) +
                                "' is not a name kitewatch is served under (see --web-host)");
    }
    if (!SameOrigin(request, peer.tls)) {
        return OutcomeReply(403, false,
                            "refused: the request does not come from this service's page");
    }
    if (!MayAct(user)) {
        return OutcomeReply(
            403, false, "refused: " + device::Printable(user) + " may not cancel (--action-users)");
    }
    return std::nullopt;
}

void Endpoints::Cancel(const Request& request, const Peer& peer, const std::string& user,
                       Respond respond) {
    CancelAsked asked;
    sockaddr_in address{};
    std::optional<Reply> refused = RefuseAction(request, peer, user);
    // Each check runs only when the ones before passed; CheckAtLastPoll fills address.
    if (!refused) refused = ReadCancelBody(request, &asked);
    if (!refused) refused = CheckAtLastPoll(*watch_.Latest(), asked, &address);
    if (refused) {
        respond(std::move(*refused));
        return;
    }
    // One cancel a port at a time: the next reads the queue after this one's removal.
    const std::string key = asked.host + '\n' + std::to_string(asked.port);
    switch (cancels_->Take(key, 1, kCancelsMax)) {
        case WorkInHand::Taken::kYes:
            break;
        case WorkInHand::Taken::kKeyFull:
            respond(OutcomeReply(409, false,
                                 std::string("a cancel on ") + device::PortName(asked.port) +
                                     " of " + asked.host + " is in hand; nothing removed"));
            return;
        case WorkInHand::Taken::kAllFull:
            respond(OutcomeReply(503, false, "busy: try again"));
            return;
    }
    // The record names the user, or the client's address without authentication.
    asked.operatorName = user.empty() ? peer.address : user;
    network_.Post(MakeCancel(std::move(asked), address, settings_.timeout,
                             [respond, cancels = cancels_, key](Reply reply) {
                                 // Released before answering, so a cancel sent in reply to this
                                 // answer can take the port.
                                 cancels->Release(key);
                                 respond(std::move(reply));
                             }));
}

}  // namespace kitewatch
