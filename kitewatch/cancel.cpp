#include "kitewatch/cancel.h"

#include <nlohmann/json.hpp>

#include <map>
#include <utility>

#include "device/change_record/change_record.h"
#include "device/fleet_hosts.h"
#include "device/job_removal.h"
#include "device/port_number.h"
#include "device/printable.h"
#include "kitewatch/replies.h"
#include "kitewatch/request_target.h"

namespace kitewatch {
namespace {

namespace http = boost::beast::http;

// The longest job number taken.
constexpr std::size_t kJobMax = 32;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A job number as a queue lists it: visible ASCII, no blank.
bool GoodJob(const std::string& job) {
    if (job.empty() || job.size() > kJobMax) return false;
    for (const char c : job) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// The fields of a JSON body: strings, the job a string or a whole number.
bool ReadJsonBody(const Request& request, std::map<std::string, std::string>* fields) {
    const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
    if (!body.is_object()) return false;
    for (const char* key : {"host", "port", "job"}) {
        const auto found = body.find(key);
        if (found == body.end()) continue;
        if (found->is_string()) {
            (*fields)[key] = found->get<std::string>();
        } else if (std::string_view(key) == "job" && found->is_number_unsigned()) {
            (*fields)[key] = std::to_string(found->get<unsigned long long>());
        } else {
            return false;
        }
    }
    return true;
}

std::string NoPortText(const CancelAsked& asked) {
    return asked.host + " has no port " + device::PortName(asked.port);
}

std::string JobText(const device::JobInHand& job) {
    return job.file + " (user " + job.user + ", host " + job.host + ")";
}

// The job named is not the one in hand (or none is): nothing was sent.
Reply NotInHand(const std::string& where, const CancelAsked& asked,
                const device::JobRemoval& removal) {
    const std::string named = where + ": job " + asked.job;
    if (removal.outcome == device::RemovalOutcome::kNoJobInHand) {
        return OutcomeReply(409, false, named + " is no longer in hand (none is); nothing removed");
    }
    const device::JobInHand& job = removal.job;
    if (job.number.empty()) {
        return OutcomeReply(409, false,
                            named + " cannot be told from the job in hand, " + JobText(job) +
                                ": the queue lists no job numbers; nothing removed");
    }
    return OutcomeReply(409, false,
                        named + " is no longer in hand (in hand now: job " + job.number + ", " +
                            JobText(job) + "); nothing removed");
}

// What the removal came to, said as the page shows it.
Reply CancelReply(const CancelAsked& asked, const device::JobRemoval& removal) {
    const std::string where = std::string(device::PortName(asked.port)) + " of " + asked.host;
    switch (removal.outcome) {
        case device::RemovalOutcome::kNoConnection:
        case device::RemovalOutcome::kNotIdentified:
        case device::RemovalOutcome::kQueueNotAnswered:
            return OutcomeReply(502, false, "the queue state of " + where + " was not answered");
        case device::RemovalOutcome::kNoSuchPort:
            return OutcomeReply(400, false, NoPortText(asked));
        case device::RemovalOutcome::kNoJobInHand:
        case device::RemovalOutcome::kDeclined:
            return NotInHand(where, asked, removal);
        case device::RemovalOutcome::kNotSent:
            return OutcomeReply(502, false, "the remove command could not be sent to " + where);
        case device::RemovalOutcome::kRemoved:
            break;
    }
    return OutcomeReply(
        200, true,
        where + ": removed the job in hand, job " + asked.job + ", " + JobText(removal.job));
}

class Cancel final : public NetworkThread::Work {
  public:
    Cancel(CancelAsked asked, const sockaddr_in& address, std::chrono::milliseconds limit,
           std::function<void(Reply reply)> answer)
        : asked_(std::move(asked)), address_(address), limit_(limit), answer_(std::move(answer)) {}

    void Start(NetworkThread& thread) override {
        thread_ = &thread;
        // Removed only while the job in hand is the one named, as the queue lists it now.
        const std::string job = asked_.job;
        run_ = std::make_unique<device::JobRemovalRun>(
            thread.Loop(), address_, device::TimeLimit::PerServer(limit_), asked_.port,
            [job](const device::JobInHand& inHand) { return inHand.number == job; },
            [this](device::JobRemoval& removal) {
                device::change_record::RecordWebCancel(asked_.operatorName, asked_.host,
                                                       asked_.port, removal);
                answer_(CancelReply(asked_, removal));
                thread_->End(this);
            });
        run_->Start();
    }

  private:
    CancelAsked asked_;
    sockaddr_in address_;
    std::chrono::milliseconds limit_;
    std::function<void(Reply reply)> answer_;
    NetworkThread* thread_ = nullptr;
    std::unique_ptr<device::JobRemovalRun> run_;
};

}  // namespace

std::optional<Reply> ReadCancelBody(const Request& request, CancelAsked* asked) {
    std::map<std::string, std::string> fields;
    const auto type = request.find(http::field::content_type);
    const std::string contentType =
        type == request.end() ? std::string() : Lower(std::string_view(type->value()));
    const bool json = contentType.rfind("application/json", 0) == 0;
    const bool read = json ? ReadJsonBody(request, &fields) : ParseForm(request.body(), &fields);
    if (!read || fields.count("host") == 0 || fields.count("port") == 0 ||
        fields.count("job") == 0) {
        return OutcomeReply(400, false,
                            json ? "a JSON object with \"host\", \"port\" and \"job\" expected"
                                 : "host, port and job expected");
    }
    asked->host = fields["host"];
    asked->job = fields["job"];
    asked->port = device::PortNumberOf(fields["port"]);
    if (asked->port == 0) {
        return OutcomeReply(
            400, false,
            "unknown port '" + device::Printable(fields["port"]) + "' (LPT1, LPT2, COM1 or COM2)");
    }
    if (!GoodJob(asked->job)) {
        return OutcomeReply(400, false,
                            "the job '" + device::Printable(asked->job) +
                                "' is no job number as the queue lists it");
    }
    return std::nullopt;
}

std::optional<Reply> CheckAtLastPoll(const Snapshot& snapshot, const CancelAsked& asked,
                                     sockaddr_in* address) {
    const std::optional<device::HostAnswer> server = snapshot.Find(asked.host);
    if (!server) {
        return OutcomeReply(404, false,
                            "no server '" + device::Printable(asked.host) + "' in the fleet");
    }
    if (server->answer == nullptr || !device::Identified(*server->answer)) {
        return OutcomeReply(409, false, asked.host + " did not answer at the last poll");
    }
    if (!server->answer->reading.identity.ports.Has(asked.port)) {
        return OutcomeReply(400, false, NoPortText(asked));
    }
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = server->askedAt;
    return std::nullopt;
}

std::unique_ptr<NetworkThread::Work> MakeCancel(CancelAsked asked, const sockaddr_in& address,
                                                std::chrono::milliseconds limit,
                                                std::function<void(Reply reply)> answer) {
    return std::make_unique<Cancel>(std::move(asked), address, limit, std::move(answer));
}

}  // namespace kitewatch
