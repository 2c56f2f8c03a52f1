/*
 * Turns each managed server's plan and, for those sent to, how the apply ended into one report
 * line, one JSON object, a count per result key and the exit status. Report walks every server in
 * plan order: a target finds its Outcome through the map from server index to target position and
 * is told by SayTarget, which passes every ending but done and declined to SayFailed; any other
 * server is told by SayOther from its plan status. FieldList, SentAndNot and Applied name fields
 * from comparison.changes split at result.sent. ShowPlan prints the plan before anything is sent,
 * in text mode only.
 */
#include "kitectl/config_apply_report.h"

#include <cstdio>
#include <map>

#include "device/printable.h"
#include "device/queue_view.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "platform/net/inet_address.h"

namespace kitectl::config {
namespace {

namespace sf = device::settings_file;
using device::ApplyEnd;
using device::RestartStep;

// How a server ends, for the report: its JSON key, its words, and how it weighs on the
// exit status.
struct Said {
    // The key is the JSON result and the name counted in the summary, where its underscores become
    // spaces.
    const char* key;
    std::string words;
    // Report ranks this: kRefused wins over kNoAnswer, which wins over kSuccess.
    int exitCode;
};

// Names changes from `from` up to but not including `to`, and stops at the end of changes too; for
// [a, b, c], from 1 to 3 gives "b, c".
std::string FieldList(const std::vector<sf::Change>& changes, std::size_t from, std::size_t to) {
    std::string list;
    for (std::size_t i = from; i < to && i < changes.size(); ++i) {
        list += (list.empty() ? "" : ", ") + changes[i].field.Name();
    }
    return list;
}

// Checked in this order: a status in the reply, then an error code, then no reply bytes at all,
// and last the byte count of the reply.
std::string Why(const device::CommandFailure& failure) {
    if (failure.status) return "status " + std::to_string(*failure.status);
    if (failure.error != 0) return device::ErrorText(failure.error);
    if (failure.replyBytes == 0) return "the connection was closed";
    return "a reply of " + std::to_string(failure.replyBytes) + " bytes";
}

// "; sent: a, b; not sent: c" (or "; nothing sent").
std::string SentAndNot(const ManagedServer& server, const device::ApplyResult& result) {
    const auto& changes = server.comparison.changes;
    // result.sent counts the fields sent, in the order of changes; with [a, b, c] and sent 1 this
    // gives "; sent: a; not sent: b, c".
    if (result.sent == 0) return "; nothing sent";
    std::string text = "; sent: " + FieldList(changes, 0, result.sent);
    if (result.sent < changes.size())
        text += "; not sent: " + FieldList(changes, result.sent, changes.size());
    return text;
}

std::string Applied(const ManagedServer& server, const device::ApplyResult& result) {
    const auto& changes = server.comparison.changes;
    std::string text = "applied: " + FieldList(changes, 0, changes.size());
    // Only the first change is checked for the address field, and the restart wording below also
    // takes the new address from the first change.
    const bool address = !changes.empty() && changes.front().field.kind == sf::FieldKind::kAddress;
    if (address && result.restart == RestartStep::kNone) {
        text += "; the new address " + sf::ValueText(changes.front().after) +
                " is taken at the restart (--restart, or kitectl restart " +
                device::Printable(server.host) + ")";
    }
    if (result.restart == RestartStep::kBack) {
        char seconds[32];
        // The back duration's count is divided by 1000 and printed with one decimal, so 1500 gives
        // "after 1.5 s".
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      static_cast<double>(result.back.count()) / 1000);
        text += "; restarted, answering at " + sf::ValueText(changes.front().after) + " after " +
                seconds + " s";
    }
    return text;
}

Said SayFailed(const ManagedServer& server, const Outcome& outcome, const ApplyFacts& facts) {
    const device::ApplyResult& result = outcome.result;
    const auto& changes = server.comparison.changes;
    switch (result.end) {
        case ApplyEnd::kRefused:
            // A refused restart comes after every field was applied, so the line starts from
            // Applied's wording.
            if (result.restart == RestartStep::kRefused) {
                return {"refused",
                        Applied(server, result) + "; the restart was refused (" +
                            Why(result.failure) + ")",
                        kRefused};
            }
            // changes[result.sent] is the field refused: those before it were sent and those after
            // it were not; with [a, b, c] and sent 1 this reads "refused: b (...); sent before it:
            // a; not sent: c".
            return {"refused",
                    "refused: " + changes[result.sent].field.Name() + " (" + Why(result.failure) +
                        ")" +
                        (result.sent > 0 ? "; sent before it: " + FieldList(changes, 0, result.sent)
                                         : "") +
                        (result.sent + 1 < changes.size()
                             ? "; not sent: " + FieldList(changes, result.sent + 1, changes.size())
                             : ""),
                    kRefused};
        case ApplyEnd::kNoAnswer:
            if (result.restart == RestartStep::kNotBack) {
                char limit[32];
                // %g prints 60 as "60" and 2.5 as "2.5".
                std::snprintf(limit, sizeof limit, "%g", facts.waitSeconds);
                return {"no_answer",
                        Applied(server, result) + "; restarted, but did not answer at " +
                            sf::ValueText(changes.front().after) + " within " + limit + " s",
                        kNoAnswer};
            }
            return {"no_answer",
                    "no answer (" + Why(result.failure) + ")" + SentAndNot(server, result),
                    kNoAnswer};
        case ApplyEnd::kNotHeld: {
            // A record is built from the identity read before and the settings read after, so each
            // index in notHeld names its field's value as it reads now.
            device::DeviceReading reading;
            reading.identity = result.before.identity;
            reading.settings = result.after;
            const sf::ServerRecord now = sf::RecordOf(reading);
            std::string text = "not as planned:";
            std::string separator = " ";
            for (const std::size_t i : result.notHeld) {
                const sf::Change& change = changes[i];
                text += separator + change.field.Name() + " reads " +
                        sf::ValueText(now.Value(change.field)) + ", not " +
                        sf::ValueText(change.after);
                separator = ", ";
            }
            // A field that did not hold weighs on the exit status as a refusal does.
            return {"not_held", text, kRefused};
        }
        case ApplyEnd::kInterrupted:
            return {"interrupted", "interrupted" + SentAndNot(server, result), kRefused};
        case ApplyEnd::kNotTried:
            // Not tried comes either from the interrupt or from --max-failures being reached; the
            // text names whichever applies.
            return {"not_tried",
                    facts.interrupted ? std::string("not tried (interrupted)")
                                      : "not tried (" + std::to_string(facts.maxFailures) +
                                            (facts.maxFailures == 1 ? " server" : " servers") +
                                            " failed: --max-failures)",
                    kRefused};
        case ApplyEnd::kDone:
        case ApplyEnd::kDeclined:
            break;
    }
    // Done and declined are told by SayTarget before it calls this, so this empty result is not
    // expected to be used.
    return {"", "", kSuccess};
}

Said SayTarget(const ManagedServer& server, const Outcome& outcome, bool adopted,
               const ApplyFacts& facts) {
    const device::ApplyResult& result = outcome.result;
    // Declined means the Applier found the record read again to differ from the one the plan read.
    if (result.end == ApplyEnd::kDeclined) {
        // A different serial is reported ahead of any list of changed fields.
        if (outcome.staleSerial) {
            return {"stale",
                    "stale: another box answers (serial " + device::Printable(outcome.nowSerial) +
                        "; the plan read " + device::Printable(server.record->SerialText()) +
                        "); nothing sent",
                    kRefused};
        }
        std::string fields;
        for (const sf::Field& field : outcome.stale)
            fields += (fields.empty() ? "" : ", ") + field.Name();
        return {"stale", "stale: changed since the plan (" + fields + "); nothing sent", kRefused};
    }
    if (result.end != ApplyEnd::kDone) return SayFailed(server, outcome, facts);
    // A target with no changes is a server in sync from a saved plan, read again only to report
    // how it ends.
    if (server.comparison.changes.empty()) return {"in_sync", "in sync", kSuccess};
    std::string words = Applied(server, result);
    if (adopted) {
        words += "; adopted: the entry of serial " + *server.entry->serial.value +
                 " applied to this box (serial " + device::Printable(server.record->SerialText()) +
                 "): write its serial into the settings file";
    }
    return {"applied", words, kSuccess};
}

// Tells the servers that were not sent to, from their status in the plan.
Said SayOther(const ManagedServer& server) {
    switch (server.status) {
        case Status::kInSync:
            return {"in_sync", "in sync", kSuccess};
        case Status::kIdentityMismatch:
            return {"identity_mismatch",
                    "identity mismatch: serial " + device::Printable(server.record->SerialText()) +
                        ", the file names " + *server.entry->serial.value +
                        "; nothing sent (--adopt " + device::Printable(server.host) +
                        " applies the entry to this box)",
                    kRefused};
        case Status::kNoAnswer:
        case Status::kDiffers:
            break;
    }
    // No answer and differs both end here with the server's own reason, for instance "did not
    // answer when the plan was made" from a saved plan.
    return {"no_answer", server.why + "; nothing sent", kNoAnswer};
}

nlohmann::json ChangesJson(const ManagedServer& server, const device::ApplyResult* result) {
    nlohmann::json changes = nlohmann::json::array();
    const auto& planned = server.comparison.changes;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        std::string sent = "not_sent";
        // A per-change state other than not_sent is given only when the record was read and the
        // apply was not declined.
        if (result != nullptr && result->read == device::ReadOutcome::kRead &&
            result->end != ApplyEnd::kDeclined) {
            if (i < result->sent) {
                sent = "done";
            } else if (i == result->sent && result->restart == RestartStep::kNone &&
                       (result->end == ApplyEnd::kRefused || result->end == ApplyEnd::kNoAnswer)) {
                sent = result->end == ApplyEnd::kRefused ? "refused" : "no_answer";
            }
        }
        changes.push_back({{"field", planned[i].field.Name()},
                           {"before", planned[i].before},
                           {"after", planned[i].after},
                           {"sent", sent}});
    }
    return changes;
}

