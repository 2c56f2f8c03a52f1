#include "kitewatch/endpoints.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include "device/change_record/change_record.h"
#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/job_removal.h"
#include "device/json_stream.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/server_target.h"
#include "device/session.h"
#include "kitewatch/metrics.h"
#include "kitewatch/request_target.h"

namespace kitewatch {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kJsonType = "application/json";
// What is left of Prometheus's scrape timeout for the answer to travel.
constexpr double kScrapeMargin = 0.5;
constexpr std::chrono::milliseconds kProbeMin{100};

Reply Text(unsigned status, std::string text) {
    Reply reply;
    reply.status = status;
    reply.body = std::make_shared<const std::string>(std::move(text) + "\n");
    return reply;
}

Reply Json(unsigned status, const nlohmann::json& document) {
    Reply reply;
    reply.status = status;
    reply.contentType = kJsonType;
    // Written as every document of a server's text is: no control a terminal acts on.
    std::string text;
    {
        device::JsonStream stream(&text, -1);
        stream.Value(document);
        stream.End();
    }
    reply.body = std::make_shared<const std::string>(std::move(text));
    return reply;
}

Reply Outcome(unsigned status, bool ok, const std::string& message) {
    return Json(status, {{"ok", ok}, {"message", message}});
}

Reply Shared(std::shared_ptr<const std::string> body, const char* type) {
    Reply reply;
    reply.contentType = type;
    reply.body = std::move(body);
    return reply;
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
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    const device::ServerAnswer* answer = server.answer;
    if (answer == nullptr || !device::Identified(*answer)) return document;
    device::PutIdentity(document, answer->reading.identity);
    if (answer->outcome == device::ReadOutcome::kRead) {
        device::PutSettings(document, answer->reading);
    }
    nlohmann::json queues = nlohmann::json::array();
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer->ports, port);
        if (asked.asked) queues.push_back(device::QueueJson(port, device::ViewOf(asked)));
    }
    document["queues"] = std::move(queues);
    return document;
}

Reply Unauthorized() {
    Reply reply = Text(401, "authentication required");
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"kitewatch\", charset=\"UTF-8\"");
    return reply;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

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

Endpoints::Endpoints(asio::io_context& io, asio::thread_pool& workers, const FleetWatch& watch,
                     BasicAuth& auth, const WebFiles& files, EndpointSettings settings)
    : io_(io),
      workers_(workers),
      watch_(watch),
      auth_(auth),
      files_(files),
      settings_(settings),
      working_(std::make_shared<std::atomic<std::size_t>>(0)) {}

std::string Endpoints::PollEvent(const Snapshot& snapshot) {
    const nlohmann::json data = {{"number", snapshot.poll.number}, {"time", snapshot.poll.endTime}};
    return "event: poll\ndata: " + data.dump() + "\n\n";
}

bool Endpoints::TakeWork() {
    if (working_->fetch_add(1) >= settings_.workMax) {
        working_->fetch_sub(1);
        return false;
    }
    return true;
}

void Endpoints::Handle(const Request& request, const Peer& peer, Respond respond) {
    if (!auth_.Required()) {
        Route(request, peer, std::move(respond));
        return;
    }
    const auto header = request.find(http::field::authorization);
    if (header == request.end()) {
        respond(Unauthorized());
        return;
    }
    const std::string authorization(header->value());
    if (auth_.KnownGood(authorization)) {
        Route(request, peer, std::move(respond));
        return;
    }
    if (!TakeWork()) {
        respond(Text(503, "busy: try again"));
        return;
    }
    // bcrypt takes its time on a worker; the request is routed back on the server's thread.
    auto held = std::make_shared<Request>(request);
    asio::post(workers_, [this, held, peer, authorization, respond = std::move(respond),
                          working = working_]() mutable {
        const bool good = auth_.Check(authorization);
        working->fetch_sub(1);
        if (!good) {
            respond(Unauthorized());
            return;
        }
        asio::post(io_, [this, held, peer, respond = std::move(respond)]() mutable {
            Route(*held, peer, std::move(respond));
        });
    });
}

