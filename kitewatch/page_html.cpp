#include "kitewatch/page_html.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "device/fleet_hosts.h"
#include "device/port_number.h"
#include "device/queue_view.h"
#include "device/state_names.h"
#include "kitewatch/desired.h"

namespace kitewatch {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kSummaryMark = "<!--summary-->";
constexpr std::string_view kRowsMark = "<!--rows-->";
constexpr std::array<const char*, device::kPortCount> kPortNames{"LPT1", "LPT2", "COM1", "COM2"};

// The last byte a UTF-8 sequence may hold after `lead` at its second place (the first
// continuation byte is where overlong forms, surrogates and code points past U+10FFFF
// are told apart), and how many bytes the sequence has; 0 for a byte no sequence starts
// with.
struct Lead {
    std::size_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead LeadOf(unsigned char byte) {
    if (byte < 0x80) return {1};
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// Calls take(code point) for each character of `text`; each longest part of a sequence
// that cannot become a character is one U+FFFD (as nlohmann::json and browsers decode).
template <typename Take>
void ForEachCodePoint(std::string_view text, Take take) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const Lead lead = LeadOf(byte(i));
        if (lead.size == 0) {
            take(kReplacement);
            ++i;
            continue;
        }
        char32_t c = lead.size == 1 ? byte(i) : byte(i) & (0xFF >> (lead.size + 1));
        std::size_t n = 1;
        for (; n < lead.size && i + n < text.size(); ++n) {
            const unsigned char next = byte(i + n);
            const bool fits =
                n == 1 ? next >= lead.low && next <= lead.high : next >= 0x80 && next <= 0xBF;
            if (!fits) break;
            c = (c << 6) | (next & 0x3F);
        }
        take(n == lead.size ? c : kReplacement);
        i += n;
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A character a page does not show as it is: a C0 or C1 control, DEL, or a mark,
// embedding, override or isolate of bidirectional text.
bool Unshown(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `text` as JSON carries it (bytes that are not UTF-8 as U+FFFD) and then as the
// script's encodeURIComponent writes it.
void AppendUriComponent(std::string& out, std::string_view text) {
    std::string valid;
    ForEachCodePoint(text, [&valid](char32_t c) { AppendUtf8(valid, c); });
    constexpr std::string_view kKept = "-_.!~*'()";
    for (const char ch : valid) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || kKept.find(ch) != std::string_view::npos) {
            out += ch;
            continue;
        }
        std::array<char, 4> escape{};
        std::snprintf(escape.data(), escape.size(), "%%%02X", byte);
        out += escape.data();
    }
}

void Tag(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
    out += open;
    AppendHtmlText(out, text);
    out += close;
}

// A span of the given class holding `text` (empty spans are kept: the script's rows have
// every span, filled or not).
void Span(std::string& out, std::string_view className, std::string_view text) {
    out += "<span class=\"";
    out += className;
    out += "\">";
    AppendHtmlText(out, text);
    out += "</span>";
}

// Compares host names as the script's collator (numeric, letters without case) does for
// the names a host file holds: runs of digits by their value, letters without case,
// punctuation before digits before letters.
int CharacterClass(unsigned char c) {
    if (c >= '0' && c <= '9') return 1;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
    return c < 0x80 ? 0 : 3;
}

int CompareHosts(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[j]);
        if (CharacterClass(x) == 1 && CharacterClass(y) == 1) {
            const auto run = [](std::string_view s, std::size_t& at) {
                while (at < s.size() && s[at] == '0') ++at;
                const std::size_t start = at;
                while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
                return s.substr(start, at - start);
            };
            const std::string_view m = run(a, i);
            const std::string_view n = run(b, j);
            if (m.size() != n.size()) return m.size() < n.size() ? -1 : 1;
            if (m != n) return m < n ? -1 : 1;
            continue;
        }
        if (CharacterClass(x) != CharacterClass(y)) {
            return CharacterClass(x) < CharacterClass(y) ? -1 : 1;
        }
        const auto lower = [](unsigned char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
        };
        if (lower(x) != lower(y)) return lower(x) < lower(y) ? -1 : 1;
        ++i;
        ++j;
    }
    return (i < a.size()) - (j < b.size());
}

// A state ranked before printing is a problem.
bool Problem(int rank) {
    return rank < device::NameOf(device::QueueCondition::kPrinting).rank;
}

