// Where the simulator keeps what its devices acknowledged (--state FILE): the state file
// (state_file.h), written whole now and then, and its journal FILE.journal
// (state_journal.h), to which each acknowledged change appends its device and which is
// flushed to disk before the acknowledgement leaves. A change costs what its device's
// records take, whatever the size of the fleet.
//
// Folding writes the state file whole from the fleet and then starts an empty journal: at
// start, at a clean stop, and whenever the journal has grown as large as the state file
// (and at least kFoldFloor). The journal so stays about as small as the file, and the
// cost of a fold, spread over the changes since the one before, stays in proportion to
// them. A fold that fails leaves the journal as it is (nothing is lost) and is tried again
// once as much has been added to it once more.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/io/unique_fd.h"
#include "sim/bounded_file.h"
#include "sim/device.h"
#include "sim/state_file.h"
#include "sim/state_journal.h"

namespace sim {

/// The journal is folded once it is this large, however small the state file.
inline constexpr std::size_t kFoldFloor = std::size_t{256} << 10;
/// Largest journal read or written: a journal grows beyond the state file only while
/// folds fail.
inline constexpr std::size_t kMaxJournalBytes = 2 * kMaxStateFileBytes;

class StateStore {
  public:
    explicit StateStore(std::string path);

    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] const std::string& JournalPath() const { return journalPath_; }

    /// Reads the state file, then the journal's entries over it, into `devices`. kMissing
    /// when neither is there; kFailed with the reason (naming the file and line) in `error`.
    LoadOutcome Load(std::vector<Device>& devices, JournalRead& journal, std::string* error);

    /// Writes the state file whole from `devices`, then starts an empty journal. False
    /// with the reason in `error` when it could not (the journal then stays as it was).
    bool Fold(const std::vector<Device>& devices, std::string* error);

    /// Records device `index` of `devices` as it is now: appended to the journal and
    /// flushed to disk. False, with nothing recorded and the reason in `error`, when the
    /// journal cannot be written, or the state file would be larger than
    /// kMaxStateFileBytes. A fold must have started the journal first.
    bool Record(const std::vector<Device>& devices, std::size_t index, std::string* error);

    /// True when the journal has grown enough to be folded.
    [[nodiscard]] bool FoldDue() const { return journal_.Get() >= 0 && journalBytes_ >= nextFold_; }

  private:
    /// Cuts the journal back to its whole entries; false when it could not be.
    bool CutBack();

    std::string path_;
    std::string journalPath_;
    platform::io::UniqueFd journal_;
    std::size_t journalBytes_ = 0;  ///< what the journal holds: its header and whole entries
    bool cutBack_ = true;           ///< nothing after the whole entries
    std::size_t nextFold_ = 0;      ///< fold once the journal holds this much
    std::vector<std::size_t> deviceBytes_;  ///< each device's records in the state file
    std::size_t stateBytes_ = 0;            ///< the state file as the fleet would write it
};

}  // namespace sim
