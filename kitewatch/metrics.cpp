#include "kitewatch/metrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <ostream>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "device/code_tables.h"
#include "device/lpd_client.h"
#include "device/queue_view.h"

namespace kitewatch {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

constexpr std::array<device::QueueCondition, 5> kConditions = {
    device::QueueCondition::kReady, device::QueueCondition::kPrinting,
    device::QueueCondition::kOffLine, device::QueueCondition::kPaperOut,
    device::QueueCondition::kOther};

// The families in the order they are written.
enum Family : std::size_t {
    kTargetValid,
    kUp,
    kInfo,
    kResponse,
    kPortUp,
    kPortState,
    kPortJobs,
    kPortJobInHand,
    kFamilyCount
};

// An output stream's buffer that appends to a string: the serializer's many small writes
// cost an append each.
class StringStreamBuffer : public std::streambuf {
  public:
    explicit StringStreamBuffer(std::string* text) : text_(text) {}

  protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) text_->push_back(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        text_->append(data, static_cast<std::size_t>(size));
        return size;
    }

  private:
    std::string* text_;
};

class Exposition {
  public:
    Exposition() {
        Define(kTargetValid, "corvane_target_valid",
               "1 when the host file's entry is an accepted address or a name that was looked up");
        Define(kUp, "corvane_up", "1 when the server answered its identity");
        Define(kInfo, "corvane_info", "The server's identity as read (serial, model, address)");
        Define(kResponse, "corvane_response_seconds", "Time from connect to the identity reply");
        Define(kPortUp, "corvane_port_up", "1 when the port's queue state was read");
        Define(kPortState, "corvane_port_state",
               "The port's state: exactly one of ready, printing, offline, paper_out, other is 1");
        Define(kPortJobs, "corvane_port_jobs", "Jobs the port's queue lists");
        Define(kPortJobInHand, "corvane_port_job_in_hand",
               "1 when the port's queue names a job in hand");
    }

    // One host; `labels` holds the server label or nothing.
    void Add(const device::HostAnswer& server, const Labels& labels) {
        Put(kTargetValid, labels, server.answer != nullptr ? 1 : 0);
        const device::ServerAnswer* answer = server.answer;
        const bool identified = answer != nullptr && device::Identified(*answer);
        Put(kUp, labels, identified ? 1 : 0);
        if (!identified) return;
        const device::Identity& identity = answer->reading.identity;
        Labels info = labels;
        info.push_back({"serial", identity.SerialText()});
        info.push_back({"model", identity.ModelCode()});
        info.push_back({"address", server.host.address});
        Put(kInfo, info, 1);
        Put(kResponse, labels, static_cast<double>(answer->responseTime.count()) / 1e6);
        for (int port = 1; port <= 4; ++port) {
            if (!identity.ports.Has(port)) continue;
            const device::PortAnswer& asked = answer->ports[port - 1];
            Labels portLabels = labels;
            portLabels.push_back({"port", device::QueueName(port)});
            const bool read = asked.asked && asked.error == 0;
            Put(kPortUp, portLabels, read ? 1 : 0);
            if (!read) continue;
            const device::QueueView view = device::ViewOf(asked);
            for (const device::QueueCondition condition : kConditions) {
                Labels state = portLabels;
                state.push_back({"state", StateLabel(condition)});
                Put(kPortState, state, view.condition == condition ? 1 : 0);
            }
            Put(kPortJobs, portLabels, static_cast<double>(view.JobCount()));
            Put(kPortJobInHand, portLabels, view.jobInHand ? 1 : 0);
        }
    }

    // The series made so far are written to each family's text, so that a large fleet
    // never holds all its series as objects at once (a batch of servers at a time).
    void Flush() {
        for (std::size_t f = 0; f < kFamilyCount; ++f) {
            MetricFamily& family = families_[f];
            if (family.metric.empty()) continue;
            std::vector<MetricFamily> one(1);
            one[0].name = family.name;
            one[0].help = family.help;
            one[0].type = family.type;
            one[0].metric.swap(family.metric);
            const std::size_t before = texts_[f].size();
            Serialize(one, &texts_[f]);
            if (before > 0) DropHeader(&texts_[f], before);
        }
    }

    // Each family's text (HELP, TYPE and its series), in the order they are written.
    std::array<std::string, kFamilyCount> TakeTexts() {
        Flush();
        return std::move(texts_);
    }

    // Writes through prometheus-cpp's serializer straight into `text`.
    static void Serialize(const std::vector<MetricFamily>& families, std::string* text) {
        StringStreamBuffer buffer(text);
        std::ostream out(&buffer);
        prometheus::TextSerializer().Serialize(out, families);
    }

    // Removes the HELP and TYPE lines that begin at `at` (a family's text written again).
    static void DropHeader(std::string* text, std::size_t at) {
        std::size_t end = at;
        for (int line = 0; line < 2 && end < text->size() && (*text)[end] == '#'; ++line) {
            end = text->find('\n', end) + 1;
        }
        text->erase(at, end - at);
    }