const device::StateName& QueueName(const device::QueueView& view) {
    return view.answered ? device::NameOf(view.condition) : device::QueueNotAnswered();
}

// "PREFIX 2 h 10 min" from `since` to `now`; nothing when either is not known.
std::string Lasted(std::string_view prefix, double now, double since) {
    if (!(now > 0) || !(since > 0)) return {};
    return std::string(prefix) + DurationText(now - since);
}

// What the summary counts of the ports.
struct PortCounts {
    std::size_t offLine = 0;
    std::size_t paperOut = 0;
    std::size_t printing = 0;
    std::size_t jobs = 0;
};

// What a server's place among the rows is decided by: its rank among problems, its name
// (as JSON carries it), its place in the host file.
struct RowKey {
    int rank = 0;
    std::string host;
    std::size_t index = 0;
};

// The queues of an identified server, by port; a port not asked has none.
struct Queues {
    std::array<std::optional<device::QueueView>, device::kPortCount> views;
};

Queues QueuesOf(const device::ServerAnswer& answer, PortCounts& counts) {
    Queues queues;
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer.ports, port);
        if (!asked.asked) continue;
        const device::QueueView& view =
            device::PortSlot(queues.views, port)
                .emplace(device::ViewOf(asked, device::Listing::kSkipped));
        const std::string_view key = view.state;
        counts.offLine += key == "off-line" ? 1 : 0;
        counts.paperOut += key == "out-of-paper" ? 1 : 0;
        counts.printing += key == "printing" ? 1 : 0;
        counts.jobs += view.jobInHand ? 1 : 0;
    }
    return queues;
}

// The state column: the server's own state, or for a server that answers the worst
// problem of its ports when that is worse, with the ports it concerns and how long it
// has lasted.
void StateCell(std::string& out, const device::HostAnswer& server, const Queues& queues,
               const ServerWatch& watch, double now) {
    const device::ServerState state = device::StateOf(server);
    const device::StateName& name = device::NameOf(state);
    out += "<td class=\"state\">";
    if (!device::Answering(state)) {
        std::string why;
        if (server.answer == nullptr) {
            why = server.host.why;
        } else if (server.answer->controlError != 0) {
            why = device::ErrorText(server.answer->controlError);
        }
        Span(out, "badge down", name.words);
        Span(out, "why", why);
        Span(out, "since", Lasted("for ", now, watch.answeredSince));
        out += "</td>";
        return;
    }
    const device::QueueView* worst = nullptr;
    for (const auto& view : queues.views) {
        if (view && QueueName(*view).rank < (worst ? QueueName(*worst).rank : name.rank)) {
            worst = &*view;
        }
    }
    if (worst == nullptr || !Problem(QueueName(*worst).rank)) {
        Span(out, Problem(name.rank) ? "badge other" : "badge up", name.words);
        Span(out, "why", "");
        Span(out, "since", "");
        out += "</td>";
        return;
    }
    std::string ports;
    double since = 0;
    for (const int port : device::kPortNumbers) {
        const auto& view = device::PortSlot(queues.views, port);
        if (!view || std::string_view(view->state) != worst->state) continue;
        ports += (ports.empty() ? "" : ", ") + std::string(kPortNames[port - 1]);
        const double started = device::PortSlot(watch.ports, port).stateSince;
        if (started > 0 && (since == 0 || started < since)) since = started;
    }
    Span(out, "badge " + std::string(worst->state), QueueName(*worst).words);
    Span(out, "why", ports);
    Span(out, "since", Lasted("for ", now, since));
    out += "</td>";
}

void PortCell(std::string& out, const std::optional<device::QueueView>& view, bool answering,
              const PortWatch& watch, double now) {
    out += "<td class=\"port\">";
    if (!view) {
        Span(out, "absent", answering ? "\u2014" : "");
        Span(out, "since", "");
        Span(out, "job", "");
        Span(out, "held", "");
        out += "</td>";
        return;
    }
    const device::StateName& name = QueueName(*view);
    Span(out, "badge " + std::string(view->state), name.words);
    Span(out, "since", Problem(name.rank) ? Lasted("for ", now, watch.stateSince) : "");
    if (view->jobInHand) {
        std::string job(view->file);
        job += " \u00b7 ";
        job += view->user;
        job += '@';
        job += view->host;
        Span(out, "job", job);
        Span(out, "held", Lasted("in hand for ", now, watch.jobSince));
    } else {
        Span(out, "job", "");
        Span(out, "held", "");
    }
    out += "</td>";
}

