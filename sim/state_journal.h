// The state journal: the changes acknowledged since the state file was last written
// whole. Each acknowledged change of a device appends that device whole (its records as
// the state file writes them) and an end line:
//
//   corvane-sim-journal 1
//   device SERIAL address=... next-job=N
//   job SERIAL QUEUE number=N ...
//   end SERIAL
//
// Read back, the state file is taken first and every whole entry of the journal then
// replaces the device of its serial, in order. An entry says all of its device, so reading
// the same entry twice changes nothing: a journal whose entries the state file already
// holds (the simulator died between writing the state file and starting a new journal)
// reads back to the same fleet. An entry is acknowledged only once it is on disk whole; an
// entry cut short (killed or out of power while writing it) has no end line and is left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"

namespace sim {

/// The journal's first line.
inline constexpr std::string_view kJournalHeader = "corvane-sim-journal 1";

/// The entry that records `device` as it is now; `recordBytes`, when given, is set to
/// the size of the device's records in it (what they take in the state file).
std::string JournalEntry(const Device& device, std::size_t* recordBytes = nullptr);

/// What reading a journal found.
struct JournalRead {
    std::size_t entries = 0;          ///< whole entries applied
    std::size_t unfinishedBytes = 0;  ///< bytes after the last whole entry, left out
};

/// Applies the whole entries of a journal's text to `devices`: each replaces the device
/// of its serial, or is added when there is none. False, with the line named in `error`,
/// for a text that is not a journal or an entry that does not read.
bool ApplyJournal(std::string_view text, std::vector<Device>& devices, JournalRead& read,
                  std::string* error);

}  // namespace sim
