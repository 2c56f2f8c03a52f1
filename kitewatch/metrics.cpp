/*
 * Writes Prometheus text for Corvane servers and for kitewatch itself, from tables that give each
 * family's name, type and HELP. ServerLines reads one server's answer once: whether it identified,
 * which ports it has, and each readable port's queue view. It then writes one family at a time,
 * with or without the server label. MakeServerSeries keeps the lasting families in one string with
 * per-family offsets, while AppendResponseSeconds and AppendJobSeconds write the per-poll
 * families. ProbeMetricsText writes the same families unlabelled. PollFactsText and
 * ProcessMetricsText add kitewatch's own figures.
 */
#include "kitewatch/metrics.h"

#include <array>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

#include "device/code_tables.h"
#include "device/lpd_client.h"
#include "device/port_number.h"
#include "device/queue_view.h"
#include "kitewatch/desired.h"
#include "kitewatch/exposition_writer.h"
#include "kitewatch/process_metrics.h"
#include "kitewatch/snapshot.h"

namespace kitewatch {
namespace {

// The order in which corvane_port_state writes its five series for each port.
constexpr std::array<device::QueueCondition, 5> kConditions = {
    device::QueueCondition::kReady, device::QueueCondition::kPrinting,
    device::QueueCondition::kOffLine, device::QueueCondition::kPaperOut,
    device::QueueCondition::kOther};

// Every family after a server's, in the order they are written: the service's own of the
// poll (/metrics), the probe's (/probe), the process's (/metrics, per answer).
enum Other : std::size_t {
    // Indices into kOtherFamilies, whose rows must follow this order because AppendOne indexes
    // that table by these values; kOtherCount sizes it.
    kPollDuration,
    kLastPollTime,
    kPollInterval,
    kServers,
    kHostsFileOk,
    kDesiredFileOk,
    kPolls,
    kPollFailures,
    kBuildInfo,
    kProbeDuration,
    kCpuSeconds,
    kResidentMemory,
    kVirtualMemory,
    kOpenFds,
    kMaxFds,
    kStartTime,
    kOtherCount
};

// One family's name, type and HELP, as passed to AppendFamilyHead.
struct FamilyRow {
    const char* name;
    MetricKind kind;
    const char* help;
};

// A server's families, in the order of ServerFamily.
constexpr std::array<FamilyRow, kServerFamilyCount> kServerFamilies{{
    {"corvane_target_valid", MetricKind::kGauge,
     "1 when the host file's entry is an accepted address or a name that was looked up"},
    {"corvane_up", MetricKind::kGauge, "1 when the server answered its identity"},
    {"corvane_info", MetricKind::kGauge, "The server's identity as read (serial, model, address)"},
    {"corvane_response_seconds", MetricKind::kGauge, "Time from connect to the identity reply"},
    {"corvane_port_up", MetricKind::kGauge, "1 when the port's queue state was read"},
    {"corvane_port_state", MetricKind::kGauge,
     "The port's state: exactly one of ready, printing, offline, paper_out, other is 1"},
    {"corvane_port_jobs", MetricKind::kGauge, "Jobs the port's queue lists"},
    {"corvane_port_job_in_hand", MetricKind::kGauge, "1 when the port's queue names a job in hand"},
    {"corvane_port_job_seconds", MetricKind::kGauge,
     "How long the job in hand (the same owner, number and file) has been in hand as the "
     "polls since kitewatch's start saw it; 0 with no job in hand"},
    {"corvane_settings_differ", MetricKind::kGauge,
     "Fields the desired settings (--desired) manage whose values the server does not have; "
     "0 when in sync"},
    {"corvane_identity_mismatch", MetricKind::kGauge,
     "1 when the desired settings' entry names another serial than the server reports"},
}};

// The other families, in the order of Other.
constexpr std::array<FamilyRow, kOtherCount> kOtherFamilies{{
    {"kitewatch_poll_duration_seconds", MetricKind::kGauge,
     "How long the last poll of the whole fleet took"},
    {"kitewatch_last_poll_timestamp_seconds", MetricKind::kGauge,
     "When the last poll ended, in Unix seconds"},
    {"kitewatch_poll_interval_seconds", MetricKind::kGauge,
     "The time from the start of one poll to the start of the next (--interval)"},
    {"kitewatch_servers", MetricKind::kGauge, "Servers in the host file at the last poll"},
    {"kitewatch_hosts_file_ok", MetricKind::kGauge,
     "1 when the host file was read at the last poll; 0 when the last fleet read is shown"},
    {"kitewatch_desired_file_ok", MetricKind::kGauge,
     "1 when the desired settings' file (--desired) was read good at the last poll; 0 when "
     "the last good one is compared with"},
    {"kitewatch_polls_total", MetricKind::kCounter, "Polls completed since the start"},
    {"kitewatch_poll_failures_total", MetricKind::kCounter,
     "Polls that went wrong since the start, by reason: hosts_file (the host file could not "
     "be read), overrun (the poll took longer than the interval)"},
    {"kitewatch_build_info", MetricKind::kGauge, "1, with kitewatch's version"},
    {"corvane_probe_duration_seconds", MetricKind::kGauge,
     "How long the probe took, the target's lookup included"},
    {"process_cpu_seconds_total", MetricKind::kCounter,
     "Total user and system CPU time spent in seconds"},
    {"process_resident_memory_bytes", MetricKind::kGauge, "Resident memory size in bytes"},
    {"process_virtual_memory_bytes", MetricKind::kGauge, "Virtual memory size in bytes"},
    {"process_open_fds", MetricKind::kGauge, "Number of open file descriptors"},
    {"process_max_fds", MetricKind::kGauge, "Maximum number of open file descriptors"},
    {"process_start_time_seconds", MetricKind::kGauge,
     "Start time of the process since unix epoch in seconds"},
}};

// What /metrics adds to the HELP of a server's family: its values are the last poll's.
constexpr std::string_view kFromLastPoll = " (cached: as of kitewatch's last poll)";

// Indexes kServerFamilies by enum value, so that table's rows must follow ServerFamily's order;
// kCount is out of range.
const FamilyRow& RowOf(ServerFamily family) {
    return kServerFamilies[static_cast<std::size_t>(family)];
}

// Each port's queue as read, when it was read.
using PortViews = std::array<std::optional<device::QueueView>, device::kPortCount>;

// A server's series, a family at a time, with the server label or without it.
class ServerLines {
  public:
    // first_ is 0 to write the server label held in labels_[0] and 1 to skip it. Port data is
    // gathered only for an identified server. A port is present when the identity lists it, and it
    // gets a view only when it was asked and returned no error.
    ServerLines(const device::HostAnswer& server, bool serverLabel,
                const ServerDesired* desired = nullptr)
        : server_(server), first_(serverLabel ? 0 : 1), desired_(desired) {
        labels_[0] = {"server", server.host.name};
        const device::ServerAnswer* answer = server.answer;
        identified_ = answer != nullptr && device::Identified(*answer);
        if (!identified_) return;
        for (const int port : device::kPortNumbers) {
            const device::PortAnswer& asked = device::PortSlot(answer->ports, port);
            // Port numbers start at 1, so port 1 uses slot 0.
            present_[port - 1] = answer->reading.identity.ports.Has(port);
            if (present_[port - 1] && asked.asked && asked.error == 0) {
                views_[port - 1] = device::ViewOf(asked);
            }
        }
    }

