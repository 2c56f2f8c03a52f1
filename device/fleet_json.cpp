/*
 * Writes fleet results and device readings as JSON in two ways. Whole nlohmann::json values are
 * built for targets, identities, settings, queues, state names and the fleet summary. JsonStream
 * output is written one key at a time, so servers can be written without holding them all. The
 * streamed writers emit keys in sorted order, the same order a default nlohmann::json object
 * gives, so both ways produce the same text. A FleetServersWriter opens the servers array, takes
 * each host in turn and closes the array. Between hosts it keeps the memoised dotted text of the
 * last gateway, mask and address seen.
 */
#include "device/fleet_json.h"

#include <cstdlib>
#include <string_view>

#include "device/code_tables.h"
#include "device/json_stream.h"
#include "device/port_number.h"
#include "device/queue_reply.h"
#include "device/state_names.h"
#include "platform/net/inet_address.h"

namespace device {
namespace {

std::string Dotted(std::uint32_t address) {
    return platform::net::InetNtoa(address).c_str();
}

// The dotted text of the address last given, made again only for another address. A
// fleet's servers mostly share a gateway and a mask.
class DottedMemo {
  public:
    // Converts only when nothing has been made yet or the address differs from the last one. The
    // returned pointer stays valid until a call with another address. Without made_, a first
    // address of 0 would return text_ before it was ever filled.
    const char* Of(std::uint32_t address) {
        if (!made_ || address_ != address) {
            made_ = true;
            address_ = address;
            text_ = platform::net::InetNtoa(address);
        }
        return text_.c_str();
    }

