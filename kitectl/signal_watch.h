// Signals taken as events (a signalfd) by a command that waits for the network: while
// the watch lives the signals are blocked and wait to be read from its descriptor; the
// signal mask is put back as it was when it goes.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace kitectl {

class SignalWatch {
  public:
    explicit SignalWatch(std::initializer_list<int> signals);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    [[nodiscard]] bool Valid() const { return fd_ >= 0; }
    /// Readable when a signal waits.
    [[nodiscard]] int Fd() const { return fd_; }
    /// The signal that waits, taken; 0 when none.
    int Take() const;

  private:
    int fd_ = -1;
    sigset_t previous_{};
};

}  // namespace kitectl
