// Corvane's apply sequence per server, on the exchange pool: identity and settings on one
// control connection, the caller's decision, the commands and the read-back as
// follow-ups on the same connection, then the restart as one more; the waits (a server
// not answering yet, a server restarting) are timers of the loop, after which the server
// is asked on a connection of its own. A server's state is held from its start to its
// end only.
#include "device/fleet_apply.h"

#include <algorithm>
#include <utility>

#include "device/control_record.h"
#include "device/identity.h"
#include "device/settings.h"

namespace device {
namespace {

// A tag: the server's number, and below it what was asked.
constexpr unsigned kAskedBits = 4;
// How long a server waits before it is asked again (not answering yet, restarting).
constexpr std::chrono::seconds kAskAgain{1};

}  // namespace

FleetApply::FleetApply(platform::net::EventLoop& loop, ApplyClient& client, ApplyOptions options)
    : loop_(loop),
      client_(client),
      options_(options),
      pool_(loop, *this, options.limit, std::max<std::size_t>(1, options.parallel)) {
    // Clamped here as well because NextExchange compares underWay_ against options_.parallel; left
    // at 0, no server would ever start.
    options_.parallel = std::max<std::size_t>(1, options_.parallel);
}

// Pending timers are cancelled because their callbacks capture this and would otherwise run on a
// destroyed object.
FleetApply::~FleetApply() {
    for (auto& [server, held] : held_) {
        if (held.timer != 0) loop_.Cancel(held.timer);
    }
}

std::size_t FleetApply::Add(const sockaddr_in& server) {
    servers_.push_back(server);
    // Once stopped with nothing under way, no End is left to come, so the new server ends
    // kNotTried at once, before its index is even returned.
    if (stopped_ && underWay_ == 0) {
        EndNotTried();
    } else {
        pool_.Start();
    }
    return servers_.size() - 1;
}

void FleetApply::Interrupt() {
    interrupted_ = true;
    stopped_ = true;
    // Servers waiting to be asked again end now; the others after the exchange in hand.
    std::vector<std::size_t> waiting;
    for (auto& [server, held] : held_) {
        if (held.timer == 0) continue;
        loop_.Cancel(held.timer);
        held.timer = 0;
        waiting.push_back(server);
    }
    std::sort(waiting.begin(), waiting.end());
    for (const std::size_t server : waiting) End(server, ApplyEnd::kInterrupted);
    // End itself calls EndNotTried when it leaves nothing under way; this covers the case where no
    // server was under way at all.
    if (underWay_ == 0) EndNotTried();
}

Exchange FleetApply::Make(std::size_t server, Held& held, Asked asked, std::uint8_t command,
                          std::uint32_t param1, std::uint32_t param2) {
    // The request is built in held's own storage, which the Exchange points into; held_'s nodes do
    // not move, so the pointer stays valid. The tag packs the server's number above the Asked
    // value; for example, server 5 asked kCommand (2) gives (5 << 4) | 2 = 82. The port is always
    // CONTROL_PORT, and result.at is the new address once a restart was sent.
    BuildRequest(held.request, command, param1, param2);
    Exchange exchange;
    exchange.tag =
        (static_cast<std::uint64_t>(server) << kAskedBits) | static_cast<std::uint64_t>(asked);
    exchange.to = held.result.at;
    exchange.to.sin_family = AF_INET;
    exchange.to.sin_port = htons(CONTROL_PORT);
    exchange.request = {reinterpret_cast<const char*>(&held.request), sizeof held.request};
    exchange.replyMax = sizeof(ControlRecord);
    exchange.read = ReplyRead::kOneReceive;
    exchange.deadline = held.deadline;
    exchange.hint = &held;
    return exchange;
}

bool FleetApply::NextExchange(Exchange& next) {
    const Clock::time_point now = Clock::now();
    // Without a per-server budget, the given end is kept as it is. With one, the deadline is now
    // plus the budget, capped at end if end is set. For example, with a 5 s budget and waitEnd 2 s
    // away, the deadline is 2 s away. The budget restarts with each connection of a server's own.
    const auto budget = [this, now](Clock::time_point end) {
        if (options_.limit.perServer.count() <= 0) return end;
        const Clock::time_point spent = now + options_.limit.perServer;
        return end == Clock::time_point{} ? spent : std::min(spent, end);
    };
    // Servers waiting to be asked again go before new servers; they already count in underWay_, so
    // the parallel limit does not hold them back.
    while (!ready_.empty()) {
        const std::size_t server = ready_.front();
        ready_.pop_front();
        const auto found = held_.find(server);
        if (found == held_.end()) continue;
        Held& held = found->second;
        if (interrupted_) {
            End(server, ApplyEnd::kInterrupted);
            continue;
        }
        const bool back = held.next == Asked::kBackIdentity;
        held.deadline = budget(back ? held.waitEnd : Clock::time_point{});
        // held.next is only ever kIdentity or kBackIdentity, so identity is what is asked either
        // way.
        next = Make(server, held, held.next, CMD_GET_IDENTITY);
        return true;
    }
    // A new server is started only when not stopped, when one is left, and when fewer than
    // parallel are under way. Its count is undone in End.
    if (stopped_ || next_ >= servers_.size() || underWay_ >= options_.parallel) return false;
    const std::size_t server = next_++;
    ++underWay_;
    Held& held = held_[server];
    held.result.at = servers_[server];
    held.firstTry = now;
    held.deadline = budget(Clock::time_point{});
    next = Make(server, held, Asked::kIdentity, CMD_GET_IDENTITY);
    return true;
}

bool FleetApply::ExchangeEnded(std::uint64_t tag, const ExchangeOutcome& outcome,
                               Exchange& followUp) {
    const std::size_t server = tag >> kAskedBits;
    const auto asked = static_cast<Asked>(tag & ((1U << kAskedBits) - 1));
    const auto found = held_.find(server);
    if (found == held_.end()) return false;
    Held& held = found->second;
    // A failed exchange is recorded in result.failure each time, retries included, so the failure
    // shown is the last one.
    const ControlRecord reply = ReplyOver(held.request, outcome.reply);
    const bool ok = outcome.error == 0 && CommandSucceeded(0, reply);
    if (!ok) Failed(held.result.failure, outcome, reply);
    switch (asked) {
        case Asked::kIdentity:
            if (!ok) {
                // A failure at the connect step means kNoConnection; any other failure means the
                // connection was made but no identity came back.
                held.result.read = outcome.error != 0 && outcome.step == ExchangeStep::kConnect
                                       ? ReadOutcome::kNoConnection
                                       : ReadOutcome::kNotIdentified;
            }
            // Returning true sends followUp on the same connection; returning false leaves the
            // server to a timer or to its end.
            return Identity(server, held, reply, ok, followUp);
        case Asked::kSettings:
            return Settings(server, held, reply, ok, followUp);
        case Asked::kCommand:
            return Command(server, held, outcome, reply, followUp);
        case Asked::kReadBack:
            return ReadBack(server, held, reply, ok, followUp);
        case Asked::kRestart:
            return Restarted(server, held, outcome, reply);
        case Asked::kBackIdentity:
            return BackIdentity(server, held, reply, ok, followUp);
        case Asked::kBackSettings:
            // If the settings at the new address fail to come back, the server goes back to asking
            // for its identity until waitEnd.
            return ok ? ReadBack(server, held, reply, true, followUp) : NotBackYet(server, held);
    }
    return false;
}

void FleetApply::Failed(CommandFailure& failure, const ExchangeOutcome& outcome,
                        const ControlRecord& reply) const {
    failure = CommandFailure{};
    failure.replyBytes = outcome.reply.size();
    if (outcome.error != 0) {
        failure.error = outcome.error;
    } else if (outcome.reply.size() > offsetof(ControlRecord, bStatus)) {
        failure.status = reply.bStatus;
    }
}

bool FleetApply::Identity(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                          Exchange& followUp) {
    if (!ok) {
        // firstTry is set only once, so retries do not stretch the wait. For example, with
        // answerWait 10 s, a failure 3 s after the first try is asked again, and one 10 s after
        // ends kNoAnswer.
        if (options_.answerWait.count() > 0 && !interrupted_ &&
            Clock::now() - held.firstTry < options_.answerWait) {
            AgainLater(server, held, Asked::kIdentity);
        } else {
            End(server, ApplyEnd::kNoAnswer);
        }
        return false;
    }
    held.result.before.identity = ReadIdentity(reply);
    // read stays kNoSettings until the settings reply is read.
    held.result.read = ReadOutcome::kNoSettings;
    followUp = Make(server, held, Asked::kSettings, CMD_GET_SETTINGS);
    return true;
}

bool FleetApply::Settings(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                          Exchange& followUp) {
    ApplyResult& result = held.result;
    if (!ok) {
        End(server, ApplyEnd::kNoAnswer);
        return false;
    }
    result.before.settings = ReadSettings(reply);
    result.read = ReadOutcome::kRead;
    // The caller decides only after the settings were read, from the record as it is now.
    std::optional<std::vector<PlannedCommand>> decision = client_.Decide(server, result.before);
    if (!decision) {
        End(server, ApplyEnd::kDeclined);
        return false;
    }
    result.commands = std::move(*decision);
    // Interrupt is checked after Decide, so an interrupted server ends with sent at 0 and its
    // commands recorded.
    if (result.commands.empty() || interrupted_) {
        End(server, result.commands.empty() ? ApplyEnd::kDone : ApplyEnd::kInterrupted);
        return false;
    }
    const PlannedCommand& first = result.commands.front();
    followUp = Make(server, held, Asked::kCommand, first.command, first.param1, first.param2);
    return true;
}

bool FleetApply::Command(std::size_t server, Held& held, const ExchangeOutcome& outcome,
                         const ControlRecord& reply, Exchange& followUp) {
    ApplyResult& result = held.result;
    if (outcome.error != 0 || !CommandSucceeded(0, reply)) {
        // A status from the server means it refused the command; no status means the exchange
        // itself failed.
        End(server, result.failure.status ? ApplyEnd::kRefused : ApplyEnd::kNoAnswer);
        return false;
    }
    ++result.sent;
    // After the last command the read-back is sent even if interrupted, since Interrupt stops a
    // server only between commands.
    if (result.sent == result.commands.size()) {
        followUp = Make(server, held, Asked::kReadBack, CMD_GET_SETTINGS);
        return true;
    }
    if (interrupted_) {
        End(server, ApplyEnd::kInterrupted);
        return false;
    }
    const PlannedCommand& step = result.commands[result.sent];
    followUp = Make(server, held, Asked::kCommand, step.command, step.param1, step.param2);
    return true;
}

bool FleetApply::ReadBack(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                          Exchange& followUp) {
    ApplyResult& result = held.result;
    if (!ok) {
        End(server, ApplyEnd::kNoAnswer);
        return false;
    }
    const bool back = result.restart == RestartStep::kSent;
    result.after = ReadSettings(reply);
    result.notHeld.clear();
    for (std::size_t i = 0; i < result.commands.size(); ++i) {
        const PlannedCommand& command = result.commands[i];
        // An address set is taken at the restart: it is seen only after one.
        if (command.setting == Setting::kAddress && !back) continue;
        if (!SettingHolds(result.after, command)) result.notHeld.push_back(i);
    }
    if (back) {
        result.restart = RestartStep::kBack;
        result.back =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held.restarted);
    }
    // commands is non-empty here, since Settings ended servers with none. Only the first command
    // is checked for an address setting.
    const bool addressSet = result.commands.front().setting == Setting::kAddress;
    // A restart is sent only when every checked value held, no restart was sent yet, the restart
    // option is on and the server was not interrupted. Without the option, a set address ends
    // kDone unchecked.
    if (result.notHeld.empty() && !back && addressSet && options_.restart && !interrupted_) {
        followUp = Make(server, held, Asked::kRestart, CMD_RESTART);
        return true;
    }
    End(server, result.notHeld.empty() ? ApplyEnd::kDone : ApplyEnd::kNotHeld);
    return false;
}

