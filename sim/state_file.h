// The simulator's state file: every setting a device acknowledged, its pending
// address, whether it was stopped, and its queues. Together with the journal beside it
// (state_journal.h), which holds the changes since, it brings a simulator killed at any
// moment back with all it had acknowledged.
//
// It is written whole, atomically: into "FILE.tmp" beside it, flushed to disk (fsync),
// renamed over FILE, and the directory flushed. A reader sees the old or the new file,
// never a mixture. Text, one record a line:
//
//   corvane-sim-state 1
//   device SERIAL address=A pending=A mask=A gateway=A speed=N baud=N,N report=BBBB
//          postscript=BBBB offline=BBBB paper-out=BBBB stopped=B next-job=N
//   job SERIAL QUEUE number=N size=N printed=N held=SECONDS received=EPOCH
//       control=TEXT host=TEXT user=TEXT file=TEXT
//
// (each record on one line). A is a dotted address or "-"; BBBB one 0/1 per port in
// the order lpt1 lpt2 com1 com2; TEXT is percent-encoded (blanks, '%', control and
// non-ASCII bytes as %XX). Jobs follow in queue order, the job in hand first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/io/unique_fd.h"
#include "sim/device.h"

namespace sim {

/// The state file's first line.
inline constexpr std::string_view kStateHeader = "corvane-sim-state 1";

/// One device's records: its device line, then a job line for each job, queue by queue.
std::string SerializeDevice(const Device& device);
/// The whole file: the header line, then every device's records.
std::string SerializeState(const std::vector<Device>& devices);
/// Parses one record line into `devices`: a device record adds a device, a job record
/// queues a job of the device last in `devices`; a blank line adds nothing. False with
/// the reason in `why`.
bool ParseRecord(std::string_view line, std::vector<Device>& devices, std::string& why);
/// Parses a state file's text; on failure `error` names the line.
bool ParseState(std::string_view text, std::vector<Device>& devices, std::string* error);

/// Writes `text` to `path` atomically: into "PATH.tmp" beside it (created anew, never a
/// file that was there before, never through a link), flushed, renamed over PATH, and the
/// directory flushed. The new file's descriptor, open for writing at its end; an invalid
/// one with the reason in `error` when it could not be written.
platform::io::UniqueFd ReplaceFile(const std::string& path, std::string_view text,
                                   std::string* error);

/// Writes the state atomically; false with the reason in `error` when it could not.
bool SaveStateFile(const std::string& path, const std::vector<Device>& devices, std::string* error);

enum class LoadOutcome { kLoaded, kMissing, kFailed };
LoadOutcome LoadStateFile(const std::string& path, std::vector<Device>& devices,
                          std::string* error);

}  // namespace sim