void Endpoints::Route(const Request& request, const Peer& peer, Respond respond) {
    RequestTarget target;
    if (!ParseRequestTarget(std::string_view(request.target()), &target)) {
        respond(Text(400, "malformed request target"));
        return;
    }
    const std::string& path = target.path;
    if (path == "/api/cancel") {
        Cancel(request, peer, std::move(respond));
        return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Reply reply = Text(405, "only GET and HEAD here");
        reply.headers.emplace_back("Allow", "GET, HEAD");
        respond(std::move(reply));
        return;
    }
    const std::shared_ptr<const Snapshot> snapshot = watch_.Latest();
    if (path == "/metrics") {
        respond(Shared(snapshot->metrics, kMetricsType));
    } else if (path == "/api/fleet") {
        respond(Shared(snapshot->fleetJson, kJsonType));
    } else if (path == "/api/config") {
        respond(Json(200, {{"allow_actions", settings_.allowActions},
                           {"states", device::StateNamesJson()}}));
    } else if (path == "/probe") {
        const auto found = target.query.find("target");
        Probe(request, found == target.query.end() ? std::string() : found->second,
              std::move(respond));
    } else if (path == "/api/server") {
        const auto found = target.query.find("host");
        if (found == target.query.end()) {
            respond(Text(400, "no server given: /api/server?host=NAME"));
            return;
        }
        SendServer(found->second, respond);
    } else if (path == "/events") {
        Reply reply;
        reply.contentType = "text/event-stream";
        reply.eventStream = true;
        reply.body = std::make_shared<const std::string>("retry: 5000\n\n" + PollEvent(*snapshot));
        respond(std::move(reply));
    } else if (const WebFile* file = files_.Find(path)) {
        respond(Shared(file->bytes, file->contentType.c_str()));
    } else if (path == "/") {
        respond(Text(404, "the page's files are not installed; /metrics and /api/fleet answer"));
    } else {
        respond(Text(404, "not found"));
    }
}

void Endpoints::SendServer(const std::string& host, Respond& respond) const {
    const std::shared_ptr<const Snapshot> snapshot = watch_.Latest();
    const std::optional<device::HostAnswer> server = snapshot->Find(host);
    if (!server) {
        respond(Text(404, "no server '" + device::Printable(host) + "' in the fleet"));
        return;
    }
    nlohmann::json document = ServerDocument(*server);
    nlohmann::json history = nlohmann::json::array();
    for (const auto& [time, seconds] : watch_.History().Samples(host)) {
        // Microseconds, as the engine measures them.
        history.push_back(
            {time, seconds ? nlohmann::json(std::round(*seconds * 1e6) / 1e6) : nlohmann::json()});
    }
    document["history"] = std::move(history);
    document["poll"] = {{"number", snapshot->poll.number}, {"time", snapshot->poll.endTime}};
    respond(Json(200, document));
}

void Endpoints::Probe(const Request& request, const std::string& host, Respond respond) {
    std::string why;
    if (!CheckProbeHost(host, &why)) {
        respond(Text(400, why));
        return;
    }
    if (device::LooksLikeAddress(host)) {
        device::ServerTarget checked;
        if (!device::MakeServerTarget(host, &checked, &why)) {
            respond(Text(400, why));
            return;
        }
    }
    std::chrono::milliseconds budget = settings_.timeout;
    const auto scrape = request.find("X-Prometheus-Scrape-Timeout-Seconds");
    if (scrape != request.end()) {
        const std::string value(scrape->value());
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        if (end != value.c_str() && *end == '\0' && std::isfinite(seconds) && seconds > 0) {
            const auto allowed = std::chrono::milliseconds(
                static_cast<long long>(std::min(seconds - kScrapeMargin, 86400.0) * 1000));
            budget = std::min(budget, allowed);
        }
    }
    budget = std::max(budget, kProbeMin);
    if (!TakeWork()) {
        respond(Text(503, "too many probes at once"));
        return;
    }
    // The answer goes at the latest when the budget has passed: what the probe found by
    // then, or a server that did not answer in time.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(io_, budget);
    const Clock::time_point start = Clock::now();
    timer->async_wait([answered, respond, host, start](const boost::system::error_code& error) {
        if (error || answered->exchange(true)) return;
        device::FleetHost late{host, true, "", ""};
        device::ServerAnswer none;
        none.controlError = ETIMEDOUT;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        respond(Shared(std::make_shared<const std::string>(
                           ProbeMetricsText(device::HostAnswer{late, &none}, seconds)),
                       kMetricsType));
    });
    asio::post(
        workers_, [this, host, budget, start, answered, timer, respond, working = working_]() {
            device::FleetOptions options;
            options.limit = device::TimeLimit::Of(budget);
            const device::PolledHosts polled = device::PollHosts({host}, options);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::string text;
            device::ForEachHost(polled, [&](const device::HostAnswer& server) {
                text = ProbeMetricsText(server, seconds);
            });
            working->fetch_sub(1);
            if (answered->exchange(true)) return;
            asio::post(io_, [timer] { timer->cancel(); });
            respond(Shared(std::make_shared<const std::string>(std::move(text)), kMetricsType));
        });
}

