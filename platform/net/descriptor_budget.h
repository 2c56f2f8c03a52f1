// The descriptor budget of a process that keeps many sockets open at once: the soft limit
// of open descriptors raised towards the hard one, and what it leaves.
#pragma once

#include <cstddef>

namespace platform::net {

/// Raises the soft limit of open descriptors towards the hard limit, to at most
/// `ceiling`; never lowers it. Returns the soft limit in force afterwards.
std::size_t RaiseDescriptorLimit(std::size_t ceiling);

/// How many more descriptors this process may open now: the soft limit less those open
/// and less `reserve` kept for everything else (files, the resolver, standard streams);
/// at least 1.
std::size_t DescriptorBudget(std::size_t reserve);

}  // namespace platform::net