    // Families about the server as a whole write at most one series and return. Port families fall
    // through to WritePort for each present port, and only for an identified server.
    // kPortJobSeconds reaches WritePort too, but writes nothing there.
    void Write(std::string& out, ServerFamily family) {
        const char* name = RowOf(family).name;
        const device::ServerAnswer* answer = server_.answer;
        switch (family) {
            case ServerFamily::kTargetValid:
                // Written for every server, identified or not: 1 whenever there is any answer.
                Put(out, name, {}, answer != nullptr ? 1 : 0);
                return;
            case ServerFamily::kUp:
                Put(out, name, {}, identified_ ? 1 : 0);
                return;
            case ServerFamily::kInfo:
                if (identified_) WriteInfo(out, name);
                return;
            case ServerFamily::kResponse:
                if (identified_) {
                    // The count is divided by 1e6; for example, 250000 gives 0.25.
                    Put(out, name, {}, static_cast<double>(answer->responseTime.count()) / 1e6);
                }
                return;
            case ServerFamily::kSettingsDiffer:
                if (Compared()) Put(out, name, {}, static_cast<double>(desired_->changes.size()));
                return;
            case ServerFamily::kIdentityMismatch:
                if (Compared()) Put(out, name, {}, desired_->identityMismatch ? 1 : 0);
                return;
            default:
                break;
        }
        if (!identified_) return;
        for (const int port : device::kPortNumbers) {
            if (present_[port - 1]) WritePort(out, family, port);
        }
    }

