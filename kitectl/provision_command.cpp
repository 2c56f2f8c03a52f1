// kitectl provision --table FILE [--interface IF] [--once] [--listen SECONDS]: answers
// the RARP requests of unaddressed print servers from a table (provision_table.h). A
// request matches a line by its hardware address. For a request that matches, it first
// makes sure the address is free (an ARP probe, RFC 5227: no answer within a second),
// then sends kitecast's reply for that serial and address out of the interface the
// request came in on (device/rarp) and logs the answer. Every request it does
// not answer is logged with the reason: another maker's hardware, not in the table, the
// address in use (and by which hardware address), answered less than a minute ago, or
// its address being checked already. One line per event (provision_log.h).
//
// A server whose line sets its gateway or subnet mask, or every server with
// --add-to-hosts, is followed up once answered: asked at its new address, its settings
// set, its address added to the host file (provision_follow_up.h), and the outcome logged.
//
// --once ends when every server of the table has been answered and followed up (exit 0,
// or the status of the first follow-up that failed), or when --listen runs out first
// (exit 3); without it, provision runs until SIGINT or SIGTERM
// (or --listen), which end it at once, without the answers still being checked. SIGHUP
// reads the table again; a table that cannot be read leaves the one in force. The
// requests, the probes' answers and waits, the signals and --listen are waited for on
// one event loop. Needs CAP_NET_RAW.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "device/host_file/host_file.h"
#include "device/printable.h"
#include "device/rarp/rarp_reply.h"
#include "device/rarp/rarp_reply_sender.h"
#include "device/rarp/serial_hardware_address.h"
#include "kitectl/change_entries.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "kitectl/provision_follow_up.h"
#include "kitectl/provision_log.h"
#include "kitectl/provision_settings.h"
#include "kitectl/provision_table.h"
#include "kitectl/rarp_listener.h"
#include "platform/net/address_probe.h"
#include "platform/net/event_loop.h"

namespace kitectl {
namespace {

using Clock = std::chrono::steady_clock;
using device::rarp::HasVendorPrefix;
using device::rarp::SerialsOf;
namespace net = platform::net;

// How long a probe waits for an answer (RFC 5227 asks for at least this much).
constexpr std::chrono::seconds kProbeWait{1};
// A server answered within this is not answered again.
constexpr std::chrono::seconds kAnswerPause{60};

struct ProvisionArgs {
    std::string table;
    std::optional<std::string> interfaceName;
    std::optional<std::string> addToHosts;
    std::optional<double> listenSeconds;
    bool once = false;
    std::optional<std::string> settings;  ///< --settings: each box configured on arrival
};

// An answer waiting for its probe.
struct Pending {
    HeardRequest heard;
    TableEntry entry;
};

// The request as the log names it: "03212345 (00:00:5C:31:04:39, Ethernet form) on IF",
// the serial left out when the table has none for it.
std::string Who(const HeardRequest& heard, const std::string& serial) {
    return (serial.empty() ? "" : serial + " (") +
           net::FormatHardwareAddress(heard.request.hardwareAddress) +
           (serial.empty() ? " (" : ", ") + (heard.request.tokenRing ? "Token Ring" : "Ethernet") +
           " form) on " + device::Printable(heard.interfaceName);
}

nlohmann::json RequestFields(const HeardRequest& heard) {
    return {{"hardware_address", net::FormatHardwareAddress(heard.request.hardwareAddress)},
            {"form", heard.request.tokenRing ? "token-ring" : "ethernet"},
            {"interface", heard.interfaceName}};
}

// One run of provision on its event loop: the requests heard, the probes and their
// answers (a timer each), the table read again on SIGHUP, and the end of the run (every
// server of the table answered with --once, --listen run out, SIGINT or SIGTERM) with
// its exit status.
class Provisioner {
  public:
    Provisioner(const ProvisionArgs& args, const Common& common, ProvisionTable table,
                const ProvisionLog& log, net::AddressProbes& probes, net::EventLoop& loop)
        : args_(args),
          table_(std::move(table)),
          log_(log),
          probes_(probes),
          loop_(loop),
          followUps_(loop, common.Limit().perServer, args.addToHosts,
                     [this](const FollowUpResult& result) { FollowedUp(result); }) {}

    /// Waits on the loop for the requests, the probes' answers, the signals and --listen.
    /// False, with the message, when it cannot.
    bool Watch(RarpListener& listener, std::string* message);
    /// With --once, ends the run when every server of the table has been answered (and,
    /// with --settings, configured or not); true when it did.
    bool EndIfServed();
    /// --settings: the boxes answered are configured by `settings`.
    void ConfigureWith(ProvisionSettings* settings) { settings_ = settings; }
    [[nodiscard]] int ExitCode() const { return exitCode_; }

