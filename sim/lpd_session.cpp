/*
 * Runs one line printer daemon connection as a byte-driven state machine: Feed gathers command and
 * subcommand lines, counts file bodies and checks the zero byte after each file. Command switches
 * to subcommands for a receive-job request; Subcommand accepts a file, FileDone records it, and
 * CommitIfComplete turns the control file and the data files it names into a queued job. The job
 * under receipt lives in control_, controlName_ and dataFiles_, which DropJob empties after a
 * commit, abort, refusal or broken transfer.
 */
#include "lpd_session.h"

#include <algorithm>

#include "device_model.h"

namespace sim {
namespace {
// The one-byte answers: zero accepts, one refuses.
constexpr char kAck = '\0';
constexpr char kRefuse = '\1';
}  // namespace

SessionStep LpdSession::Feed(std::string_view in, std::string& out) {
    while (!in.empty()) {
        switch (state_) {
            case State::kCommand:
            case State::kSubcommand: {
                const std::size_t lf = in.find('\n');
                const std::size_t take = lf == std::string_view::npos ? in.size() : lf;
                // The limit counts the line feed, so at most 1023 bytes may precede it; a longer
                // line closes the connection unanswered.
                if (line_.size() + take >= kMaxLpdLine) return SessionStep::kCloseNow;
                line_.append(in.substr(0, take));
                if (lf == std::string_view::npos) return SessionStep::kContinue;
                in.remove_prefix(lf + 1);
                const std::string line = std::move(line_);
                line_.clear();
                const SessionStep step =
                    state_ == State::kCommand ? Command(line, out) : Subcommand(line, out);
                if (step != SessionStep::kContinue) {
                    // Once closing is asked for, any later bytes hit kClosing and close at once.
                    state_ = State::kClosing;
                    return step;
                }
                break;
            }
            case State::kFileBody: {
                // Never takes more than the bytes still announced, so a chunk holding a file's end
                // and its zero byte is split here; only a control file's bytes are kept.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(fileLeft_, in.size()));
                if (fileIsControl_) controlText_.append(in.substr(0, take));
                fileLeft_ -= take;
                in.remove_prefix(take);
                if (fileLeft_ == 0) state_ = State::kFileEnd;
                break;
            }
            case State::kFileEnd:
                // A file must end with a zero byte; anything else discards the partial job and
                // closes.
                if (in.front() != '\0') {
                    DropJob();
                    state_ = State::kClosing;
                    return SessionStep::kCloseNow;
                }
                in.remove_prefix(1);
                FileDone(out);
                state_ = State::kSubcommand;
                break;
            case State::kClosing:
                return SessionStep::kCloseNow;
        }
    }
    return SessionStep::kContinue;
}

SessionStep LpdSession::Command(const std::string& line, std::string& out) {
    hasRequest_ = true;
    const auto parsed = ParseLpdLine(line);
    if (!parsed) return SessionStep::kCloseNow;
    const auto port = PortFromQueueName(parsed->queue);
    const Device& device = fleet_.DeviceAt(device_);
    // A queue is here only when its name maps to a port the device has.
    const bool here = port && device.port(*port).present;
    switch (parsed->code) {
        case 0x01:
            return SessionStep::kCloseNow;
        case 0x02:
            if (!here) {
                out += kRefuse;
                return SessionStep::kCloseAfterFlush;
            }
            queue_ = *port;
            out += kAck;
            state_ = State::kSubcommand;
            return SessionStep::kContinue;
        case 0x03:
        case 0x04:
            if (!here) {
                // The client's queue name is cleaned and capped at 32 characters before it is
                // echoed.
                out += CleanText(parsed->queue, 32) + ": no such queue on this print server\n";
            } else if (parsed->code == 0x03) {
                out += ShortStateLine(device.port(*port), parsed->queue);
            } else {
                out += LongStateLine(device.port(*port));
            }
            return SessionStep::kCloseAfterFlush;
        case 0x05:
            if (!here) {
                out += CleanText(parsed->queue, 32) + ": no such queue on this print server\n";
            } else {
                out += Remove(*port, parsed->operands);
            }
            return SessionStep::kCloseAfterFlush;
        default:
            return SessionStep::kCloseNow;
    }
}

SessionStep LpdSession::Subcommand(const std::string& line, std::string& out) {
    if (line.empty()) return SessionStep::kCloseNow;
    // Abort discards the job but stays in subcommand mode for another one.
    if (line[0] == 0x01) {
        DropJob();
        return SessionStep::kContinue;
    }
    if (line[0] != 0x02 && line[0] != 0x03) return SessionStep::kCloseNow;
    const auto announced = ParseFileAnnouncement(std::string_view(line).substr(1));
    if (!announced) return SessionStep::kCloseNow;
    const bool control = line[0] == 0x02;
    // A data file beyond 52 distinct names is refused, but one resent under a known name is
    // allowed and replaces its size.
    const bool oneFileTooMany = !control && dataFiles_.size() >= kMaxDataFilesPerJob &&
                                dataFiles_.count(announced->name) == 0;
    // A control file needs 1 byte to 64 KiB; a data file may be empty and up to 1 GiB. A refused
    // file leaves the session waiting for the next subcommand.
    if ((control && (announced->count == 0 || announced->count > kMaxControlFile)) ||
        (!control && announced->count > kMaxDataFile) || oneFileTooMany) {
        out += kRefuse;
        return SessionStep::kContinue;
    }
    fileIsControl_ = control;
    fileName_ = announced->name;
    fileLeft_ = fileSize_ = announced->count;
    controlText_.clear();
    out += kAck;
    // An empty data file goes straight to waiting for its zero byte.
    state_ = fileLeft_ == 0 ? State::kFileEnd : State::kFileBody;
    return SessionStep::kContinue;
}

void LpdSession::FileDone(std::string& out) {
    if (fileIsControl_) {
        control_ = ParseControlFile(controlText_);
        controlName_ = fileName_;
        controlText_.clear();
        controlText_.shrink_to_fit();
        if (control_->tooManyDataFiles) {
            DropJob();
            out += kRefuse;
            return;
        }
    } else {
        dataFiles_[fileName_] = fileSize_;
    }
    bool committed = false;
    // Answers 0 while the job is still incomplete and when it was saved; 1 only for a full queue
    // or a failed save.
    const bool saved = CommitIfComplete(committed);
    out += saved ? kAck : kRefuse;
}

bool LpdSession::CommitIfComplete(bool& committed) {
    committed = false;
    if (!control_) return true;
    std::uint64_t size = 0;
    // The first named data file still missing leaves everything in place and counts as success.
    for (const std::string& name : control_->dataFiles) {
        const auto it = dataFiles_.find(name);
        if (it == dataFiles_.end()) return true;  // still to come
        size += it->second;
    }
    // A control file naming no data file takes the size of every data file received.
    if (control_->dataFiles.empty()) {
        for (const auto& [name, bytes] : dataFiles_) size += bytes;
    }
    Device& device = fleet_.DeviceAt(device_);
    if (device.port(queue_).queue.size() >= kMaxJobsPerQueue) {
        DropJob();
        return false;
    }
    const Device before = device;
    Job job;
    const auto number = JobNumberFromControlName(controlName_);
    // The control file name's number is used when present; otherwise the device counter supplies
    // one and advances.
    job.number = number ? *number : device.nextJobNumber++;
    job.controlName = controlName_;
    job.host = control_->host;
    job.user = control_->user;
    job.file = control_->file.empty() ? controlName_ : control_->file;
    job.size = size;
    job.received = fleet_.Now();
    device.port(queue_).queue.push_back(std::move(job));
    // Clearing the job after queuing it lets the same connection start another job from scratch.
    DropJob();
    committed = fleet_.Commit(device_, before);
    return committed;
}

void LpdSession::DropJob() {
    control_.reset();
    controlName_.clear();
    dataFiles_.clear();
}

std::string LpdSession::Remove(PortId port, const std::vector<std::string>& operands) {
    Device& device = fleet_.DeviceAt(device_);
    const std::string queue(QueueName(port));
    const std::vector<std::size_t> chosen = JobsToRemove(device.port(port), operands);
    if (chosen.empty()) return queue + ": no job removed\n";
    const Device before = device;
    std::string reply;
    auto& jobs = device.port(port).queue;
    // Erasing from the highest chosen index down keeps lower indexes valid, and inserting each
    // line at the front puts the reply in queue order.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        const Job& job = jobs[*it];
        reply.insert(0, queue + ": job " + std::to_string(job.number) + " (" +
                            ReportedFile(job.file) + ") removed\n");
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (!fleet_.Commit(device_, before)) return queue + ": no job removed (state not saved)\n";
    return reply;
}

}  // namespace sim
