/*
 * Blocks the given signals and opens a non-blocking signalfd for them; if signalfd fails, the old
 * mask is put back at once, so an invalid watch leaves the mask unchanged.
 */
#include "kitectl/signal_watch.h"

#include <sys/signalfd.h>
#include <unistd.h>

namespace kitectl {

SignalWatch::SignalWatch(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) sigaddset(&set, signal);
    if (::sigprocmask(SIG_BLOCK, &set, &previous_) != 0) return;
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

SignalWatch::~SignalWatch() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

int SignalWatch::Take() const {
    signalfd_siginfo info{};
    // Any short or failed read, including nothing waiting on the non-blocking descriptor, gives 0.
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace kitectl
