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
// --once ends when every server of the table has been answered (exit 0), or when
// --listen runs out first (exit 3); without it, provision runs until SIGINT or SIGTERM
// (or --listen), which end it at once, without the answers still being checked. SIGHUP
// reads the table again; a table that cannot be read leaves the one in force. Needs
// CAP_NET_RAW.
#include <poll.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "device/printable.h"
#include "device/rarp/rarp_reply.h"
#include "device/rarp/rarp_reply_sender.h"
#include "device/rarp/serial_hardware_address.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "kitectl/provision_log.h"
#include "kitectl/provision_table.h"
#include "kitectl/rarp_listener.h"
#include "kitectl/signal_watch.h"
#include "platform/net/address_probe.h"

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
    std::optional<double> listenSeconds;
    bool once = false;
};

// An answer waiting for its probe.
struct Pending {
    Clock::time_point due;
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

class Provisioner {
  public:
    Provisioner(const ProvisionArgs& args, ProvisionTable table, const ProvisionLog& log,
                net::AddressProbes& probes)
        : args_(args), table_(std::move(table)), log_(log), probes_(probes) {}

    void Heard(const HeardRequest& heard);
    /// Ends the probes whose wait has passed: answers or refusals.
    void FinishDue(Clock::time_point now);
    void Reload();
    [[nodiscard]] bool Served() const;
    [[nodiscard]] std::optional<Clock::time_point> NextDue() const {
        return pending_.empty() ? std::nullopt : std::optional(pending_.front().due);
    }
    [[nodiscard]] std::size_t UnderWay() const { return pending_.size(); }
    [[nodiscard]] std::size_t Unserved() const;

  private:
    /// Logs a request not answered: `why` in words, `fields` beside the request's own.
    void NotAnswered(const HeardRequest& heard, const std::string& serial, const char* reason,
                     const ProvisionLog::Words& why, const ProvisionLog::Fields& fields,
                     bool yet = false) const;
    void Answer(const Pending& pending);

    const ProvisionArgs& args_;
    ProvisionTable table_;
    const ProvisionLog& log_;
    net::AddressProbes& probes_;
    device::rarp::InterfaceReplySenders sender_;
    std::deque<Pending> pending_;  ///< in order of their due times (every wait is the same)
    struct Answered {
        Clock::time_point when;
        EventClock::time_point wall;
    };
    std::unordered_map<std::string, Answered> answered_;  ///< by serial
};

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
    pending_.push_back({now + kProbeWait, heard, *entry});
}

void Provisioner::FinishDue(Clock::time_point now) {
    while (!pending_.empty() && pending_.front().due <= now) {
        const Pending pending = std::move(pending_.front());
        pending_.pop_front();
        Answer(pending);
    }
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
    log_.Write(
        "answered", [&] { return "answered " + Who(heard, entry.serial) + ": " + address; },
        [&] {
            nlohmann::json fields = RequestFields(heard);
            fields["serial"] = entry.serial;
            fields["address"] = address;
            return fields;
        });
}

std::size_t Provisioner::Unserved() const {
    std::size_t unserved = 0;
    for (const TableEntry& entry : table_.entries) {
        unserved += answered_.count(entry.serial) == 0 ? 1 : 0;
    }
    return unserved;
}

