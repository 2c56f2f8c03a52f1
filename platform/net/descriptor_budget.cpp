/*
 * Counts the process's open descriptors and works out the limit and budget left for new ones.
 * RaiseDescriptorLimit is meant to run once before DescriptorBudget is asked.
 */
#include "platform/net/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace platform::net {
namespace {

// Descriptors open now, counted in /proc/self/fd (its own listing descriptor left out).
std::size_t OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    // When the listing cannot be opened, none are counted as open.
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    // The listing's own descriptor is among the entries, so it is taken off.
    return count > 0 ? count - 1 : 0;
}

}  // namespace

std::size_t RaiseDescriptorLimit(std::size_t ceiling) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // A ceiling above the hard limit is clamped to it. If setrlimit fails, the old soft limit is
    // returned.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(ceiling));
    if (wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t DescriptorBudget(std::size_t reserve) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    // An unlimited soft limit is treated as 2^20, or 1048576.
    const std::size_t soft = limit.rlim_cur == RLIM_INFINITY
                                 ? static_cast<std::size_t>(1) << 20
                                 : static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = OpenDescriptors() + reserve;
    // For example, a soft limit of 1024 with 40 open and a reserve of 64 leaves 920.
    return soft > used ? soft - used : 1;
}

}  // namespace platform::net