bool FleetApply::Restarted(std::size_t server, Held& held, const ExchangeOutcome& outcome,
                           const ControlRecord& reply) {
    ApplyResult& result = held.result;
    if (outcome.error != 0 || !CommandSucceeded(0, reply)) {
        result.restart = RestartStep::kRefused;
        End(server, result.failure.status ? ApplyEnd::kRefused : ApplyEnd::kNoAnswer);
        return false;
    }
    result.restart = RestartStep::kSent;
    held.restarted = Clock::now();
    // Each back exchange's deadline is also capped at waitEnd through NextExchange's budget.
    held.waitEnd = held.restarted + options_.restartWait;
    // From here on, the server is asked at the address command's first parameter, used as the
    // network-order address.
    result.at.sin_addr.s_addr = result.commands.front().param1;
    // This returns false: the restarted server is asked again only on a connection of its own,
    // after the timer.
    AgainLater(server, held, Asked::kBackIdentity);
    return false;
}

bool FleetApply::BackIdentity(std::size_t server, Held& held, const ControlRecord& reply, bool ok,
                              Exchange& followUp) {
    // A serial that differs from the one read before means another box now answers there, so the
    // server is treated as not back.
    if (ok && ReadIdentity(reply).serial == held.result.before.identity.serial) {
        followUp = Make(server, held, Asked::kBackSettings, CMD_GET_SETTINGS);
        return true;
    }
    return NotBackYet(server, held);  // nothing at the new address yet, or another box
}