// A server's key, its queues counted.
RowKey KeyOf(const device::HostAnswer& server, std::size_t index, PortCounts& counts) {
    RowKey key;
    key.index = index;
    ForEachCodePoint(server.host.name, [&key](char32_t c) { AppendUtf8(key.host, c); });
    const device::ServerAnswer* answer = server.answer;
    const Queues queues =
        answer != nullptr && device::Identified(*answer) ? QueuesOf(*answer, counts) : Queues{};
    const device::ServerState state = device::StateOf(server);
    key.rank = device::NameOf(state).rank;
    if (device::Answering(state)) {
        for (const auto& view : queues.views) {
            if (view) key.rank = std::min(key.rank, QueueName(*view).rank);
        }
    }
    return key;
}

// The words of a row's badge for the desired settings: another box than the entry's, or
// fields that differ; nothing for a server in sync or not managed.
std::string_view DriftWords(const ServerDesired* desired) {
    if (desired == nullptr || !desired->compared) return {};
    if (desired->identityMismatch) return "another box than the desired settings name";
    return desired->changes.empty() ? std::string_view() : "differs from the desired settings";
}

void AppendRow(std::string& out, const device::HostAnswer& server, const ServerWatch& watch,
               const ServerDesired* desired, double now) {
    const device::ServerAnswer* answer = server.answer;
    const bool identified = answer != nullptr && device::Identified(*answer);
    PortCounts uncounted;
    const Queues queues = identified ? QueuesOf(*answer, uncounted) : Queues{};
    const bool answering = device::Answering(device::StateOf(server));
    out += "<tr><td class=\"host\"><a href=\"#server=";
    AppendUriComponent(out, server.host.name);
    out += "\">";
    AppendHtmlText(out, server.host.name);
    out += "</a>";
    Span(out, "location", desired != nullptr && desired->location ? *desired->location : "");
    const std::string_view drift = DriftWords(desired);
    Span(out, drift.empty() ? "drift" : "badge drift", drift);
    out += "</td>";
    StateCell(out, server, queues, watch, now);
    const device::Identity* identity = identified ? &answer->reading.identity : nullptr;
    Tag(out, "<td class=\"model\">", identity ? identity->ModelCode() : "", "</td>");
    Tag(out, "<td class=\"serial\">", identity ? identity->SerialText() : "", "</td>");
    Tag(out, "<td class=\"address\">", answer ? std::string_view(server.host.address) : "",
        "</td>");
    for (const int port : device::kPortNumbers) {
        PortCell(out, device::PortSlot(queues.views, port), answering,
                 device::PortSlot(watch.ports, port), now);
    }
    out += "</tr>\n";
}

// The rows of a snapshot, problems first (then by name, then in file order): the first
// kPageRowsMax of them, and a line that says how many more the script draws; and what the
// summary counts of every server's ports.
std::string Rows(const Snapshot& snapshot, PortCounts& counts) {
    std::vector<device::HostAnswer> servers;
    std::vector<RowKey> keys;
    servers.reserve(snapshot.polled.hosts.size());
    keys.reserve(snapshot.polled.hosts.size());
    device::ForEachHost(snapshot.polled, [&](const device::HostAnswer& server) {
        keys.push_back(KeyOf(server, servers.size(), counts));
        servers.push_back(server);
    });
    const std::size_t shown = std::min(keys.size(), kPageRowsMax);
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(shown), keys.end(),
                      [](const RowKey& a, const RowKey& b) {
                          if (a.rank != b.rank) return a.rank < b.rank;
                          const int byName = CompareHosts(a.host, b.host);
                          return byName != 0 ? byName < 0 : a.index < b.index;
                      });
    std::string out;
    const ServerWatch none;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t index = keys[i].index;
        const ServerWatch& watch = index < snapshot.watch.size() ? snapshot.watch[index] : none;
        AppendRow(out, servers[index], watch, snapshot.DesiredOf(servers[index].host.name),
                  snapshot.poll.endTime);
    }
    if (keys.size() > shown) {
        out += "<tr class=\"more\"><td colspan=\"9\">" + std::to_string(keys.size() - shown) +
               " more servers: the page's script draws them</td></tr>\n";
    }
    return out;
}

