// kitectl fleet [--hosts FILE] [--watch SECONDS]: every server of the host file (read as
// kitebay reads it) asked at once through the device client's fleet engine, one line
// per server; --watch asks again every SECONDS until interrupted.
//
// A fleet may be large: each server's line or JSON object is made from its answer as it
// is written, and nothing of it is kept but the table's cells (text) or nothing at all
// (JSON, written to standard output as it is made).
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "code_tables.h"
#include "commands.h"
#include "exit_codes.h"
#include "fleet_hosts.h"
#include "fleet_poll.h"
#include "host_target.h"
#include "json_stream.h"
#include "net/inet_address.h"
#include "net/poller.h"
#include "number_option.h"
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
constexpr NumberRule kWatch{1, 86400, false, "seconds"};
constexpr std::size_t kColumns = 9;

struct FleetArgs {
    std::string hosts = "corvane.ini";
    std::optional<double> watchSeconds;
};

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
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

bool Identified(const device::ServerAnswer& answer) {
    return answer.outcome == device::ReadOutcome::kRead ||
           answer.outcome == device::ReadOutcome::kNoSettings;
}

// Answered fully: identity, settings and every queue state asked.
bool Answered(const device::ServerAnswer& answer) {
    if (answer.outcome != device::ReadOutcome::kRead) return false;
    for (const device::PortAnswer& port : answer.ports) {
        if (port.asked && port.error != 0) return false;
    }
    return true;
}

// One round's answers beside the hosts they belong to: the i-th usable host's answer
// is answers[i], its address fleet.addresses[i].
struct Round {
    const FleetHosts& fleet;
    const std::vector<device::ServerAnswer>& answers;
};

// A host of the file, and what it answered (nothing when it could not be asked).
struct Server {
    const FleetHost& host;
    const device::ServerAnswer* answer = nullptr;
    std::uint32_t askedAt = 0;  ///< the address asked, network order
};

template <typename Visit>
void ForEachServer(const Round& round, Visit&& visit) {
    std::size_t next = 0;
    for (const FleetHost& host : round.fleet.hosts) {
        if (!host.usable) {
            visit(Server{host});
            continue;
        }
        visit(Server{host, &round.answers[next], round.fleet.addresses[next].sin_addr.s_addr});
        ++next;
    }
}

void AddRow(TextTable& table, const Server& server) {
    const std::string name = Printable(server.host.name);
    const device::ServerAnswer* answer = server.answer;
    if (answer == nullptr) {
        table.AddRow(
            {name, "-", LooksLikeAddress(server.host.name) ? "invalid address" : "unknown host"});
        return;
    }
    if (!Identified(*answer)) {
        std::string state =
            answer->outcome == device::ReadOutcome::kNoConnection ? "no answer" : "not identified";
        if (answer->controlError != 0) state += " (" + ErrorText(answer->controlError) + ")";
        table.AddRow({name, server.host.address, state});
        return;
    }
    const device::Identity& identity = answer->reading.identity;
    const std::string serial = Printable(identity.SerialText());
    const std::string model = Printable(identity.ModelCode());
    std::array<std::string, 4> queues;
    for (int port = 1; port <= 4; ++port) {
        const device::PortAnswer& asked = answer->ports[port - 1];
        if (!asked.asked) {
            queues[port - 1] = "-";
            continue;
        }
        const QueueView view = ViewOf(asked);
        queues[port - 1] = view.answered ? Cut(view.shown) : "no answer";
    }
    const std::array<std::string_view, kColumns> row{
        name,
        server.host.address,
        answer->outcome == device::ReadOutcome::kRead ? "ok" : "no settings",
        serial,
        model,
        queues[0],
        queues[1],
        queues[2],
        queues[3]};
    table.AddRow(row);
}

// The dotted text of the address last given, made again only for another address. A
// fleet's servers mostly share a gateway and a mask.
class DottedMemo {
  public:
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
    DottedMemo address, gateway, mask;
};

