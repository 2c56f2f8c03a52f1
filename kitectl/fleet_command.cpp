// kitectl fleet [--hosts FILE] [--watch SECONDS]: every server of the host file (read as
// kitebay reads it) asked at once through the device client's fleet engine, one line
// per server; --watch asks again every SECONDS until interrupted.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "code_tables.h"
#include "commands.h"
#include "exit_codes.h"
#include "fleet_poll.h"
#include "host_file.h"
#include "host_target.h"
#include "net/descriptor_budget.h"
#include "net/inet_address.h"
#include "output.h"
#include "queue_view.h"
#include "text_table.h"

namespace kitectl {
namespace {

using Clock = std::chrono::steady_clock;

// The longest queue text a table cell shows; JSON carries it whole.
constexpr std::size_t kCellMax = 24;
// Descriptors asked for beyond four per server, for everything else.
constexpr std::size_t kDescriptorSpare = 256;
constexpr double kWatchMin = 1;
constexpr double kWatchMax = 86400;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

// SIGINT and SIGTERM end a watch after the round in hand; calls are not resumed, so a
// pause ends at once.
void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct Host {
    std::string name;
    bool usable = false;
    std::string why;  // why not
    Target target;
};

std::string Cut(const std::string& text) {
    return text.size() <= kCellMax ? text : text.substr(0, kCellMax - 3) + "...";
}

const char* StateOf(const device::ServerAnswer& answer) {
    switch (answer.outcome) {
        case device::ReadOutcome::kNoConnection:
            return "no-answer";
        case device::ReadOutcome::kNotIdentified:
            return "not-identified";
        case device::ReadOutcome::kNoSettings:
            return "no-settings";
        case device::ReadOutcome::kRead:
            break;
    }
    return "ok";
}

std::string Dotted(std::uint32_t address) {
    return platform::net::InetNtoa(address).c_str();
}

// One round's report: the table for people, or (with --json) the servers' documents;
// only the one asked for is built, so that a large fleet costs little memory.
struct Round {
    bool json = false;
    nlohmann::json servers = nlohmann::json::array();
    TextTable table;
    std::size_t answering = 0;

    void Add(nlohmann::json server, std::vector<std::string> row) {
        if (json) {
            servers.push_back(std::move(server));
        } else {
            table.AddRow(std::move(row));
        }
    }
};

void AddUnusable(Round& round, const Host& host) {
    const bool address = LooksLikeAddress(host.name);
    round.Add({{"host", host.name},
               {"address", nullptr},
               {"state", address ? "invalid-address" : "unknown-host"},
               {"error", host.why},
               {"answered", false}},
              {Printable(host.name), "-", address ? "invalid address" : "unknown host"});
}

void AddAnswer(Round& round, const Host& host, const device::ServerAnswer& answer) {
    const char* state = StateOf(answer);
    const bool identified = answer.outcome == device::ReadOutcome::kRead ||
                            answer.outcome == device::ReadOutcome::kNoSettings;
    nlohmann::json server = {{"host", host.name},
                             {"address", host.target.address},
                             {"state", state},
                             {"error", nullptr}};
    std::vector<std::string> row{Printable(host.name), host.target.address};
    bool answered = answer.outcome == device::ReadOutcome::kRead;
    if (!identified) {
        const std::string reason = ErrorText(answer.controlError);
        server["error"] = answer.controlError != 0 ? nlohmann::json(reason) : nullptr;
        row.push_back(std::string(answer.outcome == device::ReadOutcome::kNoConnection
                                      ? "no answer"
                                      : "not identified") +
                      (answer.controlError != 0 ? " (" + reason + ")" : ""));
        server["answered"] = false;
        round.Add(std::move(server), std::move(row));
        return;
    }
    const device::Identity& identity = answer.reading.identity;
    server["serial"] = identity.SerialText();
    server["model"] = identity.ModelCode();
    server["response_ms"] = static_cast<double>(answer.responseTime.count()) / 1000.0;
    if (answer.outcome == device::ReadOutcome::kRead) {
        const device::DeviceSettings& s = answer.reading.settings;
        server["settings"] = {{"address", Dotted(s.address)},
                              {"gateway", Dotted(s.gateway)},
                              {"mask", Dotted(s.subnetMask)}};
    } else {
        server["settings"] = nullptr;
    }
    row.push_back(answer.outcome == device::ReadOutcome::kRead ? "ok" : "no settings");
    row.push_back(Printable(identity.SerialText()));
    row.push_back(Printable(identity.ModelCode()));
    nlohmann::json queues = nlohmann::json::array();
    for (int port = 1; port <= 4; ++port) {
        if (!answer.ports[port - 1].asked) {
            row.emplace_back("-");
            continue;
        }
        const QueueView view = ViewOf(answer.ports[port - 1]);
        answered = answered && view.answered;
        queues.push_back(QueueJson(port, view));
        row.push_back(view.answered ? Cut(view.shown) : "no answer");
    }
    server["queues"] = queues;
    server["answered"] = answered;
    if (answered) ++round.answering;
    round.Add(std::move(server), std::move(row));
}

bool ReadHosts(const std::string& path, std::vector<Host>* hosts, std::string* why) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        *why = "cannot read the host file '" + Printable(path) + "': " + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> names = host_file::ReadStream(file);
    std::fclose(file);
    for (const std::string& name : names) {
        Host host;
        host.name = name;
        host.usable = MakeTarget(name, &host.target, &host.why);
        hosts->push_back(std::move(host));
    }
    return true;
}

std::string Clock24() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Sleeps until `until` or an interruption.
void PauseUntil(Clock::time_point until) {
    while (g_interrupted == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(100), until - Clock::now()));
    }
}

}  // namespace

