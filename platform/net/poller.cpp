#include "poller.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>

namespace platform::net {
namespace {

static_assert(kReadable == EPOLLIN && kWritable == EPOLLOUT && kFailed == EPOLLERR &&
              kHungUp == EPOLLHUP);

int Control(int epoll, int operation, SOCKET s, std::uint32_t events, std::uint64_t token) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (::epoll_ctl(epoll, operation, s, &event) == 0) return 0;
    return SOCKET_ERROR;
}

// Descriptors open now, counted in /proc/self/fd (its own listing descriptor left out).
std::size_t OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;
}

}  // namespace

Poller::Poller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

int Poller::Watch(SOCKET s, std::uint32_t events, std::uint64_t token) {
    return Control(epoll_.Get(), EPOLL_CTL_ADD, s, events, token);
}

int Poller::Rewatch(SOCKET s, std::uint32_t events, std::uint64_t token) {
    return Control(epoll_.Get(), EPOLL_CTL_MOD, s, events, token);
}

int Poller::Wait(std::span<Ready> ready, int milliseconds) {
    if (ready.empty()) return 0;
    const std::size_t room = std::min<std::size_t>(ready.size(), 4096);
    events_.resize(room * sizeof(epoll_event));
    auto* events = reinterpret_cast<epoll_event*>(events_.data());
    const int n = ::epoll_wait(epoll_.Get(), events, static_cast<int>(room), milliseconds);
    if (n < 0) return SOCKET_ERROR;
    for (int i = 0; i < n; ++i) {
        ready[static_cast<std::size_t>(i)] = {events[i].data.u64, events[i].events};
    }
    return n;
}

std::size_t RaiseDescriptorLimit(std::size_t ceiling) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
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
    const std::size_t soft = limit.rlim_cur == RLIM_INFINITY
                                 ? static_cast<std::size_t>(1) << 20
                                 : static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = OpenDescriptors() + reserve;
    return soft > used ? soft - used : 1;
}

}  // namespace platform::net
