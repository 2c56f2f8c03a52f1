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
#include "device/port_number.h"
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

// The families in the order they are written: a server's, then the service's own
// (/metrics) or the probe's (/probe).
enum Family : std::size_t {
    kTargetValid,
    kUp,
    kInfo,
    kResponse,
    kPortUp,
    kPortState,
    kPortJobs,
    kPortJobInHand,
    kServerFamilies,  ///< the families of a server
    kPollDuration = kServerFamilies,
    kLastPollTime,
    kServers,
    kHostsFileOk,
    kPolls,
    kBuildInfo,
    kProbeDuration,
    kFamilyCount
};

struct FamilyRow {
    const char* name;
    MetricType type;
    const char* help;
};

// Every family's name, type and HELP text, in the order of Family.
constexpr std::array<FamilyRow, kFamilyCount> kFamilies{{
    {"corvane_target_valid", MetricType::Gauge,
     "1 when the host file's entry is an accepted address or a name that was looked up"},
    {"corvane_up", MetricType::Gauge, "1 when the server answered its identity"},
    {"corvane_info", MetricType::Gauge, "The server's identity as read (serial, model, address)"},
    {"corvane_response_seconds", MetricType::Gauge, "Time from connect to the identity reply"},
    {"corvane_port_up", MetricType::Gauge, "1 when the port's queue state was read"},
    {"corvane_port_state", MetricType::Gauge,
     "The port's state: exactly one of ready, printing, offline, paper_out, other is 1"},
    {"corvane_port_jobs", MetricType::Gauge, "Jobs the port's queue lists"},
    {"corvane_port_job_in_hand", MetricType::Gauge, "1 when the port's queue names a job in hand"},
    {"kitewatch_poll_duration_seconds", MetricType::Gauge,
     "How long the last poll of the whole fleet took"},
    {"kitewatch_last_poll_timestamp_seconds", MetricType::Gauge,
     "When the last poll ended, in Unix seconds"},
    {"kitewatch_servers", MetricType::Gauge, "Servers in the host file at the last poll"},
    {"kitewatch_hosts_file_ok", MetricType::Gauge,
     "1 when the host file was read at the last poll; 0 when the last fleet read is shown"},
    {"kitewatch_polls_total", MetricType::Counter, "Polls completed since the start"},
    {"kitewatch_build_info", MetricType::Gauge, "1, with kitewatch's version"},
    {"corvane_probe_duration_seconds", MetricType::Gauge,
     "How long the probe took, the target's lookup included"},
}};

// A family as the table defines it, without series yet.
MetricFamily FamilyOf(Family family) {
    MetricFamily made;
    made.name = kFamilies[family].name;
    made.help = kFamilies[family].help;
    made.type = kFamilies[family].type;
    return made;
}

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

// Writes through prometheus-cpp's serializer straight into `text`.
void Serialize(const std::vector<MetricFamily>& families, std::string* text) {
    StringStreamBuffer buffer(text);
    std::ostream out(&buffer);
    prometheus::TextSerializer().Serialize(out, families);
}

// Removes the HELP and TYPE lines that begin at `at` (a family's text written again).
void DropHeader(std::string* text, std::size_t at) {
    std::size_t end = at;
    for (int line = 0; line < 2 && end < text->size() && (*text)[end] == '#'; ++line) {
        end = text->find('\n', end) + 1;
    }
    text->erase(at, end - at);
}

// The HELP and TYPE lines of each of a server's families, as the serializer writes them
// for a family without series.
std::array<std::string, kServerFamilies> Headers() {
    std::array<std::string, kServerFamilies> headers;
    for (std::size_t f = 0; f < kServerFamilies; ++f) {
        Serialize({FamilyOf(static_cast<Family>(f))}, &headers[f]);
    }
    return headers;
}

