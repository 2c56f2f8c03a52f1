#include "metrics.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "code_tables.h"
#include "lpd_client.h"
#include "queue_view.h"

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
            Put(kPortJobs, portLabels, static_cast<double>(view.jobCount));
            Put(kPortJobInHand, portLabels, view.jobInHand ? 1 : 0);
        }
    }

    void Reserve(std::size_t servers) {
        for (MetricFamily& family : families_) family.metric.reserve(servers);
        families_[kPortUp].metric.reserve(servers * 4);
        families_[kPortState].metric.reserve(servers * 4 * kConditions.size());
        families_[kPortJobs].metric.reserve(servers * 4);
        families_[kPortJobInHand].metric.reserve(servers * 4);
    }

    void AddFamily(MetricFamily family) { extra_.push_back(std::move(family)); }

    std::string Text() {
        std::vector<MetricFamily> all;
        all.reserve(kFamilyCount + extra_.size());
        for (MetricFamily& family : families_) {
            if (!family.metric.empty()) all.push_back(std::move(family));
        }
        for (MetricFamily& family : extra_) all.push_back(std::move(family));
        std::ostringstream out;
        prometheus::TextSerializer().Serialize(out, all);
        return std::move(out).str();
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
    std::vector<MetricFamily> extra_;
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

std::string FleetMetricsText(const device::PolledHosts& polled, const ServiceFigures& figures) {
    Exposition exposition;
    exposition.Reserve(polled.hosts.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(polled.hosts.size());
    Labels labels(1);
    labels[0].name = "server";
    device::ForEachHost(polled, [&](const device::HostAnswer& server) {
        if (!seen.insert(server.host.name).second) return;
        labels[0].value = server.host.name;
        exposition.Add(server, labels);
    });
    exposition.AddFamily(Single("kitewatch_poll_duration_seconds",
                                "How long the last poll of the whole fleet took", MetricType::Gauge,
                                figures.pollSeconds));
    exposition.AddFamily(Single("kitewatch_last_poll_timestamp_seconds",
                                "When the last poll ended, in Unix seconds", MetricType::Gauge,
                                figures.lastPollTime));
    exposition.AddFamily(Single("kitewatch_servers", "Servers in the host file at the last poll",
                                MetricType::Gauge, static_cast<double>(seen.size())));
    exposition.AddFamily(Single("kitewatch_hosts_file_ok",
                                "1 when the host file was read at the last poll; 0 when the "
                                "last fleet read is shown",
                                MetricType::Gauge, figures.hostsFileOk ? 1 : 0));
    exposition.AddFamily(Single("kitewatch_polls_total", "Polls completed since the start",
                                MetricType::Counter, static_cast<double>(figures.polls)));
    exposition.AddFamily(Single("kitewatch_build_info", "1, with kitewatch's version",
                                MetricType::Gauge, 1, {{"version", figures.version}}));
    return exposition.Text();
}

std::string ProbeMetricsText(const device::HostAnswer& server, double probeSeconds) {
    Exposition exposition;
    exposition.Add(server, {});
    exposition.AddFamily(Single("corvane_probe_duration_seconds",
                                "How long the probe took, the target's lookup included",
                                MetricType::Gauge, probeSeconds));
    return exposition.Text();
}

}  // namespace kitewatch