  private:
    // The settings families need an identified server and a desired entry that was compared;
    // otherwise they write no series at all.
    [[nodiscard]] bool Compared() const {
        return identified_ && desired_ != nullptr && desired_->compared;
    }

    // The identity's labels, then the desired settings' entry's (a name that is one of
    // the identity's, or `server`, gets the prefix "label_").
    void WriteInfo(std::string& out, const char* name) {
        const device::Identity& identity = server_.answer->reading.identity;
        const std::string serial = identity.SerialText();
        const std::string model = identity.ModelCode();
        std::vector<Label> labels = {
            {"serial", serial}, {"model", model}, {"address", server_.host.address}};
        // labelName views point into `renamed`, and reserving room for every entry keeps
        // emplace_back from moving those strings. For example, an entry key "model" becomes
        // "label_model", so it cannot clash with the identity's own label.
        std::vector<std::string> renamed;
        if (desired_ != nullptr) {
            renamed.reserve(desired_->labels.size());
            for (const auto& [key, value] : desired_->labels) {
                std::string_view labelName = key;
                if (key == "server" || key == "serial" || key == "model" || key == "address") {
                    labelName = renamed.emplace_back("label_" + key);
                }
                labels.push_back({labelName, value});
            }
        }
        Put(out, name, labels, 1);
    }

    // corvane_port_up is written for each present port, 0 when its queue was not read. The other
    // port families need a view and are simply absent without one.
    void WritePort(std::string& out, ServerFamily family, int port) {
        const std::string_view portName = device::QueueName(port);
        const std::optional<device::QueueView>& view = views_[port - 1];
        const char* name = RowOf(family).name;
        const Label portLabel[] = {{"port", portName}};
        if (family == ServerFamily::kPortUp) {
            Put(out, name, portLabel, view ? 1 : 0);
            return;
        }
        if (!view) return;
        switch (family) {
            case ServerFamily::kPortState:
                // Five series per port: a printing port gives state="printing" 1 and the other
                // four states 0.
                for (const device::QueueCondition condition : kConditions) {
                    const Label labels[] = {{"port", portName}, {"state", StateLabel(condition)}};
                    Put(out, name, labels, view->condition == condition ? 1 : 0);
                }
                return;
            case ServerFamily::kPortJobs:
                Put(out, name, portLabel, static_cast<double>(view->JobCount()));
                return;
            case ServerFamily::kPortJobInHand:
                Put(out, name, portLabel, view->jobInHand ? 1 : 0);
                return;
            // kPortJobSeconds ends here with nothing written; it has its own writer.
            default:
                return;
        }
    }

