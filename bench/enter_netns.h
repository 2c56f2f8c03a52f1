// Entering a named network namespace (one made by `ip netns add`) from inside a
// benchmark program, so that the programs it starts run there without the cost of
// `ip netns exec` in their figures.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace bench {

/// Moves this process into /var/run/netns/NAME; false, with a message naming `program`
/// on standard error, when it cannot.
inline bool EnterNetns(const std::string& name, const char* program) {
    const std::string path = "/var/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (!entered) std::perror((std::string(program) + ": entering " + path).c_str());
    if (fd >= 0) ::close(fd);
    return entered;
}

}  // namespace bench
