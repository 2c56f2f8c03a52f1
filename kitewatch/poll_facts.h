// What kitewatch knows of one poll of the fleet besides what the servers answered: the
// one record of it that the snapshot holds, the /metrics text shows (kitewatch_*) and the
// /api/fleet document and the "poll" event carry.
#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace kitewatch
