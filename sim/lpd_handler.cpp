/*
 * Serves one LPD connection for one device of the fleet, taking received bytes and adding reply
 * bytes to `out`. Feed is a state machine: command and subcommand lines are gathered up to a
 * newline, then each announced file is counted off byte by byte and must end in a zero byte. A
 * receive-job command opens a subcommand phase in which the control file and data files arrive in
 * any order. Once the control file and every data file it names are in, the job is queued and made
 * durable through FleetAccess. Queue-state and remove commands answer once and then close.
 */
#include "sim/lpd_handler.h"

#include <algorithm>

#include "sim/device_model.h"
#include "sim/text.h"
#include "sim/trainer_log.h"

namespace sim {
namespace {
// One reply byte per step of a job transfer: zero accepts, one refuses.
constexpr char kAck = '\0';
constexpr char kRefuse = '\1';
}  // namespace

// Input may be split anywhere, so line_ and fileLeft_ carry a partial line or file across calls.
// The loop runs until every byte given has been consumed or the connection is to close.
HandlerStep LpdHandler::Feed(std::string_view in, std::string& out) {
    while (!in.empty()) {
        switch (state_) {
            case State::kCommand:
            case State::kSubcommand: {
                const std::size_t lf = in.find('\n');
                const std::size_t take = lf == std::string_view::npos ? in.size() : lf;
                // The limit counts the part already gathered, so an overlong line closes the
                // connection even when it arrives in pieces.
                if (line_.size() + take >= kMaxLpdLine) return HandlerStep::kCloseNow;
                line_.append(in.substr(0, take));
                if (lf == std::string_view::npos) return HandlerStep::kContinue;
                in.remove_prefix(lf + 1);
                // The moved-from line_ is cleared so that the next line starts empty.
                const std::string line = std::move(line_);
                line_.clear();
                const HandlerStep step =
                    state_ == State::kCommand ? Command(line, out) : Subcommand(line, out);
                // Any step other than continue moves to kClosing, so bytes still to come only get
                // kCloseNow.
                if (step != HandlerStep::kContinue) {
                    state_ = State::kClosing;
                    return step;
                }
                break;
            }
            case State::kFileBody: {
                // fileLeft_ is 64-bit, and taking the minimum with the input size makes the cast
                // to size_t fit.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(fileLeft_, in.size()));
                // Only the control file's text is kept; data file bytes are counted and discarded.
                if (fileIsControl_) controlText_.append(in.substr(0, take));
                fileLeft_ -= take;
                in.remove_prefix(take);
                if (fileLeft_ == 0) state_ = State::kFileEnd;
                break;
            }
            case State::kFileEnd:
                // The byte after a file must be zero; anything else drops the whole job and closes
                // at once.
                if (in.front() != '\0') {
                    DropJob();
                    state_ = State::kClosing;
                    return HandlerStep::kCloseNow;
                }
                in.remove_prefix(1);
                FileDone(out);
                state_ = State::kSubcommand;
                break;
            case State::kClosing:
                return HandlerStep::kCloseNow;
        }
    }
    return HandlerStep::kContinue;
}

HandlerStep LpdHandler::Command(const std::string& line, std::string& out) {
    // Set even when the line fails to parse.
    hasRequest_ = true;
    const auto parsed = ParseLpdLine(line);
    if (!parsed) return HandlerStep::kCloseNow;
    const auto port = PortFromQueueName(parsed->queue);
    const Device& device = fleet_.DeviceAt(device_);
    const bool here = port && device.port(*port).present;
    switch (parsed->code) {
        case 0x01:
            // Code 0x01 gets no reply; the connection closes at once.
            return HandlerStep::kCloseNow;
        case 0x02:
            // A receive request for a queue not on this model gets the refusal byte, and the
            // connection closes once it is sent.
            if (!here) {
                out += kRefuse;
                return HandlerStep::kCloseAfterFlush;
            }
            queue_ = *port;
            out += kAck;
            state_ = State::kSubcommand;
            return HandlerStep::kContinue;
        case 0x03:
        case 0x04:
            if (!here) {
                // The client's queue name is cleaned and cut to 32 characters before it is echoed.
                out += CleanText(parsed->queue, 32) + ": no such queue on this print server\n";
            } else if (parsed->code == 0x03) {
                out += ShortStateReply(device.port(*port), parsed->queue);
            } else {
                out += LongStateReply(device.port(*port));
            }
            return HandlerStep::kCloseAfterFlush;
        case 0x05:
            if (!here) {
                out += CleanText(parsed->queue, 32) + ": no such queue on this print server\n";
            } else {
                out += Remove(*port, parsed->operands);
            }
            return HandlerStep::kCloseAfterFlush;
        default:
            return HandlerStep::kCloseNow;
    }
}

HandlerStep LpdHandler::Subcommand(const std::string& line, std::string& out) {
    if (line.empty()) return HandlerStep::kCloseNow;
    // 0x01 abandons the parts received so far, and the connection stays in the subcommand phase
    // for a new job.
    if (line[0] == 0x01) {
        DropJob();
        return HandlerStep::kContinue;
    }
    if (line[0] != 0x02 && line[0] != 0x03) return HandlerStep::kCloseNow;
    const auto announced = ParseFileAnnouncement(std::string_view(line).substr(1));
    if (!announced) return HandlerStep::kCloseNow;
    const bool control = line[0] == 0x02;
    // The data file cap counts distinct names: resending a name already received replaces its size
    // instead of adding a file.
    const bool oneFileTooMany = !control && dataFiles_.size() >= kMaxDataFilesPerJob &&
                                dataFiles_.count(announced->name) == 0;
    // A refusal keeps the connection open for another subcommand. A control file of 0 bytes is
    // refused; an empty data file is accepted and goes straight to kFileEnd.
    if ((control && (announced->count == 0 || announced->count > kMaxControlFile)) ||
        (!control && announced->count > kMaxDataFile) || oneFileTooMany) {
        out += kRefuse;
        return HandlerStep::kContinue;
    }
    fileIsControl_ = control;
    fileName_ = announced->name;
    fileLeft_ = fileSize_ = announced->count;
    controlText_.clear();
    out += kAck;
    state_ = fileLeft_ == 0 ? State::kFileEnd : State::kFileBody;
    return HandlerStep::kContinue;
}

void LpdHandler::FileDone(std::string& out) {
    if (fileIsControl_) {
        control_ = ParseControlFile(controlText_);
        controlName_ = fileName_;
        controlText_.clear();
        // The control text is released once parsed, since a job may sit waiting for data files.
        controlText_.shrink_to_fit();
        if (control_->tooManyDataFiles) {
            DropJob();
            out += kRefuse;
            return;
        }
    } else {
        // A repeated data file name overwrites the earlier size.
        dataFiles_[fileName_] = fileSize_;
    }
    bool committed = false;
    const bool saved = CommitIfComplete(committed);
    // Acknowledged while the job is still incomplete or when it was queued and saved; refused when
    // the queue was full or saving failed.
    out += saved ? kAck : kRefuse;
}

// Returns true while parts are missing. For example, with a control file naming dfA and dfB and
// only dfA received, nothing is queued yet. A control file naming no data files sums every data
// file received.
bool LpdHandler::CommitIfComplete(bool& committed) {
    committed = false;
    if (!control_) return true;
    std::uint64_t size = 0;
    for (const std::string& name : control_->dataFiles) {
        const auto it = dataFiles_.find(name);
        if (it == dataFiles_.end()) return true;  // still to come
        size += it->second;
    }
    if (control_->dataFiles.empty()) {
        for (const auto& [name, bytes] : dataFiles_) size += bytes;
    }
    Device& device = fleet_.DeviceAt(device_);
    // A full queue drops the whole job, so the client must send it again from the start.
    if (device.port(queue_).QueueFull()) {
        if (fleet_.Telling()) {
            fleet_.Tell(device_, std::string(QueueName(queue_)) + ": job " + controlName_ +
                                     " refused: the queue holds " +
                                     std::to_string(kMaxJobsPerQueue) + " jobs");
        }
        DropJob();
        return false;
    }
    // Kept so that Commit can put the device back if the state file cannot be written.
    const Device before = device;
    PrintJob job;
    const auto number = JobNumberFromControlName(controlName_);
    // The number comes from the control file name when it yields one; otherwise it is taken from
    // the device's counter.
    job.number = number ? *number : device.nextJobNumber++;
    job.controlName = controlName_;
    job.host = control_->host;
    job.user = control_->user;
    job.file = control_->file.empty() ? controlName_ : control_->file;
    job.size = size;
    job.received = fleet_.Now();
    const std::uint32_t jobNumber = job.number;
    device.port(queue_).queue.push_back(std::move(job));
    // The job's parts are dropped before the commit, so the connection is ready for the next job
    // whatever the commit's result.
    DropJob();
    committed = fleet_.Commit(device_, before);
    if (fleet_.Telling()) {
        // A commit that failed has put the queue back as it was.
        fleet_.Tell(device_, committed
                                 ? JobEvent(queue_, device.port(queue_).queue.back(), "received")
                                 : std::string(QueueName(queue_)) + ": job " +
                                       std::to_string(jobNumber) +
                                       " refused: the state file could not be written");
    }
    return committed;
}

void LpdHandler::DropJob() {
    control_.reset();
    controlName_.clear();
    dataFiles_.clear();
}

std::string LpdHandler::Remove(PortId port, const std::vector<std::string>& operands) {
    Device& device = fleet_.DeviceAt(device_);
    const std::string queue(QueueName(port));
    // The first operand, when there is one, is the agent named by the client; it appears only in
    // the trainer log.
    const std::vector<std::size_t> chosen = JobsToRemove(device.port(port), operands);
    // Who asked, for the trainer log: the agent named, if any.
    const std::string asked =
        operands.empty() ? std::string()
                         : " at the request of " + CleanText(operands.front(), kMaxJobText);
    if (chosen.empty()) {
        if (fleet_.Telling())
            fleet_.Tell(device_, queue + ": removal" + asked + ": no job removed");
        return queue + ": no job removed\n";
    }
    const Device before = device;
    std::string reply;
    auto& jobs = device.port(port).queue;
    // Indices are visited from last to first, so each erase leaves earlier ones valid when
    // `chosen` is ascending. Inserting each line at the front keeps the reply in the order of
    // `chosen`.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        const PrintJob& job = jobs[*it];
        reply.insert(0, queue + ": job " + std::to_string(job.number) + " (" +
                            ReportedFile(job.file) + ") removed\n");
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // A failed commit has restored the queue, so the reply says no job was removed.
    if (!fleet_.Commit(device_, before)) {
        if (fleet_.Telling()) {
            fleet_.Tell(device_, queue + ": removal refused: the state file could not be written");
        }
        return queue + ": no job removed (state not saved)\n";
    }
    if (fleet_.Telling()) {
        // The removed jobs are read from `before`, because they are already gone from the device.
        const auto& kept = before.port(port).queue;
        for (const std::size_t i : chosen) {
            fleet_.Tell(device_, JobEvent(port, kept[i], "removed" + asked));
        }
    }
    return reply;
}

}  // namespace sim