    // Up to four labels go into a fixed array without allocating. The server label plus the
    // largest short set (corvane_info's three) is exactly four. When `more` alone has four or
    // more, as corvane_info with an entry's labels does, a vector is used instead.
    void Put(std::string& out, const char* name, std::span<const Label> more, double value) {
        std::array<Label, 4> labels{};
        if (more.size() >= labels.size()) {
            // corvane_info with an entry's labels.
            std::vector<Label> all;
            if (first_ == 0) all.push_back(labels_[0]);
            all.insert(all.end(), more.begin(), more.end());
            AppendSeries(out, name, all, value);
            return;
        }
        std::size_t n = 0;
        if (first_ == 0) labels[n++] = labels_[0];
        for (const Label& label : more) labels[n++] = label;
        AppendSeries(out, name, std::span<const Label>(labels.data(), n), value);
    }

    // A reference: the HostAnswer must outlive this ServerLines.
    const device::HostAnswer& server_;
    std::size_t first_;
    std::array<Label, 1> labels_{};
    bool identified_ = false;
    std::array<bool, device::kPortCount> present_{};
    PortViews views_;
    const ServerDesired* desired_ = nullptr;
};

// The HELP text with `note` appended, such as kFromLastPoll for /metrics.
std::string Head(const FamilyRow& row, std::string_view note = {}) {
    std::string head;
    AppendFamilyHead(head, row.name, std::string(row.help) + std::string(note), row.kind);
    return head;
}

// For families with one series: the head, then that series.
void AppendOne(std::string& out, Other family, double value,
               std::initializer_list<Label> labels = {}) {
    out += Head(kOtherFamilies[family]);
    AppendSeries(out, kOtherFamilies[family].name, labels, value);
}

}  // namespace

// kOther, and any value outside the enum, both give "other".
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

bool WrittenEveryPoll(ServerFamily family) {
    return family == ServerFamily::kResponse || family == ServerFamily::kPortJobSeconds;
}

// at[f] is the offset where family f starts and the last entry is the end, so Family(f) is the
// slice between them. Per-poll families get empty slices: if target_valid writes 40 bytes, at[0]
// is 0 and at[1] is 40. No heads are written here; FleetFamilyHead supplies them.
ServerSeries MakeServerSeries(const device::HostAnswer& server, const ServerDesired* desired) {
    ServerSeries series;
    // Held only while its block is compressed: room for a server's series at once.
    series.text.reserve(4096);
    ServerLines lines(server, true, desired);
    for (std::size_t f = 0; f < kServerFamilyCount; ++f) {
        series.at[f] = static_cast<std::uint32_t>(series.text.size());
        const auto family = static_cast<ServerFamily>(f);
        if (!WrittenEveryPoll(family)) lines.Write(series.text, family);
    }
    series.at[kServerFamilyCount] = static_cast<std::uint32_t>(series.text.size());
    return series;
}

void AppendResponseSeconds(std::string& out, const device::HostAnswer& server) {
    const device::ServerAnswer* answer = server.answer;
    // The same test ServerLines uses for identified_, so the per-poll response series matches the
    // cached corvane_up.
    if (answer == nullptr || !device::Identified(*answer)) return;
    static const std::string before =
        std::string(RowOf(ServerFamily::kResponse).name) + "{server=\"";
    AppendSeriesAround(out, before, server.host.name, "\"} ",
                       static_cast<double>(answer->responseTime.count()) / 1e6);
}

// A port whose queue was not read writes nothing. With a job in hand and a positive jobSince, the
// value is now minus jobSince rounded to milliseconds: now 1000.1234 and since 990 give 10.123.
// Otherwise it is 0, and max keeps a backward clock from going negative.
void AppendJobSeconds(std::string& out, std::string_view server, const PortsRead& ports,
                      const ServerWatch& watch, double now) {
    // What comes before the server's name and after it, for each port: written once.
    static const std::string before =
        std::string(RowOf(ServerFamily::kPortJobSeconds).name) + "{server=\"";
    // Each port's text after the name, as `",port="` plus its queue name plus `"} `, built once on
    // first use.
    static const std::array<std::string, device::kPortCount> after = [] {
        std::array<std::string, device::kPortCount> made;
        for (const int port : device::kPortNumbers) {
            made[port - 1] = "\",port=\"" + std::string(device::QueueName(port)) + "\"} ";
        }
        return made;
    }();
    for (const int port : device::kPortNumbers) {
        const PortRead& read = ports[port - 1];
        if (!read.read) continue;
        const double since = watch.ports[port - 1].jobSince;
        const double seconds =
            read.jobInHand && since > 0 ? std::round((now - since) * 1e3) / 1e3 : 0;
        AppendSeriesAround(out, before, server, after[port - 1], std::max(0.0, seconds));
    }
}

// A figure that could not be read drops its whole family, head included.
std::string ProcessMetricsText() {
    const ProcessFigures figures = ReadProcessFigures();
    std::string text;
    const auto put = [&text](Other family, const std::optional<double>& value) {
        if (value) AppendOne(text, family, *value);
    };
    put(kCpuSeconds, figures.cpuSeconds);
    put(kResidentMemory, figures.residentBytes);
    put(kVirtualMemory, figures.virtualBytes);
    put(kOpenFds, figures.openFds);
    put(kMaxFds, figures.maxFds);
    put(kStartTime, figures.startTime);
    return text;
}

std::string_view FleetFamilyHead(ServerFamily family) {
    // Built once on first call; the returned views point into this static array and stay valid for
    // the whole run.
    static const std::array<std::string, kServerFamilyCount> heads = [] {
        std::array<std::string, kServerFamilyCount> made;
        for (std::size_t f = 0; f < kServerFamilyCount; ++f) {
            made[f] = Head(kServerFamilies[f], kFromLastPoll);
        }
        return made;
    }();
    return heads[static_cast<std::size_t>(family)];
}

// The failures family gets one head and a series for each reason, zero counts included.
// kitewatch_desired_file_ok appears only when desired settings are in use.
std::string PollFactsText(const PollFacts& poll, std::size_t servers) {
    std::string text;
    AppendOne(text, kPollDuration, poll.seconds);
    AppendOne(text, kLastPollTime, poll.endTime);
    AppendOne(text, kPollInterval, poll.interval);
    AppendOne(text, kServers, static_cast<double>(servers));
    AppendOne(text, kHostsFileOk, poll.hostsFileOk ? 1 : 0);
    if (poll.desired.used) AppendOne(text, kDesiredFileOk, poll.desired.ok ? 1 : 0);
    AppendOne(text, kPolls, static_cast<double>(poll.number));
    text += Head(kOtherFamilies[kPollFailures]);
    for (std::size_t reason = 0; reason < PollFacts::kFailureCount; ++reason) {
        AppendSeries(text, kOtherFamilies[kPollFailures].name, {{"reason", FailureReason(reason)}},
                     static_cast<double>(poll.failures[reason]));
    }
    AppendOne(text, kBuildInfo, 1, {{"version", poll.version}});
    return text;
}

// No server label here, and a family's head is inserted before its series only when the family
// wrote something. For example, an unidentified server gets no corvane_info head.
std::string ProbeMetricsText(const device::HostAnswer& server, double probeSeconds,
                             const ServerDesired* desired) {
    std::string text;
    ServerLines lines(server, false, desired);
    for (std::size_t f = 0; f < kServerFamilyCount; ++f) {
        const auto family = static_cast<ServerFamily>(f);
        // How long a job has been in hand needs the polls before: not in a probe.
        if (family == ServerFamily::kPortJobSeconds) continue;
        const std::size_t at = text.size();
        lines.Write(text, family);
        if (text.size() > at) text.insert(at, Head(kServerFamilies[f]));
    }
    AppendOne(text, kProbeDuration, probeSeconds);
    return text;
}

// Goes through the same snapshot path as the service, with a null third argument, and joins its
// metrics text.
std::string FleetMetricsText(const device::PolledHosts& polled, const PollFacts& poll) {
    const std::shared_ptr<const Snapshot> snapshot = MakeSnapshot(polled, poll, nullptr);
    return Joined(*snapshot->metrics);
}

}  // namespace kitewatch
