// One line printer daemon connection (TCP port 515, RFC 1179).
//
//  01 queue LF                 print waiting jobs: nothing to answer, closed
//  02 queue LF                 receive a job: 0 (queue here) or 1, then subcommands
//      01 LF                     abort the job being received
//      02 count SP name LF       control file: 0, count bytes and a zero byte, 0
//      03 count SP name LF       data file: the same (its bytes are counted, not kept)
//  03 queue [list] LF          short queue state: a line, then every job (lpd_protocol.h)
//  04 queue [list] LF          long queue state: a line, then every job (lpd_protocol.h)
//  05 queue [agent [list]] LF  remove jobs; one line per job removed
//
// A job joins its queue, and is saved, once its control file and every data file the
// control file names have arrived; the acknowledgement of the last of them is sent
// only after that (1 instead of 0 when it could not be saved, or when the queue
// already holds kMaxJobsPerQueue jobs). What one connection holds is bounded: one
// line (1024 bytes), one control file (64 KiB), and the names of at most
// kMaxDataFilesPerJob data files; a file beyond these is refused with 1 and the
// connection goes on. Lines longer than 1024
// bytes, unknown commands and broken transfers close the connection; a job not
// complete when the connection ends is dropped. The connection is closed after the
// idle time without a byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/connection_handler.h"
#include "sim/device.h"
#include "sim/fleet_access.h"
#include "sim/lpd_protocol.h"

namespace sim {

class LpdHandler : public ConnectionHandler {
  public:
    LpdHandler(FleetAccess& fleet, std::size_t device, std::chrono::milliseconds idleTimeout)
        : fleet_(fleet), device_(device), idleTimeout_(idleTimeout) {}

    HandlerStep Feed(std::string_view in, std::string& out) override;
    HandlerStep EndOfInput(std::string& /*out*/) override { return HandlerStep::kCloseNow; }
    HandlerStep Expired(std::string& /*out*/) override { return HandlerStep::kCloseNow; }
    [[nodiscard]] std::chrono::milliseconds Timeout() const override { return idleTimeout_; }
    /// The command line is the request; a job's files may take longer.
    [[nodiscard]] bool HasRequest() const override { return hasRequest_; }

  private:
    enum class State { kCommand, kSubcommand, kFileBody, kFileEnd, kClosing };

    HandlerStep Command(const std::string& line, std::string& out);
    HandlerStep Subcommand(const std::string& line, std::string& out);
    /// A file and its zero byte arrived.
    void FileDone(std::string& out);
    /// Adds the job if control file and data files are all in; false when saving failed.
    bool CommitIfComplete(bool& committed);
    void DropJob();
    std::string Remove(PortId port, const std::vector<std::string>& operands);

    FleetAccess& fleet_;
    std::size_t device_;
    std::chrono::milliseconds idleTimeout_;
    State state_ = State::kCommand;
    bool hasRequest_ = false;
    std::string line_;
    PortId queue_ = PortId::kLpt1;
    // The file being received.
    bool fileIsControl_ = false;
    std::string fileName_;
    std::uint64_t fileLeft_ = 0;
    std::uint64_t fileSize_ = 0;
    std::string controlText_;
    // The job being received.
    std::optional<ControlFileInfo> control_;
    std::string controlName_;
    std::map<std::string, std::uint64_t> dataFiles_;
};

}  // namespace sim
