/*
 * Follows up each server it is handed, on the event loop through an exchange pool. Begin keys a
 * Box by a fresh tag and arms a timer. When the timer fires, the tag is queued in ready_ and the
 * pool pulls an identity request through NextExchange. ExchangeEnded then walks the box through
 * its steps: identity, the settings read, then each planned command, with each good reply
 * producing the next exchange. A failed identity is retried until kAnswerWait; any later failure
 * is final, and Finish or Fail hand a FollowUpResult to End, which erases the box.
 */
#include "kitectl/provision_follow_up.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device/control_exchange.h"
#include "device/host_file/host_file_append.h"
#include "device/printable.h"
#include "device/queue_view.h"
#include "device/settings.h"
#include "kitectl/exit_codes.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between attempts to reach a server at its new address.
constexpr std::chrono::seconds kAttemptPause{1};
// The most a follow-up waits for the host file's lock.
constexpr std::chrono::seconds kHostFileWait{5};

// Why a command got no reply that says anything: the socket's error, or a reply too
// short to carry a status; empty when the reply carries one.
std::string NoReplyText(const device::ExchangeOutcome& outcome) {
    if (outcome.error != 0) return device::ErrorText(outcome.error);
    if (outcome.reply.empty()) return "the connection was closed";
    // The reply must reach past bStatus's offset within a ControlRecord: a size equal to that
    // offset ends just before the status byte.
    if (outcome.reply.size() <= offsetof(device::ControlRecord, bStatus)) {
        return "a reply of " + std::to_string(outcome.reply.size()) +
               " bytes, too short to carry a status";
    }
    return "";
}

std::string Dotted(std::uint32_t address) {
    return platform::net::InetNtoa(address).c_str();
}

// A command of the plan in words: "subnet mask 255.255.0.0".
std::string CommandText(const device::PlannedCommand& command) {
    // Only kGateway is worded as a gateway; every other setting is worded as the subnet mask, with
    // param1 shown dotted.
    return std::string(command.setting == device::Setting::kGateway ? "gateway " : "subnet mask ") +
           Dotted(command.param1);
}

// "not-sent" as words: "not sent".
std::string StatusWords(std::string status) {
    std::replace(status.begin(), status.end(), '-', ' ');
    return status;
}

// The line's settings with how each went: done, refused, not sent, or unchanged (it was
// so already).
void DescribeSettings(const TableEntry& entry,
                      const std::optional<std::vector<device::PlannedCommand>>& plan,
                      std::size_t done, const char* failed, FollowUpResult* result) {
    const struct {
        const char* key;
        const char* words;
        device::Setting setting;
        const std::optional<std::uint32_t>& value;
    } settings[] = {{"gateway", "gateway", device::Setting::kGateway, entry.gateway},
                    {"mask", "subnet mask", device::Setting::kSubnetMask, entry.mask}};
    for (const auto& s : settings) {
        // A setting the line leaves out is not reported, so a line with neither yields an empty
        // list and text.
        if (!s.value) continue;
        // Without a plan the follow-up stopped before the settings were read, so nothing was sent.
        const char* status = "not-sent";  // the settings were not read
        if (plan) {
            // The plan holds only settings that differ, so one the line gives but the plan lacks
            // was already so. With plan [gateway, mask], done 1 and failed "refused", gateway is
            // done and mask refused; with failed null and done 2, both are done.
            const auto planned = std::find_if(
                plan->begin(), plan->end(), [&](const auto& c) { return c.setting == s.setting; });
            const auto index = static_cast<std::size_t>(planned - plan->begin());
            status = planned == plan->end()               ? "unchanged"
                     : index < done                       ? "done"
                     : index == done && failed != nullptr ? failed
                                                          : "not-sent";
        }
        result->settings.push_back(
            {{"setting", s.key}, {"value", Dotted(*s.value)}, {"status", status}});
        if (!result->settingsText.empty()) result->settingsText += ", ";
        // In the text, "done" reads as "set" and the others with hyphens turned to spaces.
        result->settingsText +=
            std::string(s.words) + " " + Dotted(*s.value) + " " +
            (std::strcmp(status, "done") == 0 ? std::string("set") : StatusWords(status));
    }
}

}  // namespace