  private:
    bool made_ = false;
    std::uint32_t address_ = 0;
    platform::net::DottedText text_;
};

// The settings' addresses of one server after another.
struct SettingsTexts {
    // There is one memo per field because each field repeats on its own from server to server. A
    // single shared memo would be asked for gateway, then mask, then address in turn, and would
    // convert every time.
    DottedMemo address, gateway, mask;
};

// A server's object; its keys sorted, as in every document held whole.
void WriteServer(JsonStream& stream, const HostAnswer& server, SettingsTexts& texts) {
    // A null answer means the host could not be asked; its why text becomes the error.
    const ServerAnswer* answer = server.answer;
    stream.BeginObject();
    stream.Key("address");
    if (answer == nullptr) {
        stream.Null();
    } else {
        stream.String(server.host.address);
    }
    stream.Key("answered");
    stream.Bool(answer != nullptr && AnsweredFully(*answer));
    // The error is the host's why when it was not asked, the control error's text when it gave no
    // identity, and null otherwise. For example, a server that gave its identity but no settings
    // gets null here.
    stream.Key("error");
    if (answer == nullptr) {
        stream.String(server.host.why);
    } else if (!Identified(*answer) && answer->controlError != 0) {
        stream.String(ErrorText(answer->controlError));
    } else {
        stream.Null();
    }
    stream.Key("host");
    stream.String(server.host.name);
    // For a server that gave no identity, the model, queues, response_ms, serial and settings keys
    // are left out entirely rather than written as null.
    if (answer != nullptr && Identified(*answer)) {
        const Identity& identity = answer->reading.identity;
        stream.Key("model");
        stream.String(identity.ModelCode());
        stream.Key("queues");
        stream.BeginArray();
        // Only ports whose queue was asked are written, in kPortNumbers order.
        for (const int port : kPortNumbers) {
            const PortAnswer& asked = PortSlot(answer->ports, port);
            if (asked.asked) WriteQueueJson(stream, port, ViewOf(asked));
        }
        stream.EndArray();
        stream.Key("response_ms");
        stream.Value(static_cast<double>(answer->responseTime.count()) / 1000.0);
        stream.Key("serial");
        stream.String(identity.SerialText());
        stream.Key("settings");
        // Only a full read (kRead) has settings; an identity without settings (kNoSettings) writes
        // null.
        if (answer->outcome == ReadOutcome::kRead) {
            const DeviceSettings& s = answer->reading.settings;
            stream.BeginObject();
            stream.Key("address");
            // Mostly the address it was asked at, whose text is at hand.
            stream.String(s.address == server.askedAt ? std::string_view(server.host.address)
                                                      : texts.address.Of(s.address));
            stream.Key("gateway");
            stream.String(texts.gateway.Of(s.gateway));
            stream.Key("mask");
            stream.String(texts.mask.Of(s.subnetMask));
            stream.EndObject();
        } else {
            stream.Null();
        }
    }
    stream.Key("state");
    stream.String(NameOf(StateOf(server)).key);
    stream.EndObject();
}

}  // namespace

void PutTarget(nlohmann::json& document, const ServerTarget& target) {
    document["host"] = target.host;
    document["address"] = target.address;
}

// Lists only the ports the identity reports, in kPortNumbers order.
void PutIdentity(nlohmann::json& document, const Identity& identity) {
    document["serial"] = identity.SerialText();
    document["model"] = identity.ModelCode();
    nlohmann::json ports = nlohmann::json::array();
    for (const int port : kPortNumbers) {
        if (identity.ports.Has(port)) ports.push_back(PortName(port));
    }
    document["ports"] = ports;
}

void PutSettings(nlohmann::json& document, const DeviceReading& reading) {
    const DeviceSettings& s = reading.settings;
    nlohmann::json settings = {{"address", Dotted(s.address)},
                               {"gateway", Dotted(s.gateway)},
                               {"mask", Dotted(s.subnetMask)},
                               {"speed", s.speedText}};
    nlohmann::json ports = nlohmann::json::array();
    for (const int port : kPortNumbers) {
        // Ports the identity does not have are skipped, even though the settings hold a slot for
        // each.
        if (!reading.identity.ports.Has(port)) continue;
        const PortOptions& options = PortSlot(s.ports, port);
        nlohmann::json entry = {{"port", PortName(port)},
                                {"report", options.report != 0},
                                {"postscript", options.postScript != 0}};
        if (IsParallelPort(port)) {
            entry["speed"] = s.speedText;
        } else {
            // The baud is parsed from the port's text with atoi, so text that does not begin with
            // digits gives 0.
            entry["baud"] = std::atoi(SerialSlot(s.baudText, port));
        }
        ports.push_back(entry);
    }
    settings["ports"] = ports;
    document["settings"] = settings;
}

// Built whole, so key order comes from nlohmann::json's sorting. The text is null unless the queue
// answered, and the error is null when it did, so exactly one of the two carries a value.
nlohmann::json QueueJson(int portNumber, const QueueView& view) {
    nlohmann::json port = {{"port", PortName(portNumber)}, {"state", view.state}};
    port["text"] = view.answered ? nlohmann::json(view.text) : nlohmann::json(nullptr);
    if (view.jobInHand) {
        port["job"] = {
            {"file", view.file}, {"user", view.user}, {"host", view.host}, {"time", view.time}};
    } else {
        port["job"] = nullptr;
    }
    port["job_count"] = view.JobCount();
    nlohmann::json jobs = nlohmann::json::array();
    for (const ListedJob& job : view.jobs) {
        jobs.push_back({{"rank", job.rank},
                        {"owner", job.owner},
                        {"number", job.number},
                        {"file", job.file},
                        {"size", job.size}});
    }
    port["jobs"] = std::move(jobs);
    port["cut"] = view.cut;
    port["error"] = view.answered ? nlohmann::json(nullptr) : nlohmann::json(view.error);
    return port;
}

// A key added to QueueJson must be added here at its sorted place, or the two outputs will differ.
void WriteQueueJson(JsonStream& stream, int portNumber, const QueueView& view) {
    // The keys in QueueJson's order (sorted).
    stream.BeginObject();
    stream.Key("cut");
    stream.Bool(view.cut);
    stream.Key("error");
    if (view.answered) {
        stream.Null();
    } else {
        stream.String(view.error);
    }
    stream.Key("job");
    if (view.jobInHand) {
        stream.BeginObject();
        stream.Key("file");
        stream.String(view.file);
        stream.Key("host");
        stream.String(view.host);
        stream.Key("time");
        stream.String(view.time);
        stream.Key("user");
        stream.String(view.user);
        stream.EndObject();
    } else {
        stream.Null();
    }
    stream.Key("job_count");
    stream.Number(view.JobCount());
    stream.Key("jobs");
    stream.BeginArray();
    for (const ListedJob& job : view.jobs) {
        stream.BeginObject();
        stream.Key("file");
        stream.String(job.file);
        stream.Key("number");
        stream.String(job.number);
        stream.Key("owner");
        stream.String(job.owner);
        stream.Key("rank");
        stream.String(job.rank);
        stream.Key("size");
        stream.String(job.size);
        stream.EndObject();
    }
    stream.EndArray();
    stream.Key("port");
    stream.String(PortName(portNumber));
    stream.Key("state");
    stream.String(view.state);
    stream.Key("text");
    if (view.answered) {
        stream.String(view.text);
    } else {
        stream.Null();
    }
    stream.EndObject();
}

// Every host is written through one writer so that the address memos carry over from server to
// server.
void WriteFleetServers(JsonStream& stream, const PolledHosts& polled) {
    FleetServersWriter servers(stream);
    ForEachHost(polled, [&servers](const HostAnswer& server) { servers.Add(server); });
    servers.End();
}

// Defined here so the header can hold the memos behind a pointer without showing SettingsTexts.
struct FleetServersWriter::Texts : SettingsTexts {};

// The array is opened here and stays open until End is called. Each Add writes one element into
// it.
FleetServersWriter::FleetServersWriter(JsonStream& stream)
    : stream_(stream), texts_(std::make_unique<Texts>()) {
    stream_.BeginArray();
}

// Defaulted here, where Texts is complete, since a unique_ptr cannot destroy an incomplete type.
FleetServersWriter::~FleetServersWriter() = default;

void FleetServersWriter::Add(const HostAnswer& server) {
    WriteServer(stream_, server, *texts_);
}

void FleetServersWriter::End() {
    stream_.EndArray();
}

// Fresh memos are made for each call, so nothing is shared with other servers.
void WriteFleetServer(JsonStream& stream, const HostAnswer& server) {
    SettingsTexts texts;
    WriteServer(stream, server, texts);
}

nlohmann::json StateNamesJson() {
    nlohmann::json servers = nlohmann::json::object();
    for (std::size_t i = 0; i < ServerStateNames().size(); ++i) {
        const StateName& name = ServerStateNames()[i];
        // Casting the index to ServerState relies on ServerStateNames listing the names in the
        // enum's order.
        servers[name.key] = {{"words", name.words},
                             {"rank", name.rank},
                             {"answering", Answering(static_cast<ServerState>(i))}};
    }
    nlohmann::json queues = nlohmann::json::object();
    for (const StateName& name : QueueStateNames()) {
        queues[name.key] = {{"words", name.words}, {"rank", name.rank}};
    }
    return {{"servers", std::move(servers)}, {"queues", std::move(queues)}};
}

nlohmann::json FleetSummary(const FleetCounts& counts, double seconds) {
    return {{"servers", counts.servers},
            {"answering", counts.answering},
            {"not_answering", counts.servers - counts.answering},
            {"seconds", seconds}};
}

// An empty fleet has 0 of 0 answering, so it exits with 0.
int FleetExitCode(const FleetCounts& counts) {
    return counts.answering == counts.servers ? 0 : kFleetNotAnswered;
}

// For example, 10 servers of which 7 answered fully gives "3 of 10 servers did not answer fully".
std::string NotAnsweredText(const FleetCounts& counts) {
    return std::to_string(counts.servers - counts.answering) + " of " +
           std::to_string(counts.servers) + " servers did not answer fully";
}

void WriteFleetDocument(JsonStream& stream, const FleetReport& report,
                        const std::function<void(JsonStream& stream)>& servers,
                        const nlohmann::json& more) {
    // The extra fields are copied first, so command, error, exit_code, hosts_file, ok and summary
    // overwrite any keys of the same name. The servers are written last by the callback.
    nlohmann::json document = more;
    const int exitCode = FleetExitCode(report.counts);
    document["command"] = "fleet";
    if (exitCode != 0) {
        document["error"] = {{"kind", "no-answer"}, {"message", NotAnsweredText(report.counts)}};
    }
    document["exit_code"] = exitCode;
    document["hosts_file"] = report.hostsFile;
    document["ok"] = exitCode == 0;
    document["summary"] = FleetSummary(report.counts, report.seconds);
    stream.ObjectWith(document, "servers", servers);
}

}  // namespace device
