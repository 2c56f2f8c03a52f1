// sim-floor: the floor of corvane-sim's queue state service. One thread, one epoll
// loop, the listeners laid out and opened as the simulator's (floor_listeners.h); every
// connection is read to its first line feed and answered with one fixed reply (a copy
// of the simulator's reply to the same query, read from a file), then closed. With
// TCP_DEFER_ACCEPT the request is in when the connection is accepted, so the usual
// path is accept4, recv, send, close; a connection whose request or reply does not go
// through at once is watched until it does.
//
//   sim-floor --addresses FILE --reply FILE [--shared 1]
//
// --shared 1: the shared layout, where the simulator finds a connection's device by
// its local address: the floor does the same look-up (getsockname, a hash map of the
// addresses) and resets a connection to an address that is not in the file.
//
// Prints "sim-floor ready: N listeners" once listening; runs until a signal. Exit
// status 2 on bad arguments or when a listener cannot be opened.
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "bench/floor_listeners.h"

namespace {

constexpr int kAcceptsPerWakeup = 64;         // as corvane-sim takes from one listener
constexpr std::size_t kReceiveBytes = 16384;  // corvane-sim's read size
constexpr std::size_t kMaxLine = 1024;        // corvane-sim's bound of a command line
constexpr std::size_t kMaxConnections = 16384;
constexpr std::uint64_t kConnectionTag = std::uint64_t{1} << 32;
constexpr std::uint64_t kSignalTag = std::uint64_t{1} << 33;

// A connection that could not be served in the wake-up that accepted it.
struct Pending {
    std::string line;
    std::size_t sent = 0;
    bool answering = false;
};

struct Floor {
    bench::FloorListeners listeners;
    bool shared = false;
    std::unordered_set<std::uint32_t> served;  // shared: the addresses answered
    std::string reply;
    std::unordered_map<int, Pending> pending;
};

void Reset(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

void Drop(Floor& f, int fd) {
    f.pending.erase(fd);
    ::close(fd);  // also leaves the epoll set
}

// Sends the rest of the reply; true when the connection is done with (closed).
bool Answer(Floor& f, int fd, std::size_t& sent) {
    while (sent < f.reply.size()) {
        const ssize_t n = ::send(fd, f.reply.data() + sent, f.reply.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno == EAGAIN) return false;
            break;
        }
    }
    ::close(fd);
    return true;
}

// Keeps a connection pending and watches it for the rest of its request; null when it
// was closed instead (too many pending, or it cannot be watched).
Pending* WaitForRequest(Floor& f, int fd) {
    if (f.pending.size() >= kMaxConnections) {
        ::close(fd);
        return nullptr;
    }
    Pending* p = &f.pending[fd];
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = kConnectionTag | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(f.listeners.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        Drop(f, fd);
        return nullptr;
    }
    return p;
}

// Reads what is there; answers once a line feed is in. Keeps the connection pending
// while it waits for more, closes it on end of input, an error, or a line too long.
void Serve(Floor& f, int fd, Pending* p) {
    char buffer[kReceiveBytes];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            if (p != nullptr) f.pending.erase(fd);
            ::close(fd);
            return;
        }
        const std::string_view in(buffer, static_cast<std::size_t>(n));
        if (in.find('\n') != std::string_view::npos) {
            std::size_t sent = 0;
            if (p != nullptr) {
                sent = p->sent;
            }
            if (Answer(f, fd, sent)) {
                if (p != nullptr) f.pending.erase(fd);
                return;
            }
            if (p == nullptr) p = &f.pending[fd];
            p->sent = sent;
            p->answering = true;
            epoll_event event{};
            event.events = EPOLLOUT;
            event.data.u64 = kConnectionTag | static_cast<std::uint32_t>(fd);
            if (::epoll_ctl(f.listeners.epoll, EPOLL_CTL_MOD, fd, &event) != 0 &&
                ::epoll_ctl(f.listeners.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                Drop(f, fd);
            }
            return;
        }
        if (p == nullptr) {
            p = WaitForRequest(f, fd);
            if (p == nullptr) return;
        }
        p->line.append(in);
        if (p->line.size() > kMaxLine) {
            Drop(f, fd);
            return;
        }
    }
    // Nothing in yet (handed over by the accept deadline): wait for it.
    if (p == nullptr) WaitForRequest(f, fd);
}

void Accept(Floor& f, int listener) {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (f.shared) {
            sockaddr_in local{};
            socklen_t localLength = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
                f.served.count(local.sin_addr.s_addr) == 0) {
                Reset(fd);
                continue;
            }
        }
        Serve(f, fd, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string addressFile;
    std::string replyFile;
    Floor f;
    bool good = argc % 2 == 1;
    for (int i = 1; good && i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--addresses") {
            addressFile = value;
        } else if (option == "--reply") {
            replyFile = value;
        } else if (option == "--shared") {
            f.shared = value == "1";
        } else {
            good = false;
        }
    }
    if (!good || addressFile.empty() || replyFile.empty()) {
        std::fprintf(stderr, "usage: sim-floor --addresses FILE --reply FILE [--shared 1]\n");
        return 2;
    }
    std::ifstream in(replyFile, std::ios::binary);
    f.reply.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (f.reply.empty() || f.reply.size() > 65536) {
        std::fprintf(stderr, "sim-floor: %s: no reply of 1 to 65536 bytes\n", replyFile.c_str());
        return 2;
    }
    const sigset_t set = bench::BlockEndSignals();
    const int signals = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    bench::RaiseDescriptorLimit();
    const std::vector<in_addr> addresses = bench::ReadAddresses(addressFile);
    f.served.reserve(addresses.size());
    for (const in_addr& a : addresses) f.served.insert(a.s_addr);
    if (addresses.empty() || !bench::OpenFloorListeners(addresses, f.shared, f.listeners)) {
        return 2;
    }
    epoll_event signalEvent{};
    signalEvent.events = EPOLLIN;
    signalEvent.data.u64 = kSignalTag;
    ::epoll_ctl(f.listeners.epoll, EPOLL_CTL_ADD, signals, &signalEvent);
    std::printf("sim-floor ready: %zu listeners\n", f.listeners.fds.size());
    std::fflush(stdout);
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(f.listeners.epoll, events, 256, -1);
        if (n < 0 && errno != EINTR) return 1;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kSignalTag) return 0;
            if ((tag & kConnectionTag) == 0) {
                Accept(f, f.listeners.fds[tag]);
                continue;
            }
            const int fd = static_cast<int>(tag & 0xffffffffU);
            const auto it = f.pending.find(fd);
            if (it == f.pending.end()) continue;
            if (it->second.answering) {
                if (Answer(f, fd, it->second.sent)) f.pending.erase(fd);
            } else {
                Serve(f, fd, &it->second);
            }
        }
    }
}