// The pool is made last, from *this as its ExchangeClient, so it calls back into NextExchange and
// ExchangeEnded.
FollowUps::FollowUps(platform::net::EventLoop& loop, std::chrono::milliseconds attemptLimit,
                     std::optional<std::string> hostsFile, Ended ended)
    : loop_(loop),
      attemptLimit_(attemptLimit),
      hostsFile_(std::move(hostsFile)),
      ended_(std::move(ended)),
      pool_(std::make_unique<device::ExchangePool>(loop,
                                                   static_cast<device::ExchangeClient&>(*this),
                                                   device::TimeLimit::Of(attemptLimit), 0)) {}

// Pending retry timers are cancelled so none fires into a destroyed object; the pool ends while
// the boxes holding its requests still exist.
FollowUps::~FollowUps() {
    for (const auto& [tag, box] : boxes_) loop_.Cancel(box.retry);
    pool_.reset();
}

void FollowUps::Begin(const TableEntry& entry) {
    // A serial already under way is not started twice.
    for (const auto& [tag, box] : boxes_) {
        if (box.entry.serial == entry.serial) return;
    }
    const std::uint64_t tag = nextTag_++;
    Box& box = boxes_[tag];
    box.entry = entry;
    // Both the kAnswerWait budget and the reported seconds count from here.
    box.answeredAt = Clock::now();
    box.lastError = "not tried";
    Schedule(tag, box);
}

void FollowUps::Schedule(std::uint64_t tag, Box& box) {
    // When the pause is over, the timer is marked gone, the tag is queued and the pool is started
    // so it pulls the attempt.
    box.retry = loop_.After(kAttemptPause, [this, tag] {
        boxes_.at(tag).retry = 0;
        ready_.push_back(tag);
        pool_->Start();
    });
}