bool FleetApply::NotBackYet(std::size_t server, Held& held) {
    if (interrupted_) {
        End(server, ApplyEnd::kInterrupted);
    } else if (Clock::now() < held.waitEnd) {
        AgainLater(server, held, Asked::kBackIdentity);
    } else {
        held.result.restart = RestartStep::kNotBack;
        End(server, ApplyEnd::kNoAnswer);
    }
    return false;
}

void FleetApply::AgainLater(std::size_t server, Held& held, Asked asked) {
    // A timer of 0 marks a server that is not waiting; Interrupt and End rely on that.
    held.next = asked;
    // The callback checks held_ again, because the server may have ended before the timer fired.
    // pool_.Start is what makes NextExchange pop the server from ready_.
    held.timer = loop_.After(kAskAgain, [this, server] {
        const auto found = held_.find(server);
        if (found == held_.end()) return;
        found->second.timer = 0;
        ready_.push_back(server);
        pool_.Start();
    });
}

void FleetApply::End(std::size_t server, ApplyEnd end) {
    const auto found = held_.find(server);
    if (found == held_.end()) return;
    if (found->second.timer != 0) loop_.Cancel(found->second.timer);
    // The result is moved out before erasing, so the server is already gone from held_ when the
    // client hears of it.
    ApplyResult result = std::move(found->second.result);
    held_.erase(found);
    result.end = end;
    // kDeclined, kRefused, kNoAnswer and kNotHeld all count as failures. With the default
    // maxFailures of 1, the first such end stops further servers from starting.
    if (end != ApplyEnd::kDone && end != ApplyEnd::kInterrupted) ++failures_;
    if (options_.maxFailures > 0 && failures_ >= options_.maxFailures) stopped_ = true;
    --underWay_;
    ++ended_;
    client_.Ended(server, result);
    if (stopped_ && underWay_ == 0) EndNotTried();
}

void FleetApply::EndNotTried() {
    // Each server not yet started ends with a default result carrying its address. Advancing next_
    // keeps NextExchange from starting it and stops a second call from reporting it twice.
    while (next_ < servers_.size()) {
        ApplyResult result;
        result.at = servers_[next_];
        ++ended_;
        client_.Ended(next_++, result);
    }
}

}  // namespace device
