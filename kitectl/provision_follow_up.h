// What provision does for a server it has answered, when the server's table line sets
// its gateway or subnet mask, or when --add-to-hosts names a host file: it asks the
// server at its new address for its identity, a second after the answer and then once a
// second (a box takes its address as it starts its network anew), each attempt within
// the time limit, until the server answers as itself (the serial of its line) or
// kAnswerWait has passed since the answer. Then, on the same connection, the settings
// are read and the line's gateway and mask set as SET sets them (device::PlanSet: only
// what differs, in SET's order, stopping at the first refusal); then the server's address
// is added to the host file, once, under its lock (device/host_file/host_file_append.h).
//
// All of it runs on provision's event loop through the device client's exchange pool: no
// thread, and the requests, probes and answers of other servers go on meanwhile. How a
// server's follow-up ended is handed to the caller's callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/control_record.h"
#include "device/exchange_pool.h"
#include "device/identity.h"
#include "device/set_plan.h"
#include "kitectl/provision_table.h"
#include "platform/net/event_loop.h"

namespace kitectl {

/// How long a server answered may take to answer at its new address.
inline constexpr std::chrono::seconds kAnswerWait{60};

/// How a server's follow-up ended.
struct FollowUpResult {
    TableEntry entry;
    /// 0 when everything went through; else the exit status the failure stands for:
    /// kNoAnswer (it did not answer as itself, or left a command without a reply),
    /// kRefused (it refused a setting), kSystemError (the host file).
    int exitCode = 0;
    /// With a failure: "not-answering", "other-server", "refused", "no-answer" or
    /// "hosts-file", and the failure in words.
    std::string reason;
    std::string failure;
    /// The line's settings: [{setting ("gateway", "mask"), value, status ("done",
    /// "unchanged", "refused", "not-answered", "not-sent")}]; empty when the line sets
    /// none.
    nlohmann::json settings = nlohmann::json::array();
    /// In words: "gateway 192.0.2.1 set, subnet mask 255.255.255.0 unchanged".
    std::string settingsText;
    /// With --add-to-hosts, once it was tried: whether the address was added (false: it
    /// was there already).
    std::optional<bool> added;
    /// From the answer to the end.
    double seconds = 0;
};

class FollowUps final : private device::ExchangeClient {
  public:
    using Ended = std::function<void(const FollowUpResult& result)>;

    /// Follow-ups on `loop`, each attempt within `attemptLimit`; the servers' addresses go
    /// into `hostsFile` when one is given. `ended` hears each follow-up's end.
    FollowUps(platform::net::EventLoop& loop, std::chrono::milliseconds attemptLimit,
              std::optional<std::string> hostsFile, Ended ended);
    ~FollowUps() override;
    FollowUps(const FollowUps&) = delete;
    FollowUps& operator=(const FollowUps&) = delete;

    /// Whether a server answered from `entry` is followed up.
    [[nodiscard]] bool Wanted(const TableEntry& entry) const {
        return entry.HasSettings() || hostsFile_.has_value();
    }
    /// Follows up the server just answered from `entry`; nothing when its serial is
    /// followed up already.
    void Begin(const TableEntry& entry);
    /// Follow-ups under way.
    [[nodiscard]] std::size_t InHand() const { return boxes_.size(); }

  private:
    enum class Step : std::uint8_t { kIdentity, kSettings, kCommand };
    // A server being followed up. Its request stays in place while the pool sends it.
    struct Box {
        TableEntry entry;
        std::chrono::steady_clock::time_point answeredAt;
        std::chrono::steady_clock::time_point deadline;  ///< of the attempt in hand
        Step step = Step::kIdentity;
        device::ControlRecord request{};
        device::Identity identity;
        std::optional<std::vector<device::PlannedCommand>> plan;  ///< once the settings are read
        std::size_t done = 0;                                     ///< commands of the plan done
        std::string lastError;
        platform::net::EventLoop::TimerId retry = 0;
    };

    bool NextExchange(device::Exchange& next) override;
    bool ExchangeEnded(std::uint64_t tag, const device::ExchangeOutcome& outcome,
                       device::Exchange& followUp) override;

    bool Identified(std::uint64_t tag, Box& box, const device::ControlRecord& reply,
                    device::Exchange& followUp);
    bool SettingsRead(std::uint64_t tag, Box& box, const device::ControlRecord& reply,
                      device::Exchange& followUp);
    bool SendNext(std::uint64_t tag, Box& box, device::Exchange& followUp);
    void Schedule(std::uint64_t tag, Box& box);
    void TryAgain(std::uint64_t tag, Box& box);
    void Finish(std::uint64_t tag, Box& box);
    void Fail(std::uint64_t tag, Box& box, int exitCode, const char* reason, std::string words);
    void End(std::uint64_t tag, Box& box, FollowUpResult result);
    [[nodiscard]] device::Exchange Control(std::uint64_t tag, Box& box, std::uint8_t command,
                                           std::uint32_t param1 = 0,
                                           std::uint32_t param2 = 0) const;

    platform::net::EventLoop& loop_;
    std::chrono::milliseconds attemptLimit_;
    std::optional<std::string> hostsFile_;
    Ended ended_;
    std::map<std::uint64_t, Box> boxes_;  ///< by tag; a Box stays where it is
    std::deque<std::uint64_t> ready_;     ///< boxes whose next attempt is due
    std::uint64_t nextTag_ = 1;
    std::unique_ptr<device::ExchangePool> pool_;
};

}  // namespace kitectl