device::Exchange FollowUps::Control(std::uint64_t tag, Box& box, std::uint8_t command,
                                    std::uint32_t param1, std::uint32_t param2) const {
    // The request is built inside the box because the exchange only points at it; the std::map
    // keeps each Box at one address.
    device::BuildRequest(box.request, command, param1, param2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(device::CONTROL_PORT);
    to.sin_addr.s_addr = box.entry.address;
    // Every step of one attempt shares the deadline set in NextExchange, so identity, settings
    // read and commands must all fit in attemptLimit together.
    return {.tag = tag,
            .to = to,
            .request = {reinterpret_cast<const char*>(&box.request), sizeof box.request},
            .replyMax = sizeof(device::ControlRecord),
            .read = device::ReplyRead::kOneReceive,
            .deadline = box.deadline,
            .hint = &box};
}

bool FollowUps::NextExchange(device::Exchange& next) {
    if (ready_.empty()) return false;
    const std::uint64_t tag = ready_.front();
    ready_.pop_front();
    Box& box = boxes_.at(tag);
    // Each attempt starts over at identity with a fresh deadline.
    box.step = Step::kIdentity;
    box.deadline = Clock::now() + attemptLimit_;
    next = Control(tag, box, device::CMD_GET_IDENTITY);
    return true;
}

bool FollowUps::ExchangeEnded(std::uint64_t tag, const device::ExchangeOutcome& outcome,
                              device::Exchange& followUp) {
    const auto found = boxes_.find(tag);
    if (found == boxes_.end()) return false;
    Box& box = found->second;
    const std::string noReply = NoReplyText(outcome);
    const device::ControlRecord reply = device::ReplyOver(box.request, outcome.reply);
    if (box.step == Step::kIdentity) {
        // A failed identity is not final: the server may still be taking its address.
        if (!noReply.empty() || !device::CommandSucceeded(0, reply)) {
            box.lastError = noReply.empty()
                                ? "identity refused: status " + std::to_string(reply.bStatus)
                                : noReply;
            TryAgain(tag, box);
            return false;
        }
        return Identified(tag, box, reply, followUp);
    }
    // From here any failure is final; the text names the settings read or the command at index
    // done.
    const std::string what = box.step == Step::kSettings ? std::string("settings command")
                                                         : CommandText((*box.plan)[box.done]);
    const std::string& address = box.entry.addressText;
    if (!noReply.empty()) {
        Fail(tag, box, kNoAnswer, "no-answer",
             "no answer from " + address + " to the " + what + " (" + noReply + ")");
        return false;
    }
    if (!device::CommandSucceeded(0, reply)) {
        Fail(tag, box, kRefused, "refused",
             address + " refused the " + what + ": status " + std::to_string(reply.bStatus));
        return false;
    }
    if (box.step == Step::kSettings) return SettingsRead(tag, box, reply, followUp);
    // Counting the success first makes done point at the next command, or at the plan's end.
    ++box.done;
    return SendNext(tag, box, followUp);
}

bool FollowUps::Identified(std::uint64_t tag, Box& box, const device::ControlRecord& reply,
                           device::Exchange& followUp) {
    box.identity = device::ReadIdentity(reply);
    const std::string serial = box.identity.SerialText();
    // Another server at the address ends the follow-up at once under kNoAnswer, with no retry.
    if (serial != box.entry.serial) {
        Fail(tag, box, kNoAnswer, "other-server",
             box.entry.addressText + " answered as " + device::Printable(serial) + ", not as " +
                 box.entry.serial);
        return false;
    }
    if (!box.entry.HasSettings()) {
        Finish(tag, box);
        return false;
    }
    box.step = Step::kSettings;
    followUp = Control(tag, box, device::CMD_GET_SETTINGS);
    return true;
}

bool FollowUps::SettingsRead(std::uint64_t tag, Box& box, const device::ControlRecord& reply,
                             device::Exchange& followUp) {
    device::ShownSettings shown;
    device::RememberShown(device::ReadSettings(reply), box.identity.ports, shown);
    // The wanted settings are those shown with the line's gateway and mask put over them; an empty
    // plan finishes at once with all of them unchanged.
    device::SetEntries entries = device::EntriesAsShown(shown);
    if (box.entry.gateway) entries.gateway = *box.entry.gateway;
    if (box.entry.mask) entries.subnetMask = *box.entry.mask;
    box.plan = device::PlanSet(shown, entries, box.identity.ports);
    box.done = 0;
    return SendNext(tag, box, followUp);
}

bool FollowUps::SendNext(std::uint64_t tag, Box& box, device::Exchange& followUp) {
    if (box.done == box.plan->size()) {
        Finish(tag, box);
        return false;
    }
    const device::PlannedCommand& command = (*box.plan)[box.done];
    box.step = Step::kCommand;
    followUp = Control(tag, box, command.command, command.param1, command.param2);
    return true;
}

void FollowUps::TryAgain(std::uint64_t tag, Box& box) {
    // Answered at 0 s, an attempt failing at 59.2 s gives 60.2 ≥ 60 and fails; one failing at 58.5
    // s schedules another for 59.5 s.
    if (Clock::now() + kAttemptPause >= box.answeredAt + kAnswerWait) {
        Fail(tag, box, kNoAnswer, "not-answering",
             "did not answer at " + box.entry.addressText + " as " + box.entry.serial + " within " +
                 std::to_string(kAnswerWait.count()) + " s (" + box.lastError + ")");
        return;
    }
    Schedule(tag, box);
}

void FollowUps::Finish(std::uint64_t tag, Box& box) {
    FollowUpResult result;
    DescribeSettings(box.entry, box.plan, box.done, nullptr, &result);
    // The host file is written only after every setting went through; kAllThere is success with
    // added false.
    if (hostsFile_) {
        const device::host_file::AppendResult appended =
            device::host_file::AppendNames(*hostsFile_, {box.entry.addressText}, kHostFileWait);
        using Outcome = device::host_file::AppendResult::Outcome;
        if (appended.outcome == Outcome::kAdded || appended.outcome == Outcome::kAllThere) {
            result.added = appended.outcome == Outcome::kAdded;
        } else {
            result.exitCode = kSystemError;
            result.reason = "hosts-file";
            result.failure = "not added to the host file '" + device::Printable(*hostsFile_) +
                             "': " + appended.why;
        }
    }
    End(tag, box, std::move(result));
}

void FollowUps::Fail(std::uint64_t tag, Box& box, int exitCode, const char* reason,
                     std::string words) {
    FollowUpResult result;
    result.exitCode = exitCode;
    result.reason = reason;
    result.failure = std::move(words);
    // The command at index done is the one left without success.
    DescribeSettings(box.entry, box.plan, box.done,
                     exitCode == kRefused ? "refused" : "not-answered", &result);
    End(tag, box, std::move(result));
}

void FollowUps::End(std::uint64_t tag, Box& box, FollowUpResult result) {
    result.entry = box.entry;
    result.seconds = std::chrono::duration<double>(Clock::now() - box.answeredAt).count();
    // The entry is copied before the box is erased, and the box goes before the callback, so the
    // callback may Begin the same serial again.
    boxes_.erase(tag);
    ended_(result);
}

}  // namespace kitectl
