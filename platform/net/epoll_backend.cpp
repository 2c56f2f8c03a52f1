// The event loop's readiness interface on Linux: epoll, and a signalfd for signals.
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/net/event_loop.h"
#include "platform/net/poll_backend.h"

namespace platform::net {
namespace {

// Because the loop's bits equal epoll's, Add and Modify pass events through untranslated, and Wait
// hands the kernel's bits back as they are.
static_assert(kReadable == EPOLLIN && kWritable == EPOLLOUT && kFailed == EPOLLERR &&
              kHungUp == EPOLLHUP && kPeerClosed == EPOLLRDHUP && kEdgeTriggered == EPOLLET);

// Ready descriptors taken from one wait.
constexpr std::size_t kMostReady = 4096;

bool Control(int set, int operation, int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event event{};
    event.events = events;
    // The key comes back from Wait as Ready.key, and that is how the loop tells which watch or
    // handler is ready.
    event.data.u64 = key;
    return ::epoll_ctl(set, operation, fd, &event) == 0;
}

}  // namespace

PollBackend::PollBackend() : set_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool PollBackend::Add(int fd, std::uint32_t events, std::uint64_t key) {
    return Control(set_.Get(), EPOLL_CTL_ADD, fd, events, key);
}

bool PollBackend::Modify(int fd, std::uint32_t events, std::uint64_t key) {
    return Control(set_.Get(), EPOLL_CTL_MOD, fd, events, key);
}

void PollBackend::Remove(int fd) {
    // errno is kept, so a failed removal, such as of a descriptor already closed, leaves the
    // caller's errno untouched.
    const int saved = errno;
    ::epoll_ctl(set_.Get(), EPOLL_CTL_DEL, fd, nullptr);
    errno = saved;
}

int PollBackend::Wait(std::span<Ready> ready, int milliseconds) {
    if (ready.empty()) return 0;
    // The caller's span is capped at 4096 entries. For example, a span of 256 sizes the byte
    // buffer to 256 epoll_event records.
    const std::size_t room = std::min(ready.size(), kMostReady);
    events_.resize(room * sizeof(epoll_event));
    auto* events = reinterpret_cast<epoll_event*>(events_.data());
    const int n = ::epoll_wait(set_.Get(), events, static_cast<int>(room), milliseconds);
    // An interrupted wait counts as zero ready rather than as a failure, so the loop just goes
    // round again.
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        ready[static_cast<std::size_t>(i)] = {events[i].data.u64, events[i].events};
    }
    return n;
}

namespace {

sigset_t SetOf(std::span<const int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) sigaddset(&set, signal);
    return set;
}

}  // namespace

bool PollBackend::BlockSignals(std::span<const int> signals, std::vector<int>* newlyBlocked) {
    const sigset_t set = SetOf(signals);
    sigset_t before;
    // pthread_sigmask returns its error instead of setting errno, so the error is copied into
    // errno.
    const int error = ::pthread_sigmask(SIG_BLOCK, &set, &before);
    if (error != 0) {
        errno = error;
        return false;
    }
    for (const int signal : signals) {
        // Only signals that were not already blocked are recorded, so unblocking later undoes just
        // what this call added.
        if (sigismember(&before, signal) == 0) newlyBlocked->push_back(signal);
    }
    return true;
}

void PollBackend::UnblockSignals(std::span<const int> signals) {
    const sigset_t set = SetOf(signals);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool PollBackend::WatchSignals(io::UniqueFd& fd, std::span<const int> signals) {
    const sigset_t set = SetOf(signals);
    // An existing signalfd has its mask replaced in place, so it stays registered in the epoll
    // set.
    if (fd.Get() >= 0) return ::signalfd(fd.Get(), &set, 0) >= 0;
    fd.Reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    return fd.Get() >= 0;
}

int PollBackend::TakeSignal(int fd) {
    signalfd_siginfo info{};
    // A short read, or EAGAIN on the nonblocking descriptor, gives 0, which callers take to mean
    // no signal is left.
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace platform::net