namespace {

// What a cancel asks for: a host of the fleet and one of its ports.
struct CancelAsked {
    std::string host;
    int port = 0;
};

// The host and the port from the request's body, a form or a JSON object; else the
// answer that refuses it.
std::optional<Reply> ReadCancelBody(const Request& request, CancelAsked* asked) {
    std::string portName;
    const auto type = request.find(http::field::content_type);
    const std::string contentType =
        type == request.end() ? std::string() : Lower(std::string_view(type->value()));
    if (contentType.rfind("application/json", 0) == 0) {
        const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
        if (!body.is_object() || !body.contains("host") || !body["host"].is_string() ||
            !body.contains("port") || !body["port"].is_string()) {
            return Outcome(400, false, "a JSON object with \"host\" and \"port\" expected");
        }
        asked->host = body["host"].get<std::string>();
        portName = body["port"].get<std::string>();
    } else {
        std::map<std::string, std::string> fields;
        if (!ParseForm(request.body(), &fields) || fields.count("host") == 0 ||
            fields.count("port") == 0) {
            return Outcome(400, false, "host and port expected");
        }
        asked->host = fields["host"];
        portName = fields["port"];
    }
    asked->port = device::PortNumberOf(portName);
    if (asked->port == 0) {
        return Outcome(
            400, false,
            "unknown port '" + device::Printable(portName) + "' (LPT1, LPT2, COM1 or COM2)");
    }
    return std::nullopt;
}

std::string NoPortText(const CancelAsked& asked) {
    return asked.host + " has no port " + device::PortName(asked.port);
}

// Only a server of the fleet that answered the last poll, on a port it has, is asked: its
// address as then; else the answer that refuses it.
std::optional<Reply> CheckAtLastPoll(const Snapshot& snapshot, const CancelAsked& asked,
                                     sockaddr_in* address) {
    const std::optional<device::HostAnswer> server = snapshot.Find(asked.host);
    if (!server) {
        return Outcome(404, false,
                       "no server '" + device::Printable(asked.host) + "' in the fleet");
    }
    if (server->answer == nullptr || !device::Identified(*server->answer)) {
        return Outcome(409, false, asked.host + " did not answer at the last poll");
    }
    if (!server->answer->reading.identity.ports.Has(asked.port)) {
        return Outcome(400, false, NoPortText(asked));
    }
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = server->askedAt;
    return std::nullopt;
}

// What the removal came to, said as the page shows it.
Reply CancelReply(const CancelAsked& asked, const device::JobRemoval& removal) {
    const std::string where = std::string(device::PortName(asked.port)) + " of " + asked.host;
    const device::JobInHand& job = removal.job;
    switch (removal.outcome) {
        case device::RemovalOutcome::kNoConnection:
        case device::RemovalOutcome::kNotIdentified:
        case device::RemovalOutcome::kQueueNotAnswered:
            return Outcome(502, false, "the queue state of " + where + " was not answered");
        case device::RemovalOutcome::kNoSuchPort:
            return Outcome(400, false, NoPortText(asked));
        case device::RemovalOutcome::kNoJobInHand:
            return Outcome(200, true, where + ": no job in hand; nothing removed");
        case device::RemovalOutcome::kDeclined:  // never: every cancel asked for is agreed to
            return Outcome(200, true, where + ": nothing removed");
        case device::RemovalOutcome::kNotSent:
            return Outcome(502, false, "the remove command could not be sent to " + where);
        case device::RemovalOutcome::kRemoved:
            break;
    }
    return Outcome(200, true,
                   where + ": removed the job in hand, " + job.file + " (user " + job.user +
                       ", host " + job.host + ")");
}

}  // namespace

void Endpoints::Cancel(const Request& request, const Peer& peer, Respond respond) {
    if (request.method() != http::verb::post) {
        Reply reply = Text(405, "POST only");
        reply.headers.emplace_back("Allow", "POST");
        respond(std::move(reply));
        return;
    }
    if (!settings_.allowActions) {
        respond(
            Outcome(403, false, "actions are off: kitewatch was started without --allow-actions"));
        return;
    }
    if (!SameOrigin(request, peer.tls)) {
        respond(Outcome(403, false, "refused: the request does not come from this service's page"));
        return;
    }
    CancelAsked asked;
    sockaddr_in address{};
    std::optional<Reply> refused = ReadCancelBody(request, &asked);
    if (!refused) refused = CheckAtLastPoll(*watch_.Latest(), asked, &address);
    if (refused) {
        respond(std::move(*refused));
        return;
    }
    if (!TakeWork()) {
        respond(Outcome(503, false, "busy: try again"));
        return;
    }
    // Who asked, for the record of changes: the user who authenticated, else the client.
    std::string operatorName = peer.address;
    std::string user;
    std::string password;
    const auto authorization = request.find(http::field::authorization);
    if (auth_.Required() && authorization != request.end() &&
        DecodeBasic(authorization->value(), &user, &password)) {
        operatorName = user;
    }
    asio::post(workers_, [asked, address, limit = settings_.timeout, respond = std::move(respond),
                          working = working_, operatorName]() {
        const std::unique_ptr<std::atomic<std::size_t>, void (*)(std::atomic<std::size_t>*)>
            release(working.get(), [](std::atomic<std::size_t>* count) { count->fetch_sub(1); });
        // What is in hand now is read before anything is removed.
        const device::Session session =
            device::Session::At(asked.host, address, device::TimeLimit::Of(limit));
        const device::JobRemoval removal = device::RemoveJobInHand(session, asked.port);
        device::change_record::RecordWebCancel(operatorName, asked.host, asked.port, removal);
        respond(CancelReply(asked, removal));
    });
}

}  // namespace kitewatch
