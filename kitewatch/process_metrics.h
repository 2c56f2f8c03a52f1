// kitewatch's own process as exporters describe theirs (process_*): CPU time, memory,
// descriptors and start time, read from /proc/self when a scrape asks. A figure that
// cannot be read is left out.
#pragma once

#include <optional>

namespace kitewatch {

struct ProcessFigures {
    std::optional<double> cpuSeconds;     ///< user and system
    std::optional<double> residentBytes;  ///< resident set
    std::optional<double> virtualBytes;
    std::optional<double> openFds;
    std::optional<double> maxFds;     ///< the soft limit of open files
    std::optional<double> startTime;  ///< Unix seconds
};

ProcessFigures ReadProcessFigures();

}  // namespace kitewatch
