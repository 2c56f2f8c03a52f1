#include "kitewatch/server_pieces.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/code_tables.h"
#include "device/fleet_json.h"
#include "device/port_number.h"
#include "device/queue_view.h"

namespace kitewatch {
namespace {

constexpr std::string_view kResponseKey = "\"response_ms\":";

bool SamePort(const device::PortAnswer& a, const device::PortAnswer& b) {
    return a.asked == b.asked && a.cut == b.cut && a.error == b.error && a.reply == b.reply;
}

bool SameSettings(const device::DeviceSettings& a, const device::DeviceSettings& b) {
    return a.address == b.address && a.gateway == b.gateway && a.subnetMask == b.subnetMask;
}

// What the answer is made of but its times.
bool SameServerAnswer(const device::ServerAnswer& a, const device::ServerAnswer& b) {
    if (a.outcome != b.outcome || a.controlError != b.controlError ||
        a.reading.identity.serial != b.reading.identity.serial ||
        !SameSettings(a.reading.settings, b.reading.settings)) {
        return false;
    }
    for (std::size_t p = 0; p < a.ports.size(); ++p) {
        if (!SamePort(a.ports[p], b.ports[p])) return false;
    }
    return true;
}

// The keys of a server's states: answering, and each asked port's queue state and job;
// and which ports' states were read (for corvane_port_job_seconds).
void ReadKeys(const device::HostAnswer& server, ServerPieces& pieces) {
    const device::ServerAnswer* answer = server.answer;
    pieces.answering = answer != nullptr && device::Identified(*answer);
    if (!pieces.answering) return;
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer->ports, port);
        if (!answer->reading.identity.ports.Has(port) || !asked.asked) continue;
        const device::QueueView view = device::ViewOf(asked);
        // Its series in /metrics need the state as read without an error.
        pieces.read[port - 1] = {asked.error == 0, asked.error == 0 && view.jobInHand};
        PortKeys& keys = pieces.ports[port - 1];
        keys.state = view.state;
        if (!view.jobInHand) continue;
        const std::string_view owner = view.jobs.empty() ? view.user : view.jobs.front().owner;
        const std::string_view number =
            view.jobs.empty() ? std::string_view() : view.jobs.front().number;
        const std::string_view file = view.jobs.empty() ? view.file : view.jobs.front().file;
        keys.job.append(owner).append(1, '\n').append(number).append(1, '\n').append(file);
    }
}

// The text the stream wrote since `scratch` was emptied, without its line feed.
std::string Written(device::JsonStream& stream, std::string& scratch) {
    stream.End();
    std::string text(scratch, 0, scratch.empty() ? 0 : scratch.size() - 1);
    scratch.clear();
    return text;
}

void PutSince(device::JsonStream& stream, double since) {
    if (since > 0) {
        stream.Value(since);
    } else {
        stream.Null();
    }
}

// A managed server's "desired" of its watch object: how many fields differ (null when
// its settings were not read), whether another box answers, and the entry's location.
void PutDesired(device::JsonStream& stream, const ServerDesired& desired) {
    stream.Key("desired");
    stream.BeginObject();
    stream.Key("changes");
    if (desired.compared) {
        stream.Number(desired.changes.size());
    } else {
        stream.Null();
    }
    stream.Key("identity_mismatch");
    stream.Bool(desired.identityMismatch);
    stream.Key("location");
    if (desired.location) {
        stream.String(*desired.location);
    } else {
        stream.Null();
    }
    stream.EndObject();
}

// Printable ASCII but the quote and the backslash: a string the stream writes as it is.
bool PlainJsonText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// A time of the watch as the stream writes it (null for none). The last one written is
// kept: a poll's times are few (the ends of the polls that saw each state begin).
void AppendSince(std::string& out, double since) {
    if (!(since > 0) || !std::isfinite(since)) {
        out += "null";
        return;
    }
    thread_local double last = 0;
    thread_local std::string lastText;
    if (lastText.empty() || since != last) {
        lastText.clear();
        AppendJsonNumber(lastText, since);
        last = since;
    }
    out += lastText;
}

// The object of "watch" of a server whose name needs no escaping, written straight into
// its string: the bytes the stream writes (AddWatchJson), keys sorted.
void WriteWatchJson(ServerPieces& pieces, std::string_view host, const ServerWatch& watch) {
    std::string& json = pieces.watchJson;
    json.clear();
    json += "{\"answered_since\":";
    AppendSince(json, watch.answeredSince);
    json += ",\"host\":\"";
    json += host;
    json += "\",\"ports\":{";
    const char* separator = "\"";
    // COM1, COM2, LPT1, LPT2: sorted.
    for (const int port : {3, 4, 1, 2}) {
        if (pieces.ports[port - 1].state == nullptr) continue;
        json += separator;
        separator = ",\"";
        json += device::PortName(port);
        json += "\":{\"job_since\":";
        AppendSince(json, watch.ports[port - 1].jobSince);
        json += ",\"state_since\":";
        AppendSince(json, watch.ports[port - 1].stateSince);
        json += '}';
    }
    json += "}}";
    json.shrink_to_fit();
}

}  // namespace