// A family of one series.
MetricFamily Single(Family family, double value, Labels labels = {}) {
    MetricFamily made = FamilyOf(family);
    ClientMetric metric;
    metric.label = std::move(labels);
    if (made.type == MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    made.metric.push_back(std::move(metric));
    return made;
}

// The series of servers, each family's text apart.
class Exposition {
  public:
    Exposition() {
        for (std::size_t f = 0; f < kServerFamilies; ++f) {
            families_[f] = FamilyOf(static_cast<Family>(f));
        }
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
        for (const int port : device::kPortNumbers) {
            if (identity.ports.Has(port))
                AddPort(device::PortSlot(answer->ports, port), port, labels);
        }
    }

    // The series made so far are written to each family's text, so that a large fleet
    // never holds all its series as objects at once (a batch of servers at a time).
    void Flush() {
        for (std::size_t f = 0; f < kServerFamilies; ++f) {
            MetricFamily& family = families_[f];
            if (family.metric.empty()) continue;
            std::vector<MetricFamily> one{FamilyOf(static_cast<Family>(f))};
            one[0].metric.swap(family.metric);
            const std::size_t before = texts_[f].size();
            Serialize(one, &texts_[f]);
            if (before > 0) DropHeader(&texts_[f], before);
        }
    }

    // Each family's text (HELP, TYPE and its series), in the order they are written.
    std::array<std::string, kServerFamilies> TakeTexts() {
        Flush();
        return std::move(texts_);
    }

  private:
    void AddPort(const device::PortAnswer& asked, int port, const Labels& labels) {
        Labels portLabels = labels;
        portLabels.push_back({"port", device::QueueName(port)});
        const bool read = asked.asked && asked.error == 0;
        Put(kPortUp, portLabels, read ? 1 : 0);
        if (!read) return;
        const device::QueueView view = device::ViewOf(asked);
        for (const device::QueueCondition condition : kConditions) {
            Labels state = portLabels;
            state.push_back({"state", StateLabel(condition)});
            Put(kPortState, state, view.condition == condition ? 1 : 0);
        }
        Put(kPortJobs, portLabels, static_cast<double>(view.JobCount()));
        Put(kPortJobInHand, portLabels, view.jobInHand ? 1 : 0);
    }

    void Put(Family family, const Labels& labels, double value) {
        ClientMetric metric;
        metric.label = labels;
        metric.gauge.value = value;
        families_[family].metric.push_back(std::move(metric));
    }

    std::array<MetricFamily, kServerFamilies> families_;
    std::array<std::string, kServerFamilies> texts_;
};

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
            for (const int port : device::kPortNumbers) {
                const device::PortAnswer& asked = device::PortSlot(answer->ports, port);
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

// The hosts of a fleet, each name once, at its first place.
std::vector<device::HostAnswer> EachNameOnce(const device::PolledHosts& polled) {
    std::vector<device::HostAnswer> servers;
    servers.reserve(polled.hosts.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(polled.hosts.size());
    device::ForEachHost(polled, [&](const device::HostAnswer& server) {
        if (seen.insert(server.host.name).second) servers.push_back(server);
    });
    return servers;
}

// The response times of every server, written anew at every poll, a batch of servers at
// a time.
void AppendResponseTimes(const std::vector<device::HostAnswer>& servers, std::string& all) {
    constexpr std::size_t kBatch = 256;
    std::vector<MetricFamily> family{FamilyOf(kResponse)};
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
            Serialize(family, &all);
            if (any) DropHeader(&all, at);
            any = true;
            family[0].metric.clear();
        }
    }
}

// kitewatch's own figures of the poll.
void AppendPollFacts(const PollFacts& poll, std::size_t servers, std::string& all) {
    Serialize({Single(kPollDuration, poll.seconds), Single(kLastPollTime, poll.endTime),
               Single(kServers, static_cast<double>(servers)),
               Single(kHostsFileOk, poll.hostsFileOk ? 1 : 0),
               Single(kPolls, static_cast<double>(poll.number)),
               Single(kBuildInfo, 1, {{"version", poll.version}})},
              &all);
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
        std::array<Slice, kServerFamilies> slices{};
    };
    // Where a server's series come from at this poll: the last poll's text, when its
    // answer is the same, or what is written now.
    struct Source {
        std::uint64_t key = 0;
        const Server* kept = nullptr;  ///< or:
        std::size_t fresh = 0;         ///< its texts in Gathered::written
    };
    struct Gathered {
        std::vector<Source> sources;  ///< a server each
        std::vector<std::array<std::string, kServerFamilies>> written;
        std::size_t size = 0;  ///< of every text, but for the response times written anew
    };

    // Each server's series, kept or written now; response times are left to be written.
    [[nodiscard]] Gathered Gather(const std::vector<device::HostAnswer>& hosts) const {
        Gathered gathered;
        gathered.sources.resize(hosts.size());
        std::string scratch;
        Labels labels(1);
        labels[0].name = "server";
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const device::HostAnswer& server = hosts[i];
            Source& source = gathered.sources[i];
            source.key = AnswerKey(server, scratch);
            const auto found = servers.find(server.host.name);
            if (found != servers.end() && found->second.key == source.key) {
                source.kept = &found->second;
                for (const Slice& slice : found->second.slices) gathered.size += slice.size;
                continue;
            }
            Exposition exposition;
            labels[0].value = server.host.name;
            exposition.Add(server, labels);
            std::array<std::string, kServerFamilies> texts = exposition.TakeTexts();
            for (std::string& text : texts) {
                if (!text.empty()) DropHeader(&text, 0);
                gathered.size += text.size();
            }
            texts[kResponse].clear();
            source.fresh = gathered.written.size();
            gathered.written.push_back(std::move(texts));
        }
        return gathered;
    }

    // One family's series of every server, under its header, each server's place noted
    // in `next` for the poll after.
    void AppendFamily(Family family, const Gathered& gathered, const std::vector<Server*>& next,
                      std::string& all) const {
        bool any = false;
        for (std::size_t i = 0; i < gathered.sources.size(); ++i) {
            const Source& source = gathered.sources[i];
            std::string_view text;
            if (source.kept != nullptr) {
                const Slice& slice = source.kept->slices[family];
                text = std::string_view(*previous).substr(slice.at, slice.size);
            } else {
                text = gathered.written[source.fresh][family];
            }
            if (text.empty()) continue;
            if (!any) all += headers[family];
            any = true;
            next[i]->slices[family] = {static_cast<std::uint32_t>(all.size()),
                                       static_cast<std::uint32_t>(text.size())};
            all += text;
        }
    }

    std::unordered_map<std::string, Server> servers;
    /// The text of the last poll, which the slices are of.
    std::shared_ptr<const std::string> previous = std::make_shared<const std::string>();
    std::array<std::string, kServerFamilies> headers = Headers();
};

