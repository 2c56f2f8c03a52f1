/*
 * Checks every server of a host file, or of names on standard input, as one monitoring service.
 * ReadNames gets the names and the descriptor limit is raised to fit them. The fleet engine polls
 * them, handing each answer to HostsJudged::Take as it comes. HostsJudged gathers the counts, the
 * worst state, the servers needing attention and the performance data. These become the status
 * line and the document. Unreadable or empty input returns kCheckUnknown with the reason in `why`,
 * for the caller to report.
 */
#include "kitectl/check_hosts.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "device/fleet_hosts.h"
#include "device/host_file/host_file.h"
#include "device/printable.h"
#include "kitectl/output.h"
#include "platform/net/descriptor_budget.h"

namespace kitectl {
namespace {

using Clock = std::chrono::steady_clock;

// The most characters of a server's name and of its problems that the line shows.
constexpr std::size_t kNameShownMax = 40;
// Cut shortens names and problems to these lengths, and the counts in the message stay exact.
constexpr std::size_t kProblemsShownMax = 100;
// Descriptors asked for beyond four per server, for everything else.
constexpr std::size_t kDescriptorSpare = 256;
constexpr const char* kStateWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
constexpr const char* kStateLabels[] = {"ok", "warning", "critical", "unknown"};

// A 50-character name cut to 40 keeps its first 37 characters plus "...". `most` must be at least
// 3.
std::string Cut(const std::string& text, std::size_t most) {
    return text.size() <= most ? text : text.substr(0, most - 3) + "...";
}

// Standard input whole: at most the host file's bound, within `limit`; false with the
// reason.
bool ReadStandardInput(std::chrono::milliseconds limit, std::string* bytes, std::string* why) {
    // One deadline covers the whole read, not each read call, so a slow trickle of input still
    // ends in time.
    const Clock::time_point deadline = Clock::now() + limit;
    std::array<char, std::size_t{64} * 1024> chunk{};
    for (;;) {
        // Rounding up keeps a fraction of a millisecond from becoming a zero wait too early; a
        // past deadline is clamped to 0, so poll returns at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        // An interrupted poll retries with the time left recomputed from the same deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            *why = "standard input did not end within the time limit";
            return false;
        }
        // When poll fails for another reason, n is set to -1, so poll's errno is reported just
        // below.
        const ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        // End of input: every byte read so far is the text.
        if (n == 0) return true;
        // The bound is checked before appending, so the buffer never grows past the host file's
        // limit.
        if (bytes->size() + static_cast<std::size_t>(n) > device::host_file::kRegularFileMax) {
            *why = "standard input holds more than " +
                   std::to_string(device::host_file::kRegularFileMax >> 20) + " MiB";
            return false;
        }
        bytes->append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// The names to check; false with the reason.
bool ReadNames(const CheckPlan& plan, std::vector<std::string>* names, std::string* why) {
    const std::string& path = *plan.hostsFile;
    if (path == "-") {
        std::string bytes;
        // Standard input gets one server's time limit to be read whole.
        if (!ReadStandardInput(plan.asked.Limit().perServer, &bytes, why)) return false;
        *names = device::host_file::ReadText(bytes);
    } else {
        std::string reason;
        if (!device::host_file::ReadRegularFile(path, names, &reason)) {
            *why = "cannot read the host file '" + path + "': " + reason;
            return false;
        }
    }
    // A file or input naming no servers is an UNKNOWN, not an empty OK.
    if (names->empty()) {
        *why = path == "-" ? std::string("standard input names no servers")
                           : "the host file '" + path + "' names no servers";
        return false;
    }
    return true;
}

// A server that needs attention.
struct Attention {
    std::size_t order = 0;  ///< in the file
    int code = kCheckOk;
    std::string host;
    std::string address;  ///< empty when it could not be asked
    std::string problems;
};

// The servers judged one by one as their answers come: the counts, the servers that need
// attention (kListedMax of them), and the performance data as long as the line has room.
class HostsJudged {
  public:
    explicit HostsJudged(const Thresholds& limits) : limits_(limits) {}

    void Take(const device::HostAnswer& host) {
        // A server starts as UNKNOWN with the lookup's reason as its problems, and keeps that
        // state when it gave no answer.
        Attention seen{order_++, kCheckUnknown, host.host.name, host.host.address, host.host.why};
        if (host.answer != nullptr) {
            const ServerVerdict verdict = JudgeServer(*host.answer, limits_);
            seen.code = verdict.code;
            seen.problems = verdict.ProblemText();
            AddData(host.host.name, verdict);
        }
        // counts_ is indexed by state code, 0 OK to 3 UNKNOWN.
        ++counts_[seen.code];
        worst_ = Worse(worst_, seen.code);
        if (seen.code == kCheckOk) return;
        // Only the first kListedMax servers needing attention are kept in full; the rest are only
        // counted.
        if (attention_.size() < kListedMax) {
            attention_.push_back(std::move(seen));
        } else {
            ++notListed_;
        }
    }

    [[nodiscard]] int Worst() const { return worst_; }
    [[nodiscard]] std::string Message() const;
    [[nodiscard]] std::string Performance() const;
    void Document(nlohmann::json& document);

  private:
    // A server's label: letters, digits and underscores, at most kLabelMax; a name seen
    // before under the same label gets _2, _3, ...
    std::string Label(const std::string& name) {
        // "print-1.lab" gives "print_1_lab", and a second name with the same label gives
        // "print_1_lab_2". Labels are made only for servers whose data is added.
        std::string label = name.substr(0, kLabelMax);
        for (char& c : label) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
        }
        const int seen = ++labels_[label];
        return seen == 1 ? label : label + "_" + std::to_string(seen);
    }

    void AddData(const std::string& name, const ServerVerdict& verdict) {
        if (dataFull_) return;
        const std::string label = Label(name);
        std::string data = " " + Datum(label + "_time", PerformanceNumber(verdict.seconds), "s",
                                       limits_.warning, limits_.critical);
        if (verdict.identified) {
            data += " " + Datum(label + "_jobs", std::to_string(verdict.jobs), "", std::nullopt,
                                std::nullopt);
        }
        // Room is kept for the status text and the counts before them.
        if (data_.size() + data.size() > kLineMax / 2) {
            dataFull_ = true;
            return;
        }
        data_ += data;
    }

    const Thresholds& limits_;
    std::size_t order_ = 0;
    std::array<std::size_t, 4> counts_{};
    int worst_ = kCheckOk;
    std::vector<Attention> attention_;
    std::size_t notListed_ = 0;
    std::string data_;
    bool dataFull_ = false;
    std::unordered_map<std::string, int> labels_;
};

std::string HostsJudged::Message() const {
    const std::size_t servers = order_;
    // When every server is OK, the message is only the count.
    if (worst_ == kCheckOk) return std::to_string(servers) + " servers OK";
    std::string message;
    // Counts are named worst first, and states with none are left out.
    for (const int code : {kCheckCritical, kCheckWarning, kCheckUnknown, kCheckOk}) {
        if (counts_[code] == 0) continue;
        message +=
            (message.empty() ? "" : ", ") + std::to_string(counts_[code]) + " " + kStateWords[code];
    }
    message += " of " + std::to_string(servers) + " servers: ";
    std::vector<const Attention*> named;
    for (const Attention& server : attention_) named.push_back(&server);
    // A stable sort keeps servers of the same state in the order they answered.
    std::stable_sort(named.begin(), named.end(), [](const Attention* a, const Attention* b) {
        return WorstFirstRank(a->code) < WorstFirstRank(b->code);
    });
    const std::size_t shown = std::min(named.size(), kNamedMax);
    for (std::size_t i = 0; i < shown; ++i) {
        message += (i == 0 ? "" : ", ") + Cut(device::Printable(named[i]->host), kNameShownMax) +
                   " (" + Cut(device::Printable(named[i]->problems), kProblemsShownMax) + ")";
    }
    // "more" counts both the listed servers beyond kNamedMax and those never listed.
    const std::size_t more = named.size() + notListed_ - shown;
    if (more > 0) message += ", and " + std::to_string(more) + " more";
    return message;
}

std::string HostsJudged::Performance() const {
    std::string performance =
        Datum("servers", std::to_string(order_), "", std::nullopt, std::nullopt);
    for (const int code : {kCheckCritical, kCheckWarning, kCheckUnknown, kCheckOk}) {
        performance += " " + Datum(kStateLabels[code], std::to_string(counts_[code]), "",
                                   std::nullopt, std::nullopt);
    }
    return performance + data_;
}

// Sorts attention_ in place, unlike Message, which sorts a list of pointers.
void HostsJudged::Document(nlohmann::json& document) {
    std::stable_sort(attention_.begin(), attention_.end(),
                     [](const Attention& a, const Attention& b) {
                         return WorstFirstRank(a.code) < WorstFirstRank(b.code);
                     });
    nlohmann::json list = nlohmann::json::array();
    for (const Attention& server : attention_) {
        list.push_back({{"host", server.host},
                        {"address", server.address.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(server.address)},
                        {"status", kStateWords[server.code]},
                        {"problems", server.problems}});
    }
    document["attention"] = std::move(list);
    document["attention_not_listed"] = notListed_;
    // The document's counts carry every state, zeros included, under the performance data's
    // labels.
    nlohmann::json& counts = document["counts"] = {{"servers", order_}};
    for (int code = kCheckOk; code <= kCheckUnknown; ++code)
        counts[kStateLabels[code]] = counts_[code];
}

}  // namespace

int CheckHosts(Output& out, const CheckPlan& plan, std::string* why) {
    std::vector<std::string> names;
    if (!ReadNames(plan, &names, why)) return kCheckUnknown;
    out.Document()["hosts_file"] = *plan.hostsFile;
    // Four descriptors per server plus a spare for everything else.
    platform::net::RaiseDescriptorLimit(names.size() * 4 + kDescriptorSpare);
    device::FleetOptions options;
    options.limit = plan.asked.Limit();
    options.query.settings = false;
    HostsJudged judged(plan.limits);
    device::PollHosts(std::move(names), options,
                      [&judged](const device::HostAnswer& host) { judged.Take(host); });
    judged.Document(out.Document());
    std::string message = judged.Message();
    std::string performance = judged.Performance();
    // The line stays within its bound whatever the names: the text is cut first.
    const std::size_t room = kLineMax - std::min(kLineMax, performance.size() + 32);
    return ReportStatus(out, judged.Worst(), Cut(message, std::max<std::size_t>(room, 64)),
                        performance);
}

}  // namespace kitectl