// For no restart, null is returned, and Report writes a JSON null.
const char* RestartKey(RestartStep step) {
    switch (step) {
        case RestartStep::kNone:
            return nullptr;
        case RestartStep::kRefused:
            return "refused";
        case RestartStep::kSent:
            return "sent";
        case RestartStep::kNotBack:
            return "not_back";
        case RestartStep::kBack:
            return "back";
    }
    return nullptr;
}

}  // namespace

void ShowPlan(const Output& out, const std::vector<ManagedServer>& servers) {
    if (out.Json()) return;
    std::string text = "plan:\n";
    for (const ManagedServer& server : servers) {
        // Each line of the server's plan, indented under "plan:".
        const std::string plan = PlanText(server);
        // Each line keeps its newline so the indented lines join into one block; start moves past
        // each newline until the plan is used up.
        for (std::size_t start = 0; start < plan.size();) {
            const std::size_t end = plan.find('\n', start);
            text += "  " + plan.substr(start, end - start + 1);
            start = end == std::string::npos ? plan.size() : end + 1;
        }
    }
    out.Text(text + CountText(CountOf(servers)) + "\n");
    // Flushed so the plan is shown before any confirmation question.
    std::fflush(stdout);
}

int Report(Output& out, const std::vector<ManagedServer>& servers,
           const std::vector<std::size_t>& targets, const std::vector<Outcome>& outcomes,
           const std::set<std::string>& adopted, const ApplyFacts& facts) {
    // Maps a server's index to its position in targets, which is also its position in outcomes.
    std::map<std::size_t, std::size_t> targetOf;
    for (std::size_t t = 0; t < targets.size(); ++t) targetOf[targets[t]] = t;
    std::map<std::string, std::size_t> counts;
    int exitCode = kSuccess;
    std::string text = "result:\n";
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const ManagedServer& server = servers[i];
        const auto target = targetOf.find(i);
        const Outcome* outcome = target != targetOf.end() ? &outcomes[target->second] : nullptr;
        const bool adoptedHere = adopted.count(server.host) != 0;
        const Said said =
            outcome != nullptr ? SayTarget(server, *outcome, adoptedHere, facts) : SayOther(server);
        ++counts[said.key];
        // Any refusal sets kRefused; no answer only replaces success, so it never hides a refusal.
        if (said.exitCode == kRefused || (said.exitCode == kNoAnswer && exitCode == kSuccess)) {
            exitCode = said.exitCode;
        }
        text += "  " + Who(server) + ": " + said.words + "\n";
        nlohmann::json json = PlanJson(server);
        json["result"] = said.key;
        json["words"] = said.words;
        json["adopted"] = outcome != nullptr && adoptedHere;
        json["changes"] = ChangesJson(server, outcome != nullptr ? &outcome->result : nullptr);
        const char* restart = outcome != nullptr ? RestartKey(outcome->result.restart) : nullptr;
        json["restart"] = restart != nullptr ? nlohmann::json(restart) : nlohmann::json(nullptr);
        list.push_back(std::move(json));
    }
    std::string summary =
        std::to_string(servers.size()) + (servers.size() == 1 ? " server" : " servers");
    std::string separator = ": ";
    // counts is ordered by key, so the summary lists results alphabetically, e.g. "3 servers: 2
    // applied, 1 no answer".
    for (const auto& [key, count] : counts) {
        std::string words = key;
        for (char& c : words) c = c == '_' ? ' ' : c;
        summary += separator + std::to_string(count) + " " + words;
        separator = ", ";
    }
    out.Text(text + summary + "\n");
    out.Document()["servers"] = std::move(list);
    out.Document()["counts"] = counts;
    out.Document()["interrupted"] = facts.interrupted;
    out.Document()["ok"] = exitCode == kSuccess;
    // In text mode a failed run also names the command on standard error; the JSON document
    // carries ok instead.
    if (exitCode != kSuccess && !out.Json()) {
        std::fprintf(stderr, "kitectl: %s: not every server ends in sync\n", out.Command().c_str());
    }
    return out.Succeed(exitCode);
}

}  // namespace kitectl::config
