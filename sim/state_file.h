// The simulator's state file: every setting a device acknowledged, its pending
// address, whether it was stopped, and its queues, so that a simulator killed at any
// moment comes back with all it had acknowledged.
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

#include "device.h"

namespace sim {

std::string SerializeState(const std::vector<Device>& devices);
/// Parses a state file's text; on failure `error` names the line.
bool ParseState(std::string_view text, std::vector<Device>& devices, std::string* error);

/// Writes the state atomically; false with the reason in `error` when it could not.
bool SaveStateFile(const std::string& path, const std::vector<Device>& devices, std::string* error);

enum class LoadOutcome { kLoaded, kMissing, kFailed };
LoadOutcome LoadStateFile(const std::string& path, std::vector<Device>& devices,
                          std::string* error);

}  // namespace sim