FleetExposition::FleetExposition() : cache_(std::make_unique<Cache>()) {}
FleetExposition::~FleetExposition() = default;

std::shared_ptr<const std::string> FleetExposition::Text(const device::PolledHosts& polled,
                                                         const PollFacts& poll) {
    const std::vector<device::HostAnswer> servers = EachNameOnce(polled);
    const Cache::Gathered gathered = cache_->Gather(servers);
    auto made = std::make_shared<std::string>();
    std::string& all = *made;
    all.reserve(gathered.size + gathered.size / 16 + 4096);
    // Where each server's series lie in this text, for the next poll.
    std::unordered_map<std::string, Cache::Server> next;
    next.reserve(servers.size());
    std::vector<Cache::Server*> places(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        places[i] = &next[servers[i].host.name];
        places[i]->key = gathered.sources[i].key;
    }
    for (std::size_t f = 0; f < kServerFamilies; ++f) {
        if (f == kResponse) {
            AppendResponseTimes(servers, all);
        } else {
            cache_->AppendFamily(static_cast<Family>(f), gathered, places, all);
        }
    }
    AppendPollFacts(poll, servers.size(), all);
    cache_->servers.swap(next);
    cache_->previous = made;
    return made;
}

std::string FleetMetricsText(const device::PolledHosts& polled, const PollFacts& poll) {
    return *FleetExposition().Text(polled, poll);
}

std::string ProbeMetricsText(const device::HostAnswer& server, double probeSeconds) {
    Exposition exposition;
    exposition.Add(server, {});
    std::string all;
    for (const std::string& text : exposition.TakeTexts()) all += text;
    Serialize({Single(kProbeDuration, probeSeconds)}, &all);
    return all;
}

}  // namespace kitewatch