bool SameSettingsReply(const device::HostAnswer& a, const device::HostAnswer& b) {
    if (a.answer == nullptr || b.answer == nullptr) return a.answer == b.answer;
    const device::DeviceSettings& x = a.answer->reading.settings;
    const device::DeviceSettings& y = b.answer->reading.settings;
    for (std::size_t p = 0; p < device::kPortCount; ++p) {
        if (x.ports[p].report != y.ports[p].report ||
            x.ports[p].postScript != y.ports[p].postScript) {
            return false;
        }
    }
    return SameSettings(x, y) && x.reportedSpeedCode == y.reportedSpeedCode &&
           x.reportedBaudCode[0] == y.reportedBaudCode[0] &&
           x.reportedBaudCode[1] == y.reportedBaudCode[1];
}

bool SameAnswer(const device::HostAnswer& a, const device::HostAnswer& b) {
    if (a.host.name != b.host.name || a.host.usable != b.host.usable ||
        a.host.address != b.host.address || a.host.why != b.host.why || a.askedAt != b.askedAt ||
        (a.answer == nullptr) != (b.answer == nullptr)) {
        return false;
    }
    return a.answer == nullptr || SameServerAnswer(*a.answer, *b.answer);
}

ServerWatch NextWatch(const ServerPieces& now, const ServerWatch* before,
                      const ServerPieces* beforePieces, double time) {
    ServerWatch watch;
    const bool known = before != nullptr && beforePieces != nullptr;
    watch.answeredSince =
        known && beforePieces->answering == now.answering ? before->answeredSince : time;
    for (std::size_t p = 0; p < now.ports.size(); ++p) {
        const PortKeys& keys = now.ports[p];
        if (keys.state == nullptr) continue;
        PortWatch& port = watch.ports[p];
        const PortKeys* was = known ? &beforePieces->ports[p] : nullptr;
        const bool sameState =
            was != nullptr && was->state != nullptr && std::strcmp(was->state, keys.state) == 0;
        port.stateSince =
            sameState && before->ports[p].stateSince > 0 ? before->ports[p].stateSince : time;
        if (keys.job.empty()) continue;
        const bool sameJob = was != nullptr && was->job == keys.job;
        port.jobSince = sameJob && before->ports[p].jobSince > 0 ? before->ports[p].jobSince : time;
    }
    return watch;
}

std::shared_ptr<ServerPieces> MakeServerPieces(const device::HostAnswer& server,
                                               const device::settings_file::SettingsFile* desired,
                                               device::JsonStream& stream, std::string& scratch) {
    auto pieces = std::make_shared<ServerPieces>();
    ReadKeys(server, *pieces);
    pieces->desired = CompareDesired(desired, server);
    device::WriteFleetServer(stream, server);
    pieces->json = Written(stream, scratch);
    if (server.answer != nullptr && device::Identified(*server.answer)) {
        const std::size_t at = pieces->json.rfind(kResponseKey);
        if (at != std::string::npos) {
            const std::size_t start = at + kResponseKey.size();
            const std::size_t end = pieces->json.find(',', start);
            pieces->json.erase(start, end - start);
            pieces->numberAt = start;
        }
    }
    pieces->json.shrink_to_fit();
    return pieces;
}

void AddWatchJson(ServerPieces& pieces, const device::HostAnswer& server, const ServerWatch& watch,
                  device::JsonStream& stream, std::string& scratch) {
    // A managed server's object carries its "desired" too: the stream writes it.
    if (!pieces.desired.managed && PlainJsonText(server.host.name)) {
        WriteWatchJson(pieces, server.host.name, watch);
        return;
    }
    // The keys sorted, as in every document of the suite.
    stream.BeginObject();
    stream.Key("answered_since");
    PutSince(stream, watch.answeredSince);
    if (pieces.desired.managed) PutDesired(stream, pieces.desired);
    stream.Key("host");
    stream.String(server.host.name);
    stream.Key("ports");
    stream.BeginObject();
    // COM1, COM2, LPT1, LPT2: sorted.
    for (const int port : {3, 4, 1, 2}) {
        if (pieces.ports[port - 1].state == nullptr) continue;
        stream.Key(device::PortName(port));
        stream.BeginObject();
        stream.Key("job_since");
        PutSince(stream, watch.ports[port - 1].jobSince);
        stream.Key("state_since");
        PutSince(stream, watch.ports[port - 1].stateSince);
        stream.EndObject();
    }
    stream.EndObject();
    stream.EndObject();
    pieces.watchJson = Written(stream, scratch);
    pieces.watchJson.shrink_to_fit();
}

void AppendJsonNumber(std::string& out, double value) {
    std::array<char, 64> digits{};
    char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

}  // namespace kitewatch