bool Provisioner::Served() const {
    return Unserved() == 0;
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

int RunProvision(Output& out, const Common& common, const ProvisionArgs& args) {
    const ProvisionLog log(out.Json());
    ProvisionTable table;
    std::string why;
    if (!LoadProvisionTable(args.table, &table, &why)) {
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
    const SignalWatch signals({SIGINT, SIGTERM, SIGHUP});
    if (!signals.Valid()) {
        return Refuse(log, common.json, kSystemError, "system", "cannot watch for signals");
    }
    std::optional<Clock::time_point> deadline;
    if (args.listenSeconds) {
        deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(
                                      std::llround(*args.listenSeconds * 1000)));
    }
    const std::string where =
        args.interfaceName ? device::Printable(*args.interfaceName) : "every interface";
    const std::size_t servers = table.entries.size();
    log.Write("started",
              "answering " + std::to_string(servers) + (servers == 1 ? " server" : " servers") +
                  " from the table '" + device::Printable(args.table) + "' on " + where,
              {{"table", args.table},
               {"servers", servers},
               {"interface", args.interfaceName ? nlohmann::json(*args.interfaceName)
                                                : nlohmann::json(nullptr)}});
    Provisioner provisioner(args, std::move(table), log, probes);

    bool moreRequests = false;
    bool moreAnswers = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        provisioner.FinishDue(now);
        if (args.once && provisioner.Served()) {
            log.Write("served", "every server of the table answered", {});
            return kSuccess;
        }
        if (deadline && now >= *deadline) {
            const std::size_t unserved = provisioner.Unserved();
            log.Write("ended",
                      "--listen ran out; " + std::to_string(unserved) +
                          (unserved == 1 ? " server" : " servers") + " of the table not answered",
                      {{"unanswered", unserved}});
            return args.once && unserved > 0 ? kNoAnswer : kSuccess;
        }
        int waitMs = -1;
        for (const auto& due : {provisioner.NextDue(), deadline}) {
            if (!due) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
            const int ms = static_cast<int>(std::max<long long>(0, left));
            waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
        }
        if (moreRequests || moreAnswers) waitMs = 0;
        ProvisionLog::Flush();
        pollfd watched[3] = {
            {signals.Fd(), POLLIN, 0}, {probes.Fd(), POLLIN, 0}, {listener.Fd(), POLLIN, 0}};
        const int ready = ::poll(watched, 3, waitMs);
        if (ready < 0 && errno != EINTR) {
            return Refuse(log, common.json, kSystemError, "system",
                          std::string("waiting failed: ") + std::strerror(errno));
        }
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
            const int signal = signals.Take();
            if (signal == SIGHUP) {
                provisioner.Reload();
            } else if (signal != 0) {
                const std::size_t abandoned = provisioner.UnderWay();
                log.Write("stopped",
                          std::string("stopped by ") + sigabbrev_np(signal) +
                              (abandoned > 0 ? "; " + std::to_string(abandoned) +
                                                   " answers being checked not sent"
                                             : ""),
                          {{"signal", std::string("SIG") + sigabbrev_np(signal)},
                           {"abandoned", abandoned}});
                return kSuccess;
            }
        }
        // Answers to the probes first, so that a probe due now has heard all it can.
        moreAnswers = (moreAnswers || (ready > 0 && (watched[1].revents & POLLIN) != 0)) &&
                      probes.ReadWaiting();
        moreRequests =
            (moreRequests || (ready > 0 && (watched[2].revents & POLLIN) != 0)) &&
            listener.ReadWaiting([&](const HeardRequest& heard) { provisioner.Heard(heard); });
    }
}

}  // namespace

Command AddProvision(CLI::App& command) {
    command.description("Answer unaddressed print servers' RARP requests from a table");
    auto args = std::make_shared<ProvisionArgs>();
    command.add_option("--table", args->table, "Lines SERIAL ADDRESS to answer from")
        ->required()
        ->type_name("FILE");
    command
        .add_option_function<std::string>(
            "--interface", [args](const std::string& value) { args->interfaceName = value; },
            "Answer requests on this interface only (default: every interface)")
        ->type_name("IF");
    command.add_flag("--once", args->once, "End once every server of the table has been answered");
    command
        .add_option_function<double>(
            "--listen", [args](const double& value) { args->listenSeconds = value; },
            "End after this many seconds (default: when stopped, or with --once when served)")
        ->check(CLI::Range(0.1, 31536000.0))
        ->type_name("SECONDS");
    return RunWith(args, RunProvision);
}

}  // namespace kitectl