int RunFleet(const Common& common, const FleetArgs& args) {
    Output out("fleet", common.json);
    if (args.watchSeconds && (*args.watchSeconds < kWatchMin || *args.watchSeconds > kWatchMax)) {
        return out.Fail(kUsage, "usage", "--watch: 1 to 86400 seconds");
    }
    std::vector<Host> hosts;
    std::string why;
    if (!ReadHosts(args.hosts, &hosts, &why)) return out.Fail(kUsage, "usage", why);
    out.Document()["hosts_file"] = args.hosts;

    std::vector<sockaddr_in> addresses;
    for (const Host& host : hosts) {
        if (host.usable) addresses.push_back(host.target.socketAddress);
    }
    platform::net::RaiseDescriptorLimit(addresses.size() * 4 + kDescriptorSpare);
    device::FleetOptions options;
    options.limit = common.Limit();
    if (args.watchSeconds) CatchInterrupts();
    const bool clear = args.watchSeconds && !common.json && ::isatty(STDOUT_FILENO) != 0;

    for (;;) {
        const Clock::time_point start = Clock::now();
        const std::vector<device::ServerAnswer> answers = device::PollServers(addresses, options);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Round round;
        round.json = common.json;
        round.table.AddRow(
            {"HOST", "ADDRESS", "STATE", "SERIAL", "MODEL", "LPT1", "LPT2", "COM1", "COM2"});
        std::size_t next = 0;
        for (const Host& host : hosts) {
            if (host.usable) {
                AddAnswer(round, host, answers[next++]);
            } else {
                AddUnusable(round, host);
            }
        }
        const std::size_t silent = hosts.size() - round.answering;
        out.Document()["servers"] = std::move(round.servers);
        out.Document()["summary"] = {{"servers", hosts.size()},
                                     {"answering", round.answering},
                                     {"not_answering", silent},
                                     {"seconds", seconds}};
        char summary[160];
        std::snprintf(summary, sizeof summary, "%zu servers: %zu answering, %zu not (%.2f s)\n",
                      hosts.size(), round.answering, silent, seconds);
        std::string text;
        if (args.watchSeconds) {
            if (clear) text += "\033[H\033[2J";
            text += "kitectl fleet ";
            text += Clock24();
            text += ", every ";
            text += std::to_string(static_cast<long long>(*args.watchSeconds));
            text += " s (Ctrl+C ends)\n";
        }
        text += round.table.Render();
        text += summary;
        out.Text(text);
        std::fflush(stdout);
        if (!args.watchSeconds) {
            if (silent == 0) return out.Succeed();
            return out.Fail(kNoAnswer, "no-answer",
                            std::to_string(silent) + " of " + std::to_string(hosts.size()) +
                                " servers did not answer fully");
        }
        out.Document()["exit_code"] = silent == 0 ? kSuccess : kNoAnswer;
        out.EmitLine();
        PauseUntil(start +
                   std::chrono::milliseconds(static_cast<long long>(*args.watchSeconds * 1000)));
        if (g_interrupted != 0) return kSuccess;
    }
}

}  // namespace kitectl
