// What kitewatch knows of one poll of the fleet besides what the servers answered: the
// one record of it that the snapshot holds, the /metrics text shows (kitewatch_*) and the
// /api/fleet document and the "poll" event carry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/settings_file/settings_file.h"

namespace kitewatch {

struct PollFacts {
    /// 1 for the first poll; 0 before any poll completed.
    std::uint64_t number = 0;
    double endTime = 0;  ///< when it ended, Unix seconds
    double seconds = 0;  ///< how long it took
    std::string hostsFile;
    /// The host file was read for this poll; else the last fleet read was asked.
    bool hostsFileOk = true;
    std::string version;  ///< kitewatch's
    double interval = 0;  ///< --interval, seconds

    /// The desired settings (--desired) this poll was compared with.
    struct Desired {
        bool used = false;  ///< --desired was given
        bool ok = true;     ///< the file was read good; else the last good one is used
        /// The last good file (null: none, nothing compared). The same reading is the same
        /// object from poll to poll.
        std::shared_ptr<const device::settings_file::SettingsFile> file;
    };
    Desired desired;

    /// Why polls went wrong, each counted since the start (kitewatch_poll_failures_total).
    enum Failure : std::size_t {
        kHostsFile,  ///< "hosts_file": the host file could not be read; the last fleet read was
                     ///< asked
        kOverrun,  ///< "overrun": the poll took longer than the interval; the next one started late
        kFailureCount
    };
    std::array<std::uint64_t, kFailureCount> failures{};
};

/// The word of a failure in kitewatch_poll_failures_total's label `reason`.
inline const char* FailureReason(std::size_t failure) {
    return failure == PollFacts::kHostsFile ? "hosts_file" : "overrun";
}

}  // namespace kitewatch