  private:
    void Define(Family family, const char* name, const char* help) {
        families_[family].name = name;
        families_[family].help = help;
        families_[family].type = MetricType::Gauge;
    }
    void Put(Family family, const Labels& labels, double value) {
        ClientMetric metric;
        metric.label = labels;
        metric.gauge.value = value;
        families_[family].metric.push_back(std::move(metric));
    }

    std::array<MetricFamily, kFamilyCount> families_;
    std::array<std::string, kFamilyCount> texts_;
};

MetricFamily Single(const char* name, const char* help, MetricType type, double value,
                    Labels labels = {}) {
    MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    ClientMetric metric;
    metric.label = std::move(labels);
    if (type == MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    family.metric.push_back(std::move(metric));
    return family;
}

}  // namespace

const char* StateLabel(device::QueueCondition condition) {
    switch (condition) {
        case device::QueueCondition::kReady:
            return "ready";
        case device::QueueCondition::kPrinting:
            return "printing";
        case device::QueueCondition::kOffLine:
            return "offline";
        case device::QueueCondition::kPaperOut:
            return "paper_out";
        case device::QueueCondition::kOther:
            break;
    }
    return "other";
}

namespace {

// What a server's series but its response time are made of: when it is the same at the
// next poll, so are they.
template <typename Port>
std::string_view ReplyText(const Port& port) {
    if constexpr (requires { std::string_view(port.reply); }) {
        return std::string_view(port.reply);
    } else {
        return std::string_view(port.reply.data());
    }
}

std::uint64_t AnswerKey(const device::HostAnswer& server, std::string& scratch) {
    scratch.clear();
    scratch += server.host.address;
    scratch += '\0';
    if (const device::ServerAnswer* answer = server.answer) {
        scratch += static_cast<char>('0' + static_cast<int>(answer->outcome));
        if (device::Identified(*answer)) {
            scratch.append(answer->reading.identity.serial.data(), 8);
            for (int port = 1; port <= 4; ++port) {
                const device::PortAnswer& asked = answer->ports[port - 1];
                scratch += answer->reading.identity.ports.Has(port) ? 'p' : '-';
                scratch += asked.asked ? 'a' : '-';
                scratch += std::to_string(asked.error);
                scratch += ReplyText(asked);
                scratch += '\0';
            }
        }
    }
    return std::hash<std::string_view>()(scratch) ^ (std::uint64_t{scratch.size()} << 48);
}

// The HELP and TYPE lines of each family, as the serializer writes them.
std::array<std::string, kFamilyCount> Headers() {
    Exposition exposition;
    device::FleetHost host{"h", true, "192.0.2.1", ""};
    device::ServerAnswer answer;
    answer.outcome = device::ReadOutcome::kRead;
    for (device::PortAnswer& port : answer.ports) port.asked = true;
    answer.reading.identity.ports = device::PortsOfModel('3', '2');
    exposition.Add(device::HostAnswer{host, &answer}, {});
    std::array<std::string, kFamilyCount> headers = exposition.TakeTexts();
    for (std::string& header : headers) {
        std::size_t end = 0;
        for (int line = 0; line < 2; ++line) end = header.find('\n', end) + 1;
        header.resize(end);
    }
    return headers;
}

}  // namespace