  private:
    void Heard(const HeardRequest& heard);
    /// Logs a request not answered: `why` in words, `fields` beside the request's own.
    void NotAnswered(const HeardRequest& heard, const std::string& serial, const char* reason,
                     const ProvisionLog::Words& why, const ProvisionLog::Fields& fields,
                     bool yet = false) const;
    /// The probe's wait has passed: the answer, or the refusal.
    void Answer(const Pending& pending);
    void FollowedUp(const FollowUpResult& result);
    void Reload();
    void Signalled(int signal);
    void ListenRanOut();
    [[nodiscard]] std::size_t Unserved() const;
    void End(int exitCode) {
        exitCode_ = exitCode;
        loop_.Stop();
    }

    const ProvisionArgs& args_;
    ProvisionTable table_;
    const ProvisionLog& log_;
    net::AddressProbes& probes_;
    net::EventLoop& loop_;
    device::rarp::InterfaceReplySenders sender_;
    std::size_t underWay_ = 0;  ///< answers waiting for their probes
    struct Answered {
        Clock::time_point when;
        EventClock::time_point wall;
    };
    std::unordered_map<std::string, Answered> answered_;  ///< by serial
    FollowUps followUps_;
    int followUpFailure_ = kSuccess;  ///< the exit status of the first follow-up that failed
    ProvisionSettings* settings_ = nullptr;
    int exitCode_ = kSuccess;
};

bool Provisioner::Watch(RarpListener& listener, std::string* message) {
    // Each wake-up's lines go out before the loop waits again: a burst costs one write.
    const auto heard = [this, &listener](std::uint32_t) {
        listener.ReadWaiting([this](const HeardRequest& request) { Heard(request); });
        ProvisionLog::Flush();
    };
    const auto signalled = [this](int signal) {
        Signalled(signal);
        ProvisionLog::Flush();
    };
    if (!loop_.WatchSignals({SIGINT, SIGTERM, SIGHUP}, signalled)) {
        *message = "cannot watch for signals";
        return false;
    }
    const auto answers = [this](std::uint32_t) { probes_.ReadWaiting(); };
    if (loop_.Watch(probes_.Fd(), net::kReadable, answers) == 0 ||
        loop_.Watch(listener.Fd(), net::kReadable, heard) == 0) {
        *message = std::string("waiting failed: ") + std::strerror(errno);
        return false;
    }
    if (args_.listenSeconds) {
        loop_.After(std::chrono::milliseconds(std::llround(*args_.listenSeconds * 1000)),
                    [this] { ListenRanOut(); });
    }
    return true;
}

void Provisioner::NotAnswered(const HeardRequest& heard, const std::string& serial,
                              const char* reason, const ProvisionLog::Words& why,
                              const ProvisionLog::Fields& fields, bool yet) const {
    log_.Write(
        "not-answered",
        [&] {
            return std::string(yet ? "not answered yet: " : "not answered: ") + Who(heard, serial) +
                   ": " + why();
        },
        [&] {
            nlohmann::json all = RequestFields(heard);
            if (!serial.empty()) all["serial"] = serial;
            all["reason"] = reason;
            const nlohmann::json extra = fields();
            for (const auto& [key, value] : extra.items()) all[key] = value;
            return all;
        });
}

void Provisioner::Heard(const HeardRequest& heard) {
    const net::HardwareAddress& hardware = heard.request.hardwareAddress;
    if (!HasVendorPrefix(hardware)) {
        NotAnswered(
            heard, "", "other-hardware", [] { return "not a print server's hardware address"; },
            [] { return nlohmann::json::object(); });
        return;
    }
    const TableEntry* entry = table_.Find(hardware);
    if (entry == nullptr) {
        const std::vector<std::string> serials = SerialsOf(hardware);
        NotAnswered(
            heard, "", "not-in-table",
            [&] {
                std::string list;
                for (const std::string& serial : serials) {
                    list += (list.empty() ? "" : ", ") + serial;
                }
                return "not in the table (serial " + list + ")";
            },
            [&] {
                return nlohmann::json{{"serials", serials}};
            });
        return;
    }
    const std::string& address = entry->addressText;
    if (probes_.UnderWay(heard.interfaceIndex, entry->address)) {
        NotAnswered(
            heard, entry->serial, "being-checked",
            [&] { return "address " + address + " is being checked"; },
            [&] {
                return nlohmann::json{{"address", address}};
            },
            true);
        return;
    }
    const Clock::time_point now = Clock::now();
    const auto last = answered_.find(entry->serial);
    if (last != answered_.end() && now - last->second.when < kAnswerPause) {
        const EventClock::time_point at = last->second.wall;
        NotAnswered(
            heard, entry->serial, "answered-recently",
            [&] { return "answered less than a minute ago (at " + LocalTimeText(at) + ")"; },
            [&] {
                return nlohmann::json{{"address", address}, {"answered_at", UtcTimeText(at)}};
            });
        return;
    }
    if (!probes_.Begin(heard.interfaceIndex, entry->address)) {
        const std::string why = std::strerror(errno);
        NotAnswered(
            heard, entry->serial, "not-checked",
            [&] { return "address " + address + " could not be checked: " + why; },
            [&] {
                return nlohmann::json{{"address", address}, {"error", why}};
            });
        return;
    }
    log_.Write(
        "checking", [&] { return "checking " + address + " for " + Who(heard, entry->serial); },
        [&] {
            nlohmann::json fields = RequestFields(heard);
            fields["serial"] = entry->serial;
            fields["address"] = address;
            return fields;
        });
    ++underWay_;
    // The probe's answers are read as they come; those of a probe due in a wake-up are
    // read before its timer fires.
    loop_.After(kProbeWait, [this, pending = Pending{heard, *entry}] {
        --underWay_;
        Answer(pending);
        ProvisionLog::Flush();
    });
}

void Provisioner::Answer(const Pending& pending) {
    const HeardRequest& heard = pending.heard;
    const TableEntry& entry = pending.entry;
    const std::string& address = entry.addressText;
    const auto holder = probes_.Finish(heard.interfaceIndex, entry.address);
    if (holder) {
        const std::string by = net::FormatHardwareAddress(holder->hardwareAddress);
        NotAnswered(
            heard, entry.serial, "address-in-use",
            [&] {
                return "address " + address + " is in use by " + by +
                       (holder->thisHost ? " (this host)" : "");
            },
            [&] {
                return nlohmann::json{
                    {"address", address}, {"held_by", by}, {"held_by_this_host", holder->thisHost}};
            });
        return;
    }
    // The table may have been read again while the probe waited.
    const TableEntry* now = table_.Find(heard.request.hardwareAddress);
    if (now == nullptr || now->serial != entry.serial || now->address != entry.address) {
        NotAnswered(
            heard, entry.serial, "table-changed",
            [&] { return "the table changed while " + address + " was checked"; },
            [&] {
                return nlohmann::json{{"address", address}};
            });
        return;
    }
    if (!sender_.Send(
            heard.interfaceIndex, heard.interfaceName,
            device::rarp::BuildRarpReply(entry.serial.c_str(), entry.tokenRing, entry.address))) {
        const std::string why = std::strerror(sender_.Error());
        NotAnswered(
            heard, entry.serial, "not-sent", [&] { return "the reply could not be sent: " + why; },
            [&] {
                return nlohmann::json{{"address", address}, {"error", why}};
            });
        return;
    }
    answered_[entry.serial] = {Clock::now(), EventClock::now()};
    RecordAssignment("provision", entry.serial, address);
    log_.Write(
        "answered", [&] { return "answered " + Who(heard, entry.serial) + ": " + address; },
        [&] {
            nlohmann::json fields = RequestFields(heard);
            fields["serial"] = entry.serial;
            fields["address"] = address;
            return fields;
        });
    // The line's own settings and the host file first, then the settings file's entry,
    // so that one box is never sent two sets of commands at once.
    if (followUps_.Wanted(entry)) {
        followUps_.Begin(entry);
    } else if (settings_ != nullptr) {
        settings_->Configure(entry.serial, entry.address);
    }
    EndIfServed();
}

void Provisioner::FollowedUp(const FollowUpResult& result) {
    const TableEntry& entry = result.entry;
    if (result.exitCode != kSuccess && followUpFailure_ == kSuccess) {
        followUpFailure_ = result.exitCode;
    }
    const std::string at = entry.serial + " at " + entry.addressText;
    std::string words = result.settingsText;
    if (result.added) {
        words += (words.empty() ? "" : "; ") +
                 std::string(*result.added ? "added to " : "already in ") + "the host file '" +
                 device::Printable(*args_.addToHosts) + "'";
    }
    nlohmann::json fields = {{"serial", entry.serial},
                             {"address", entry.addressText},
                             {"settings", result.settings},
                             {"seconds", result.seconds}};
    if (args_.addToHosts) {
        fields["hosts_file"] = *args_.addToHosts;
        fields["added_to_hosts"] = result.added ? nlohmann::json(*result.added) : nullptr;
    }
    if (result.exitCode == kSuccess) {
        log_.Write("provisioned", "provisioned " + at + (words.empty() ? "" : ": " + words),
                   fields);
    } else {
        fields["reason"] = result.reason;
        fields["error"] = result.failure;
        log_.Write("not-provisioned",
                   "not provisioned: " + at + ": " + device::Printable(result.failure) +
                       (words.empty() ? "" : " (" + words + ")"),
                   fields);
    }
    if (settings_ != nullptr && result.exitCode == kSuccess) {
        settings_->Configure(entry.serial, entry.address);
    }
    EndIfServed();
    ProvisionLog::Flush();
}

std::size_t Provisioner::Unserved() const {
    std::size_t unserved = 0;
    for (const TableEntry& entry : table_.entries) {
        unserved += answered_.count(entry.serial) == 0 ? 1 : 0;
    }
    return unserved;
}

bool Provisioner::EndIfServed() {
    if (!args_.once || Unserved() > 0 || followUps_.InHand() > 0 ||
        (settings_ != nullptr && settings_->Busy())) {
        return false;
    }
    log_.Write("served", "every server of the table answered", {});
    End(followUpFailure_ != kSuccess                      ? followUpFailure_
        : settings_ != nullptr && settings_->Failed() > 0 ? kRefused
                                                          : kSuccess);
    return true;
}

// "; 2 servers being followed up left" when there are.
std::string FollowUpsLeft(std::size_t inHand) {
    if (inHand == 0) return "";
    return "; " + std::to_string(inHand) + (inHand == 1 ? " server" : " servers") +
           " being followed up left";
}

void Provisioner::ListenRanOut() {
    const std::size_t unserved = Unserved();
    const std::size_t left = followUps_.InHand();
    log_.Write("ended",
               "--listen ran out; " + std::to_string(unserved) +
                   (unserved == 1 ? " server" : " servers") + " of the table not answered" +
                   FollowUpsLeft(left),
               {{"unanswered", unserved}, {"follow_ups_left", left}});
    End(!args_.once ? kSuccess : unserved > 0 || left > 0 ? kNoAnswer : followUpFailure_);
}

// SIGHUP reads the table again; SIGINT and SIGTERM end the run at once, without the
// answers still being checked.
void Provisioner::Signalled(int signal) {
    if (signal == SIGHUP) {
        Reload();
        return;
    }
    log_.Write(
        "stopped",
        std::string("stopped by ") + sigabbrev_np(signal) +
            (underWay_ > 0 ? "; " + std::to_string(underWay_) + " answers being checked not sent"
                           : "") +
            FollowUpsLeft(followUps_.InHand()),
        {{"signal", std::string("SIG") + sigabbrev_np(signal)},
         {"abandoned", underWay_},
         {"follow_ups_left", followUps_.InHand()}});
    if (settings_ != nullptr) settings_->Interrupt();
    End(kSuccess);
}

void Provisioner::Reload() {
    ProvisionTable table;
    std::string why;
    if (!LoadProvisionTable(args_.table, &table, &why)) {
        log_.Write("table-kept", why + "; the table read before stays in force",
                   {{"table", args_.table}, {"error", why}});
        return;
    }
    table_ = std::move(table);
    log_.Write("table-read",
               "table '" + device::Printable(args_.table) +
                   "' read again: " + std::to_string(table_.entries.size()) + " servers",
               {{"table", args_.table}, {"servers", table_.entries.size()}});
    EndIfServed();
}

// A failure before the first event: named on standard error, and with --json as an
// event line of its own.
int Refuse(const ProvisionLog& log, bool json, int exitCode, const char* kind,
           const std::string& message) {
    std::fprintf(stderr, "kitectl: provision: %s\n", message.c_str());
    if (json) {
        log.Write("error", message,
                  {{"kind", kind}, {"message", message}, {"exit_code", exitCode}});
    }
    return exitCode;
}

// --add-to-hosts names a host file that can be read (when it is there) or a directory
// it can be made in; false with the reason.
bool HostFileUsable(const std::optional<std::string>& path, std::string* why) {
    if (!path) return true;
    std::vector<std::string> names;
    std::string reason;
    if (::access(path->c_str(), F_OK) == 0 || errno != ENOENT) {
        if (device::host_file::ReadRegularFile(*path, &names, &reason)) return true;
    } else {
        const std::size_t slash = path->find_last_of('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : path->substr(0, slash);
        if (::access(directory.c_str(), W_OK) == 0) return true;
        reason =
            "cannot make it in '" + device::Printable(directory) + "': " + std::strerror(errno);
    }
    *why = "--add-to-hosts: the host file '" + device::Printable(*path) + "': " + reason;
    return false;
}

void LogStarted(const ProvisionLog& log, const ProvisionArgs& args, std::size_t servers) {
    const std::string where =
        args.interfaceName ? device::Printable(*args.interfaceName) : "every interface";
    log.Write("started",
              "answering " + std::to_string(servers) + (servers == 1 ? " server" : " servers") +
                  " from the table '" + device::Printable(args.table) + "' on " + where +
                  (args.addToHosts ? ", adding each to the host file '" +
                                         device::Printable(*args.addToHosts) + "'"
                                   : ""),
              {{"table", args.table},
               {"servers", servers},
               {"interface",
                args.interfaceName ? nlohmann::json(*args.interfaceName) : nlohmann::json(nullptr)},
               {"hosts_file",
                args.addToHosts ? nlohmann::json(*args.addToHosts) : nlohmann::json(nullptr)}});
}

int RunProvision(Output& out, const Common& common, const ProvisionArgs& args) {
    const ProvisionLog log(out.Json());
    ProvisionTable table;
    std::string why;
    if (!LoadProvisionTable(args.table, &table, &why) || !HostFileUsable(args.addToHosts, &why)) {
        return Refuse(log, common.json, kUsage, "usage", why);
    }
    device::settings_file::SettingsFile settingsFile;
    if (args.settings && !LoadProvisionSettings(*args.settings, &settingsFile, &why)) {
        return Refuse(log, common.json, kUsage, "usage", why);
    }
    RarpListener listener;
    int exitCode = 0;
    if (!listener.Open(args.interfaceName, &exitCode, &why)) {
        return Refuse(log, common.json, exitCode, exitCode == kUsage ? "usage" : "system", why);
    }
    net::AddressProbes probes(args.interfaceName ? net::InterfaceIndex(*args.interfaceName) : 0);
    if (!probes.Valid()) {
        return Refuse(log, common.json, kSystemError, "system",
                      NoLinkSocketText(probes.Error(), "probe addresses"));
    }
    net::EventLoop loop;
    const std::size_t servers = table.entries.size();
    Provisioner provisioner(args, common, std::move(table), log, probes, loop);
    std::unique_ptr<ProvisionSettings> settings;
    if (args.settings) {
        settings = std::make_unique<ProvisionSettings>(
            settingsFile, loop, log, common.Limit(), [&provisioner] { provisioner.EndIfServed(); });
        provisioner.ConfigureWith(settings.get());
    }
    if (!provisioner.Watch(listener, &why)) {
        return Refuse(log, common.json, kSystemError, "system", why);
    }
    LogStarted(log, args, servers);
    if (provisioner.EndIfServed()) return provisioner.ExitCode();
    ProvisionLog::Flush();
    if (!loop.Run()) {
        return Refuse(log, common.json, kSystemError, "system",
                      std::string("waiting failed: ") + std::strerror(errno));
    }
    return provisioner.ExitCode();
}

}  // namespace

Command AddProvision(CLI::App& command) {
    command.description("Answer unaddressed print servers' RARP requests from a table");
    auto args = std::make_shared<ProvisionArgs>();
    command
        .add_option("--table", args->table,
                    "Lines SERIAL ADDRESS [gateway=G] [mask=M] to answer from")
        ->required()
        ->type_name("FILE");
    command
        .add_option_function<std::string>(
            "--interface", [args](const std::string& value) { args->interfaceName = value; },
            "Answer requests on this interface only (default: every interface)")
        ->type_name("IF");
    command
        .add_option_function<std::string>(
            "--add-to-hosts", [args](const std::string& value) { args->addToHosts = value; },
            "Add each server provisioned to this host file (once, under its lock)")
        ->type_name("FILE");
    command.add_flag("--once", args->once,
                     "End once every server of the table has been answered and followed up");
    command
        .add_option_function<double>(
            "--listen", [args](const double& value) { args->listenSeconds = value; },
            "End after this many seconds (default: when stopped, or with --once when served)")
        ->check(CLI::Range(0.1, 31536000.0))
        ->type_name("SECONDS");
    command
        .add_option_function<std::string>(
            "--settings", [args](const std::string& path) { args->settings = path; },
            "Configure each box answered from its entry of this settings file")
        ->type_name("FILE");
    return RunWith(args, RunProvision);
}

}  // namespace kitectl
