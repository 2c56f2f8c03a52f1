// kitectl fleet [--hosts FILE] [--watch SECONDS]: every server of the host file (--hosts,
// else ./corvane.ini or the packaged kitebay's list: device::host_file::FindPlace; read as kitebay
// reads it) asked at once through the device client's fleet engine (PollHosts), one line
// per server; --watch asks again every SECONDS until SIGINT or SIGTERM, its pauses and
// the signals waited for on an event loop.
//
// A fleet may be large: the fleet engine hands each server's answer over as soon as it
// and every server before it are in, and the answer is dropped once its line or JSON
// object is made. Text keeps the table's cells (the columns' widths need every row);
// JSON writes each server's object as it comes into a spool file, whose text goes into
// the document when the document is printed: "ok", "exit_code" and "error", which come
// before "servers", are known only once every server is in.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/fleet_hosts.h"
#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/server_target.h"
#include "device/state_names.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/host_list.h"
#include "kitectl/number_option.h"
#include "kitectl/output.h"
#include "kitectl/text_table.h"
#include "platform/net/descriptor_budget.h"
#include "platform/net/event_loop.h"

namespace kitectl {
namespace {

using Clock = std::chrono::steady_clock;

// The longest queue text a table cell shows; JSON carries it whole.
constexpr std::size_t kCellMax = 24;
// Descriptors asked for beyond four per server, for everything else.
constexpr std::size_t kDescriptorSpare = 256;
constexpr NumberRule kWatch{1, 86400, false, "seconds"};
constexpr std::size_t kColumns = 9;
// A fleet's document carries the status the command exits with.
static_assert(device::kFleetNotAnswered == kNoAnswer);

struct FleetArgs {
    std::optional<std::string> hosts;  ///< none: device::host_file::FindPlace
    std::optional<double> watchSeconds;
};

std::string Cut(const std::string& text) {
    return text.size() <= kCellMax ? text : text.substr(0, kCellMax - 3) + "...";
}

void AddRow(TextTable& table, const device::HostAnswer& server) {
    const std::string name = device::Printable(server.host.name);
    const device::ServerAnswer* answer = server.answer;
    const device::ServerState state = device::StateOf(server);
    std::string words = device::NameOf(state).words;
    if (answer == nullptr) {
        table.AddRow({name, "-", words});
        return;
    }
    if (!device::Answering(state)) {
        if (answer->controlError != 0)
            words += " (" + device::ErrorText(answer->controlError) + ")";
        table.AddRow({name, server.host.address, words});
        return;
    }
    const device::Identity& identity = answer->reading.identity;
    const std::string serial = device::Printable(identity.SerialText());
    const std::string model = device::Printable(identity.ModelCode());
    std::array<std::string, device::kPortCount> queues;
    for (const int port : device::kPortNumbers) {
        const device::PortAnswer& asked = device::PortSlot(answer->ports, port);
        std::string& cell = device::PortSlot(queues, port);
        if (!asked.asked) {
            cell = "-";
            continue;
        }
        // The table shows each port's state: the job and the listing are not read.
        const device::QueueView view = device::ViewOf(asked, device::Listing::kStateOnly);
        cell = view.answered ? Cut(view.shown) : device::QueueNotAnswered().words;
    }
    const std::array<std::string_view, kColumns> row{
        name,      server.host.address, words,     serial,   model,
        queues[0], queues[1],           queues[2], queues[3]};
    table.AddRow(row);
}

std::string Clock24() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// An unnamed file for the servers' JSON text, gone when closed: in TMPDIR (else /tmp),
// else in memory. Null with errno when none could be made.
std::FILE* OpenSpool() {
    const char* dir = std::getenv("TMPDIR");
    int fd =
        ::open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) fd = ::memfd_create("kitectl-fleet", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+");
    if (file == nullptr) ::close(fd);
    return file;
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

// One round's answers as they came: the table's rows, or the servers' JSON in a spool.
struct RoundAnswers {
    TextTable table;
    FileHandle spool;
    device::FleetCounts counts;
    double seconds = 0;
};

// Asks every server once, each answer written as it comes. False, with errno, when no
// spool could be made.
bool AskAll(const std::vector<std::string>& names, const device::FleetOptions& options, bool json,
            bool watching, RoundAnswers* answers) {
    const Clock::time_point start = Clock::now();
    if (json) {
        answers->spool.reset(OpenSpool());
        if (!answers->spool) return false;
        // Written for its place: the value of "servers", one level into the document,
        // pretty unless a round of --watch prints the document on one line.
        device::JsonStream stream(answers->spool.get(), watching ? -1 : 2, 1);
        device::FleetServersWriter servers(stream);
        answers->counts = device::PollHosts(
            names, options, [&servers](const device::HostAnswer& host) { servers.Add(host); });
        servers.End();
    } else {
        TextTable& table = answers->table;
        table.Reserve(names.size() + 1, kColumns, 8);
        table.AddRow(
            {"HOST", "ADDRESS", "STATE", "SERIAL", "MODEL", "LPT1", "LPT2", "COM1", "COM2"});
        answers->counts = device::PollHosts(
            names, options, [&table](const device::HostAnswer& host) { AddRow(table, host); });
    }
    answers->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
}

// The round for people: under --watch a heading (the screen cleared first on a
// terminal), the table, the count.
void PrintTable(const RoundAnswers& answers, const FleetArgs& args, bool clear) {
    if (args.watchSeconds) {
        std::printf("%skitectl fleet %s, every %lld s (Ctrl+C ends)\n",
                    clear ? "\033[H\033[2J" : "", Clock24().c_str(),
                    static_cast<long long>(*args.watchSeconds));
    }
    answers.table.Print(stdout);
    const device::FleetCounts& counts = answers.counts;
    std::printf("%zu servers: %zu answering, %zu not (%.2f s)\n", counts.servers, counts.answering,
                counts.servers - counts.answering, answers.seconds);
    std::fflush(stdout);
}

// Asks every server and prints the round. Returns the exit status when the round ends
// the run: always without --watch; with it, only when the round could not be asked. A
// round of --watch prints its document on one line, saying what a run of its own would
// have said.
std::optional<int> RunRound(Output& out, const Common& common, const FleetArgs& args,
                            const HostList& hosts, const device::FleetOptions& options,
                            bool clear) {
    RoundAnswers answers;
    if (!AskAll(hosts.names, options, common.json, args.watchSeconds.has_value(), &answers)) {
        return out.Fail(kSystemError, "system",
                        std::string("cannot make a spool file: ") + std::strerror(errno));
    }
    if (common.json) {
        device::JsonStream stream(stdout, args.watchSeconds ? -1 : 2);
        std::FILE* text = answers.spool.get();
        device::WriteFleetDocument(stream,
                                   device::FleetReport{hosts.path, answers.counts, answers.seconds},
                                   [text](device::JsonStream& document) { document.Splice(text); });
        stream.End();
        std::fflush(stdout);
    } else {
        PrintTable(answers, args, clear);
    }
    if (args.watchSeconds) return std::nullopt;
    const int exitCode = device::FleetExitCode(answers.counts);
    return out.Printed(exitCode, exitCode == 0 ? "" : device::NotAnsweredText(answers.counts));
}

// --watch: a round at once and then every SECONDS from the start of the last, until
// SIGINT or SIGTERM, which end it at once between rounds and after the round in hand
// during one.
int WatchFleet(Output& out, const Common& common, const FleetArgs& args, const HostList& hosts,
               const device::FleetOptions& options) {
    platform::net::EventLoop loop;
    if (!loop.StopOnSignals({SIGINT, SIGTERM})) {
        return out.Fail(kSystemError, "system",
                        std::string("cannot watch for signals: ") + std::strerror(errno));
    }
    const bool clear = !common.json && ::isatty(STDOUT_FILENO) != 0;
    const std::chrono::milliseconds every(static_cast<long long>(*args.watchSeconds * 1000));
    int exitCode = kSuccess;
    std::function<void()> round = [&] {
        const Clock::time_point start = Clock::now();
        if (const std::optional<int> end = RunRound(out, common, args, hosts, options, clear)) {
            exitCode = *end;
            loop.Stop();
            return;
        }
        loop.After(std::chrono::ceil<std::chrono::milliseconds>(start + every - Clock::now()),
                   round);
    };
    loop.After(std::chrono::milliseconds(0), round);
    if (!loop.Run()) {
        return out.Fail(kSystemError, "system",
                        std::string("waiting failed: ") + std::strerror(errno));
    }
    return exitCode;
}

int RunFleet(Output& out, const Common& common, const FleetArgs& args) {
    int exitCode = 0;
    const std::optional<HostList> hosts = ReadHostList(out, args.hosts, &exitCode);
    if (!hosts) return exitCode;
    platform::net::RaiseDescriptorLimit(hosts->names.size() * 4 + kDescriptorSpare);
    device::FleetOptions options;
    options.limit = common.Limit();
    if (args.watchSeconds) return WatchFleet(out, common, args, *hosts, options);
    return *RunRound(out, common, args, *hosts, options, false);
}

}  // namespace

Command AddFleet(CLI::App& command) {
    command.description("Every server of the host file, asked at once");
    auto args = std::make_shared<FleetArgs>();
    AddHostsOption(command, &args->hosts);
    command
        .add_option_function<double>(
            "--watch", [args](const double& seconds) { args->watchSeconds = seconds; },
            "Ask again every SECONDS (1 to 86400) until interrupted")
        ->check(NumberCheck(kWatch))
        ->type_name("SECONDS");
    return RunWith(args, RunFleet);
}

}  // namespace kitectl