struct FleetExposition::Cache {
    // Where a server's series of one family lie in the text of the last poll.
    struct Slice {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct Server {
        std::uint64_t key = 0;
        std::array<Slice, kFamilyCount> slices{};
    };
    std::unordered_map<std::string, Server> servers;
    /// The text of the last poll, which the slices are of.
    std::shared_ptr<const std::string> previous = std::make_shared<const std::string>();
    std::array<std::string, kFamilyCount> headers = Headers();
};

FleetExposition::FleetExposition() : cache_(std::make_unique<Cache>()) {}
FleetExposition::~FleetExposition() = default;

std::shared_ptr<const std::string> FleetExposition::Text(const device::PolledHosts& polled,
                                                         const ServiceFigures& figures) {
    // Each name once, at its first place.
    std::vector<device::HostAnswer> servers;
    servers.reserve(polled.hosts.size());
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(polled.hosts.size());
        device::ForEachHost(polled, [&](const device::HostAnswer& server) {
            if (seen.insert(server.host.name).second) servers.push_back(server);
        });
    }
    // A server's series as the serializer wrote them at the last poll are taken from that
    // poll's text when its answer is the same; the others are written now. Response
    // times change every poll: they are written anew, a batch of servers at a time.
    struct Source {
        std::uint64_t key = 0;
        const Cache::Server* kept = nullptr;  ///< or:
        std::size_t fresh = 0;                ///< its texts in `written`
    };
    std::vector<Source> sources(servers.size());
    std::vector<std::array<std::string, kFamilyCount>> written;
    const std::string& previous = *cache_->previous;
    std::string scratch;
    Labels labels(1);
    labels[0].name = "server";
    std::size_t size = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const device::HostAnswer& server = servers[i];
        sources[i].key = AnswerKey(server, scratch);
        const auto found = cache_->servers.find(server.host.name);
        if (found != cache_->servers.end() && found->second.key == sources[i].key) {
            sources[i].kept = &found->second;
            for (const Cache::Slice& slice : found->second.slices) size += slice.size;
            continue;
        }
        Exposition exposition;
        labels[0].value = server.host.name;
        exposition.Add(server, labels);
        std::array<std::string, kFamilyCount> texts = exposition.TakeTexts();
        for (std::string& text : texts) {
            if (!text.empty()) Exposition::DropHeader(&text, 0);
            size += text.size();
        }
        texts[kResponse].clear();
        sources[i].fresh = written.size();
        written.push_back(std::move(texts));
    }

    auto made = std::make_shared<std::string>();
    std::string& all = *made;
    all.reserve(size + size / 16 + 4096);
    std::unordered_map<std::string, Cache::Server> kept;
    kept.reserve(servers.size());
    std::vector<Cache::Server*> entries(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        Cache::Server& entry = kept[servers[i].host.name];
        entry.key = sources[i].key;
        entries[i] = &entry;
    }
    for (std::size_t f = 0; f < kFamilyCount; ++f) {
        if (f == kResponse) {
            constexpr std::size_t kBatch = 256;
            std::vector<MetricFamily> family(1);
            family[0].name = "corvane_response_seconds";
            family[0].help = "Time from connect to the identity reply";
            family[0].type = MetricType::Gauge;
            bool any = false;
            for (std::size_t i = 0; i < servers.size(); ++i) {
                const device::ServerAnswer* answer = servers[i].answer;
                if (answer != nullptr && device::Identified(*answer)) {
                    ClientMetric metric;
                    metric.label = {{"server", servers[i].host.name}};
                    metric.gauge.value = static_cast<double>(answer->responseTime.count()) / 1e6;
                    family[0].metric.push_back(std::move(metric));
                }
                if (!family[0].metric.empty() &&
                    (family[0].metric.size() == kBatch || i + 1 == servers.size())) {
                    const std::size_t at = all.size();
                    Exposition::Serialize(family, &all);
                    if (any) Exposition::DropHeader(&all, at);
                    any = true;
                    family[0].metric.clear();
                }
            }
            continue;
        }
        bool any = false;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            std::string_view text;
            if (sources[i].kept != nullptr) {
                const Cache::Slice& slice = sources[i].kept->slices[f];
                text = std::string_view(previous).substr(slice.at, slice.size);
            } else {
                text = written[sources[i].fresh][f];
            }
            if (text.empty()) continue;
            if (!any) all += cache_->headers[f];
            any = true;
            entries[i]->slices[f] = {static_cast<std::uint32_t>(all.size()),
                                     static_cast<std::uint32_t>(text.size())};
            all += text;
        }
    }
    std::vector<MetricFamily> own;
    own.push_back(Single("kitewatch_poll_duration_seconds",
                         "How long the last poll of the whole fleet took", MetricType::Gauge,
                         figures.pollSeconds));
    own.push_back(Single("kitewatch_last_poll_timestamp_seconds",
                         "When the last poll ended, in Unix seconds", MetricType::Gauge,
                         figures.lastPollTime));
    own.push_back(Single("kitewatch_servers", "Servers in the host file at the last poll",
                         MetricType::Gauge, static_cast<double>(servers.size())));
    own.push_back(Single("kitewatch_hosts_file_ok",
                         "1 when the host file was read at the last poll; 0 when the last fleet "
                         "read is shown",
                         MetricType::Gauge, figures.hostsFileOk ? 1 : 0));
    own.push_back(Single("kitewatch_polls_total", "Polls completed since the start",
                         MetricType::Counter, static_cast<double>(figures.polls)));
    own.push_back(Single("kitewatch_build_info", "1, with kitewatch's version", MetricType::Gauge,
                         1, {{"version", figures.version}}));
    Exposition::Serialize(own, &all);
    cache_->servers.swap(kept);
    cache_->previous = made;
    return made;
}

std::string FleetMetricsText(const device::PolledHosts& polled, const ServiceFigures& figures) {
    return *FleetExposition().Text(polled, figures);
}

std::string ProbeMetricsText(const device::HostAnswer& server, double probeSeconds) {
    Exposition exposition;
    exposition.Add(server, {});
    std::string all;
    for (const std::string& text : exposition.TakeTexts()) all += text;
    Exposition::Serialize({Single("corvane_probe_duration_seconds",
                                  "How long the probe took, the target's lookup included",
                                  MetricType::Gauge, probeSeconds)},
                          &all);
    return all;
}

}  // namespace kitewatch