void Figure(std::string& out, std::string_view name, std::size_t value, std::string_view words,
            bool problem) {
    out += "<span class=\"figure";
    out += problem && value > 0 ? " problem" : "";
    out += "\" data-figure=\"";
    out += name;
    out += "\"><strong>" + std::to_string(value) + "</strong> ";
    out += words;
    out += "</span>";
}

// The summary as the script writes it; the poll's time in the service's own time zone.
std::string Summary(const Snapshot& snapshot, const PortCounts& counts) {
    if (snapshot.poll.number == 0) return "Waiting for the first poll&hellip;";
    const device::FleetCounts fleet = device::CountFleet(snapshot.polled);
    const std::size_t notAnswering = fleet.servers - fleet.answering;
    const auto counted = [](std::size_t n, const char* one, const char* more) {
        return n == 1 ? one : more;
    };
    std::string out;
    Figure(out, "servers", fleet.servers, counted(fleet.servers, "server", "servers"), false);
    Figure(out, "not-answering", notAnswering, "not answering", true);
    Figure(out, "offline", counts.offLine,
           counted(counts.offLine, "port off line", "ports off line"), true);
    Figure(out, "paper-out", counts.paperOut, "out of paper", true);
    Figure(out, "printing", counts.printing, "printing", false);
    Figure(out, "jobs", counts.jobs, counted(counts.jobs, "job in hand", "jobs in hand"), false);
    const std::time_t time = static_cast<std::time_t>(std::floor(snapshot.poll.endTime));
    std::tm local{};
    localtime_r(&time, &local);
    std::array<char, 64> when{};
    std::snprintf(when.data(), when.size(), "last poll %02d:%02d:%02d, %.2f s", local.tm_hour,
                  local.tm_min, local.tm_sec, snapshot.poll.seconds);
    out += "<span class=\"figure\">";
    out += when.data();
    out += "</span>";
    if (!snapshot.poll.hostsFileOk) {
        out +=
            "<span class=\"figure problem\">host file not readable: the last fleet is "
            "shown</span>";
    }
    return out;
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
    ForEachCodePoint(text, [&out](char32_t c) {
        switch (c) {
            case '&':
                out += "&amp;";
                return;
            case '<':
                out += "&lt;";
                return;
            case '>':
                out += "&gt;";
                return;
            case '"':
                out += "&quot;";
                return;
            case '\'':
                out += "&#39;";
                return;
            default:
                AppendUtf8(out, Unshown(c) ? kReplacement : c);
        }
    });
}

std::string DurationText(double seconds) {
    const auto whole = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0)));
    const std::int64_t minutes = whole / 60;
    const std::int64_t hours = minutes / 60;
    const std::int64_t days = hours / 24;
    if (minutes == 0) return "under 1 min";
    if (hours == 0) return std::to_string(minutes) + " min";
    if (days == 0) {
        return std::to_string(hours) + " h" +
               (minutes % 60 != 0 ? " " + std::to_string(minutes % 60) + " min" : "");
    }
    return std::to_string(days) + " d" +
           (hours % 24 != 0 ? " " + std::to_string(hours % 24) + " h" : "");
}

std::string RenderPage(std::string_view page, const Snapshot& snapshot) {
    const std::size_t summaryAt = page.find(kSummaryMark);
    const std::size_t rowsAt = page.find(kRowsMark);
    if (summaryAt == std::string_view::npos || rowsAt == std::string_view::npos ||
        rowsAt < summaryAt) {
        return std::string(page);
    }
    PortCounts counts;
    const std::string rows = Rows(snapshot, counts);
    std::string out;
    out.reserve(page.size() + rows.size() + 1024);
    out += page.substr(0, summaryAt);
    out += Summary(snapshot, counts);
    out += page.substr(summaryAt + kSummaryMark.size(), rowsAt - summaryAt - kSummaryMark.size());
    out += '\n';
    out += rows;
    out += page.substr(rowsAt + kRowsMark.size());
    return out;
}

std::shared_ptr<const std::string> FleetPage::For(const std::shared_ptr<const Snapshot>& snapshot,
                                                  const std::string& page) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool same = !of_.owner_before(snapshot) && !snapshot.owner_before(of_) && !of_.expired();
    if (!same || !text_) {
        text_ = std::make_shared<const std::string>(RenderPage(page, *snapshot));
        of_ = snapshot;
    }
    return text_;
}

}  // namespace kitewatch