// A server's object; its keys sorted, as in every document kitectl holds whole.
void WriteServer(JsonStream& stream, const Server& server, SettingsTexts& texts) {
    const device::ServerAnswer* answer = server.answer;
    stream.BeginObject();
    stream.Key("address");
    if (answer == nullptr) {
        stream.Null();
    } else {
        stream.String(server.host.address);
    }
    stream.Key("answered");
    stream.Bool(answer != nullptr && Answered(*answer));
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
    if (answer != nullptr && Identified(*answer)) {
        const device::Identity& identity = answer->reading.identity;
        stream.Key("model");
        stream.String(identity.ModelCode());
        stream.Key("queues");
        stream.BeginArray();
        for (int port = 1; port <= 4; ++port) {
            if (!answer->ports[port - 1].asked) continue;
            WriteQueueJson(stream, port, ViewOf(answer->ports[port - 1]));
        }
        stream.EndArray();
        stream.Key("response_ms");
        stream.Value(static_cast<double>(answer->responseTime.count()) / 1000.0);
        stream.Key("serial");
        stream.String(identity.SerialText());
        stream.Key("settings");
        if (answer->outcome == device::ReadOutcome::kRead) {
            const device::DeviceSettings& s = answer->reading.settings;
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
    if (answer == nullptr) {
        stream.String(LooksLikeAddress(server.host.name) ? "invalid-address" : "unknown-host");
    } else {
        stream.String(StateOf(*answer));
    }
    stream.EndObject();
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
    while (interrupted == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(100), until - Clock::now()));
    }
}

int RunFleet(Output& out, const Common& common, const FleetArgs& args) {
    FleetHosts fleet;
    std::string why;
    if (!ReadFleetHosts(args.hosts, &fleet, &why)) return out.Fail(kUsage, "usage", why);
    out.Document()["hosts_file"] = args.hosts;

    platform::net::RaiseDescriptorLimit(fleet.addresses.size() * 4 + kDescriptorSpare);
    device::FleetOptions options;
    options.limit = common.Limit();
    if (args.watchSeconds) CatchInterrupts();
    const bool clear = args.watchSeconds && !common.json && ::isatty(STDOUT_FILENO) != 0;

    for (;;) {
        const Clock::time_point start = Clock::now();
        const std::vector<device::ServerAnswer> answers =
            device::PollServers(fleet.addresses, options);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const Round round{fleet, answers};
        std::size_t answering = 0;
        for (const device::ServerAnswer& answer : answers) answering += Answered(answer) ? 1 : 0;
        const std::size_t servers = fleet.hosts.size();
        const std::size_t silent = servers - answering;
        out.Document()["summary"] = {{"servers", servers},
                                     {"answering", answering},
                                     {"not_answering", silent},
                                     {"seconds", seconds}};
        if (common.json) {
            out.Stream("servers", [&round](JsonStream& stream) {
                stream.BeginArray();
                SettingsTexts texts;
                ForEachServer(round, [&stream, &texts](const Server& server) {
                    WriteServer(stream, server, texts);
                });
                stream.EndArray();
            });
        } else {
            TextTable table;
            table.Reserve(servers + 1, kColumns, 10);
            table.AddRow(
                {"HOST", "ADDRESS", "STATE", "SERIAL", "MODEL", "LPT1", "LPT2", "COM1", "COM2"});
            ForEachServer(round, [&table](const Server& server) { AddRow(table, server); });
            if (args.watchSeconds) {
                std::printf("%skitectl fleet %s, every %lld s (Ctrl+C ends)\n",
                            clear ? "\033[H\033[2J" : "", Clock24().c_str(),
                            static_cast<long long>(*args.watchSeconds));
            }
            table.Print(stdout);
            std::printf("%zu servers: %zu answering, %zu not (%.2f s)\n", servers, answering,
                        silent, seconds);
            std::fflush(stdout);
        }
        const std::string notAnswered = std::to_string(silent) + " of " + std::to_string(servers) +
                                        " servers did not answer fully";
        if (!args.watchSeconds) {
            if (silent == 0) return out.Succeed();
            return out.Fail(kNoAnswer, "no-answer", notAnswered);
        }
        // A round's document says what a run of its own would have said.
        nlohmann::json& document = out.Document();
        document["exit_code"] = silent == 0 ? kSuccess : kNoAnswer;
        document["ok"] = silent == 0;
        if (silent == 0) {
            document.erase("error");
        } else {
            document["error"] = {{"kind", "no-answer"}, {"message", notAnswered}};
        }
        out.EmitLine();
        PauseUntil(start +
                   std::chrono::milliseconds(static_cast<long long>(*args.watchSeconds * 1000)));
        if (interrupted != 0) return kSuccess;
    }
}

}  // namespace

Command AddFleet(CLI::App& command) {
    command.description("Every server of the host file, asked at once");
    auto args = std::make_shared<FleetArgs>();
    command.add_option("--hosts", args->hosts, "Host file (default corvane.ini)")
        ->type_name("FILE");
    command
        .add_option_function<double>(
            "--watch", [args](const double& seconds) { args->watchSeconds = seconds; },
            "Ask again every SECONDS (1 to 86400) until interrupted")
        ->check(NumberCheck(kWatch))
        ->type_name("SECONDS");
    return RunWith(args, RunFleet);
}

}  // namespace kitectl
