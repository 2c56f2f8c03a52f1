// kitectl fleet [--hosts FILE] [--watch SECONDS]: every server of the host file (--hosts,
// else ./corvane.ini or the packaged kitebay's list: host_file::FindPlace; read as kitebay
// reads it) asked at once through the device client's fleet engine (PollHosts), one line
// per server; --watch asks again every SECONDS until interrupted.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/fleet_hosts.h"
#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/state_names.h"
#include "kitebay/hostlist/host_file.h"
#include "kitebay/hostlist/host_file_place.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/number_option.h"
#include "kitectl/output.h"
#include "kitectl/text_table.h"
#include "platform/net/descriptor_budget.h"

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
    std::optional<std::string> hosts;  ///< none: host_file::FindPlace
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

// Sleeps until `until` or an interruption.
void PauseUntil(Clock::time_point until) {
    while (interrupted == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(100), until - Clock::now()));
    }
}

int RunFleet(Output& out, const Common& common, const FleetArgs& args) {
    std::string path;
    if (args.hosts) {
        path = *args.hosts;
    } else {
        const host_file::Place place = host_file::FindPlace();
        if (place.path.empty()) {
            return out.Fail(kUsage, "usage",
                            device::Printable(host_file::NoPlaceText(place, "--hosts")));
        }
        path = place.path;
    }
    std::vector<std::string> names;
    std::string why;
    if (!host_file::ReadRegularFile(path, &names, &why)) {
        return out.Fail(kUsage, "usage",
                        "cannot read the host file '" + device::Printable(path) + "': " + why);
    }
    out.Document()["hosts_file"] = path;

    platform::net::RaiseDescriptorLimit(names.size() * 4 + kDescriptorSpare);
    device::FleetOptions options;
    options.limit = common.Limit();
    if (args.watchSeconds) CatchInterrupts();
    const bool clear = args.watchSeconds && !common.json && ::isatty(STDOUT_FILENO) != 0;

    for (;;) {
        const Clock::time_point start = Clock::now();
        device::FleetCounts counts;
        FileHandle spool;
        TextTable table;
        if (common.json) {
            spool.reset(OpenSpool());
            if (!spool) {
                return out.Fail(kSystemError, "system",
                                std::string("cannot make a spool file: ") + std::strerror(errno));
            }
            // Written for its place: the value of "servers", one level into the document,
            // pretty unless a round of --watch prints the document on one line.
            device::JsonStream stream(spool.get(), args.watchSeconds ? -1 : 2, 1);
            device::FleetServersWriter servers(stream);
            counts = device::PollHosts(
                names, options, [&servers](const device::HostAnswer& host) { servers.Add(host); });
            servers.End();
        } else {
            table.Reserve(names.size() + 1, kColumns, 8);
            table.AddRow(
                {"HOST", "ADDRESS", "STATE", "SERIAL", "MODEL", "LPT1", "LPT2", "COM1", "COM2"});
            counts = device::PollHosts(
                names, options, [&table](const device::HostAnswer& host) { AddRow(table, host); });
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::size_t servers = counts.servers;
        const std::size_t silent = servers - counts.answering;
        const device::FleetReport report{path, counts, seconds};
        if (common.json) {
            // A round of --watch prints its document on one line.
            device::JsonStream stream(stdout, args.watchSeconds ? -1 : 2);
            std::FILE* text = spool.get();
            device::WriteFleetDocument(
                stream, report, [text](device::JsonStream& document) { document.Splice(text); });
            stream.End();
            std::fflush(stdout);
        } else {
            if (args.watchSeconds) {
                std::printf("%skitectl fleet %s, every %lld s (Ctrl+C ends)\n",
                            clear ? "\033[H\033[2J" : "", Clock24().c_str(),
                            static_cast<long long>(*args.watchSeconds));
            }
            table.Print(stdout);
            std::printf("%zu servers: %zu answering, %zu not (%.2f s)\n", servers, counts.answering,
                        silent, seconds);
            std::fflush(stdout);
        }
        if (!args.watchSeconds) {
            const int exitCode = device::FleetExitCode(counts);
            return out.Printed(exitCode, exitCode == 0 ? "" : device::NotAnsweredText(counts));
        }
        PauseUntil(start +
                   std::chrono::milliseconds(static_cast<long long>(*args.watchSeconds * 1000)));
        if (interrupted != 0) return kSuccess;
    }
}

}  // namespace

Command AddFleet(CLI::App& command) {
    command.description("Every server of the host file, asked at once");
    auto args = std::make_shared<FleetArgs>();
    command
        .add_option_function<std::string>(
            "--hosts", [args](const std::string& path) { args->hosts = path; },
            "Host file (default ./corvane.ini, else kitebay's in ~/.config/corvane)")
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
