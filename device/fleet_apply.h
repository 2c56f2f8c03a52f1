// Settings sent to many print servers at once on one thread, each server's commands on
// one control connection, as SET sends them: the server's record read again (identity,
// then settings), the caller's decision on what to send (commands of SET's plan, or a
// refusal: its record changed since the plan was shown, another box answers there), the
// commands in order, each after the reply to the one before, stopping at the first that
// is not done, and the settings read back to see that each command's value holds. With
// a restart wanted, a server whose address was set is then restarted on the same
// connection and asked for its identity every second at its new address until the same
// serial answers (or the wait passes); its settings are read there, and the address must
// hold too.
//
// Every exchange is the fleet engine's (exchange_pool.h) on the caller's event loop; the
// requests are BuildRequest's and the readings ReadIdentity's and ReadSettings'. At most
// `parallel` servers are under way at once. Once `maxFailures` servers ended other than
// done, or after Interrupt, no further server is started (those never started end
// kNotTried), and a server under way stops after the command in hand.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "device/control_exchange.h"
#include "device/exchange_pool.h"
#include "device/read_device.h"
#include "device/set_plan.h"
#include "device/time_limit.h"
#include "platform/net/event_loop.h"

namespace device {

enum class ApplyEnd : std::uint8_t {
    kDone,         ///< every command done and held when read back (or none to send)
    kDeclined,     ///< the caller's decision refused the server: nothing was sent
    kRefused,      ///< commands[sent] (or the restart) was refused: `failure.status`
    kNoAnswer,     ///< the record was not read, or an exchange failed after `sent` commands
    kNotHeld,      ///< every command done, yet those of `notHeld` did not hold when read back
    kInterrupted,  ///< stopped by Interrupt after `sent` commands
    kNotTried,     ///< never started
};

/// How far a restart went.
enum class RestartStep : std::uint8_t {
    kNone,     ///< none was wanted (or none was needed: no address set)
    kRefused,  ///< the restart command was not done
    kSent,     ///< restarted; not waited for (interrupted)
    kNotBack,  ///< restarted; the same serial did not answer at the new address in time
    kBack,     ///< restarted and answering at the new address
};

struct ApplyResult {
    ApplyEnd end = ApplyEnd::kNotTried;
    /// The address the server was asked at.
    sockaddr_in at{};
    /// How far reading the record again got; `before` is valid as ReadDevice's reading is.
    ReadOutcome read = ReadOutcome::kNoConnection;
    DeviceReading before;
    /// What the caller decided to send.
    std::vector<PlannedCommand> commands;
    /// Commands done, from the first.
    std::size_t sent = 0;
    /// Why the connection, commands[sent], the read-back or the restart failed.
    CommandFailure failure;
    /// The settings read back (at the new address after a restart): valid with kDone
    /// (when commands were sent) and kNotHeld.
    DeviceSettings after;
    /// Indices into `commands` of those whose value the read-back does not show.
    std::vector<std::size_t> notHeld;
    RestartStep restart = RestartStep::kNone;
    /// From the restart to the server's answer at its new address.
    std::chrono::milliseconds back{0};
};

/// What a FleetApply works for.
class ApplyClient {
  public:
    virtual ~ApplyClient() = default;
    /// The record of `server` read again: the commands to send, in SET's order (none:
    /// nothing to send), or nothing at all to refuse the server (it ends kDeclined).
    virtual std::optional<std::vector<PlannedCommand>> Decide(std::size_t server,
                                                              const DeviceReading& reading) = 0;
    /// `server` ended; every server ends once, kNotTried included.
    virtual void Ended(std::size_t server, const ApplyResult& result) = 0;
};

struct ApplyOptions {
    /// Each connect, send and receive gives up after its limit of each call; with a budget
    /// per server, the read, the commands and the read-back of a server share it.
    TimeLimit limit = TimeLimit::PerServer(std::chrono::seconds(5));
    /// Servers under way at once (at least 1).
    std::size_t parallel = 16;
    /// After this many servers ended other than kDone, none is started; 0: no such limit.
    std::size_t maxFailures = 1;
    /// A server whose address was set is restarted and waited for at its new address.
    bool restart = false;
    std::chrono::milliseconds restartWait{60000};
    /// 0: a server not reached ends kNoAnswer. Else a server whose control port does not
    /// answer yet is asked again every second, until this long after its first try (a box
    /// that is taking its address).
    std::chrono::milliseconds answerWait{0};
};

class FleetApply final : public ExchangeClient {
  public:
    FleetApply(platform::net::EventLoop& loop, ApplyClient& client, ApplyOptions options);
    ~FleetApply() override;
    FleetApply(const FleetApply&) = delete;
    FleetApply& operator=(const FleetApply&) = delete;

    /// A server to apply to, numbered from 0 in the order added; it starts while the loop
    /// runs, when its turn comes.
    std::size_t Add(const sockaddr_in& server);
    /// No further server is started (those waiting end kNotTried); servers under way stop
    /// after the command in hand, and those waiting to be asked again end now.
    void Interrupt();
    /// Servers added and not yet ended.
    [[nodiscard]] std::size_t Unfinished() const { return servers_.size() - ended_; }

    bool NextExchange(Exchange& next) override;
    bool ExchangeEnded(std::uint64_t tag, const ExchangeOutcome& outcome,
                       Exchange& followUp) override;

  private:
    using Clock = std::chrono::steady_clock;
    enum class Asked : std::uint8_t {
        kIdentity,
        kSettings,
        kCommand,
        kReadBack,
        kRestart,
        kBackIdentity,
        kBackSettings
    };
    struct Held {
        ApplyResult result;
        ControlRecord request{};
        Clock::time_point firstTry;
        Clock::time_point deadline;  // of the exchanges in hand
        Clock::time_point restarted;
        Clock::time_point waitEnd;
        platform::net::EventLoop::TimerId timer = 0;
        Asked next = Asked::kIdentity;  // when it waits for a connection of its own
    };

    Exchange Make(std::size_t server, Held& held, Asked asked, std::uint8_t command,
                  std::uint32_t param1 = 0, std::uint32_t param2 = 0);
    bool Identity(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                  Exchange& followUp);
    bool Settings(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                  Exchange& followUp);
    bool Command(std::size_t server, Held& held, const ExchangeOutcome& outcome,
                 const ControlRecord& reply, Exchange& followUp);
    bool ReadBack(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                  Exchange& followUp);
    bool Restarted(std::size_t server, Held& held, const ExchangeOutcome& outcome,
                   const ControlRecord& reply);
    bool BackIdentity(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                      Exchange& followUp);
    /// A restarted server not yet answering at its new address: asked again, or ended.
    bool NotBackYet(std::size_t server, Held& held);
    /// Asks `server` again on a connection of its own after a second.
    void AgainLater(std::size_t server, Held& held, Asked asked);
    void Failed(CommandFailure& failure, const ExchangeOutcome& outcome,
                const ControlRecord& reply) const;
    void End(std::size_t server, ApplyEnd end);
    void EndNotTried();

    platform::net::EventLoop& loop_;
    ApplyClient& client_;
    ApplyOptions options_;
    ExchangePool pool_;
    std::vector<sockaddr_in> servers_;
    std::unordered_map<std::size_t, Held> held_;  // servers under way (nodes stay put)
    std::deque<std::size_t> ready_;               // waiting for a connection of their own
    std::size_t next_ = 0;                        // the next server to start
    std::size_t underWay_ = 0;
    std::size_t failures_ = 0;
    std::size_t ended_ = 0;
    bool stopped_ = false;
    bool interrupted_ = false;
};

}  // namespace device
