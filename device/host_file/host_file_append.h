// Adding servers to a host file while others may be adding to it too (provision runs on
// two floors, a script): each name the file does not hold yet is put at its end, once,
// through the writer (host_file.h: a new file renamed over the old one, links followed
// only to a file of the user's own), under an exclusive lock (flock) on the file itself,
// so that two adders never lose each other's names. The writer replaces the file, so a
// lock taken on a file that was replaced meanwhile is let go and taken on the new one. A
// file that is not there is made, empty, first (only where nothing is: a link or a file
// that appears meanwhile is taken as it is). The wait for the lock is bounded. kitebay
// writes its list whole without a lock: a name added while kitebay saves may be lost to
// kitebay's save, as a name typed in another kitebay would be.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace device::host_file {

struct AppendResult {
    enum class Outcome {
        kAdded,     ///< `added` are at the end of the file, durably
        kAllThere,  ///< the file held every name already: nothing was written
        kBusy,      ///< the lock was not had within the wait
        kRefused,   ///< the file is not one to write (host_file.h), or no regular file
        kFailed,    ///< it could not be read or written; the file is as it was
    };
    Outcome outcome = Outcome::kFailed;
    std::vector<std::string> added;  ///< in the order given
    std::string why;                 ///< unless added or all there: the reason, in words
};

/// Puts each of `names` that the file at `path` does not hold yet at its end, in the
/// order given (a name given twice once). A name is a run of at most kNameMax characters
/// without white space; any other is refused (kRefused) before the file is touched.
AppendResult AppendNames(const std::string& path, const std::vector<std::string>& names,
                         std::chrono::milliseconds lockWait);

}  // namespace device::host_file
