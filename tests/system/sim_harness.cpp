/*
 * Implements the header's helpers over POSIX sockets, processes and /proc. ConnectTo and Talk do
 * the network work: ControlExchange, Exchange and LpdRequest differ only in port and in how many
 * reply bytes end the read, while Accepts just opens and closes a connection. Request and
 * AddressRequest build the 140-byte records that Exchange sends. SimProcess holds a private
 * TempDir, so its runtime directory exists before the simulator starts and is removed after it.
 * Every blocking step is bounded by a timeout or a deadline loop.
 */
#include "tests/system/sim_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sim_test {
namespace {

using Clock = std::chrono::steady_clock;

// Connects without blocking so the wait can be bounded. Poll only says the attempt has ended, so
// SO_ERROR gives the real outcome. The returned descriptor stays non-blocking, and any failure or
// timeout gives -1.
int ConnectTo(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd entry{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all, then reads until `want` bytes (0: until the end) or the deadline.
std::optional<std::string> Talk(const std::string& address, std::uint16_t port,
                                const std::string& bytes, std::size_t want,
                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const int fd = ConnectTo(address, port, timeout);
    if (fd < 0) return std::nullopt;
    std::size_t sent = 0;
    std::string reply;
    while (Clock::now() < deadline) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd entry{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        // Clamped to at least 1 ms, because a rounded 0 or a negative value would make poll return
        // at once or wait forever. A timeout or poll error ends the exchange with whatever has
        // arrived.
        if (::poll(&entry, 1, std::max(left, 1)) <= 0) break;
        if ((entry.revents & POLLOUT) != 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A result of 0 means the peer closed, which is how a want of 0 finds the end. An
            // error also stops the read, and the partial reply is still returned.
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
            // One recv may overshoot. With a want of 140 and a server that sends 150 bytes at
            // once, reply holds 150, and Exchange then rejects it.
            if (want != 0 && reply.size() >= want) break;
        }
    }
    ::close(fd);
    // Only a failed connection gives nullopt. A timeout or an early close gives the reply as it
    // stands, which may be short or empty.
    return reply;
}

}  // namespace

// Byte 8 is the command, 9 the status and 11 the mark, and every other byte starts at zero.
// Parameters are written most significant byte first, so param1 0x01020304 gives r[12..15] = 01 02
// 03 04.
Record Request(std::uint8_t command, std::uint32_t param1, std::uint32_t param2) {
    Record r{};
    r[8] = command;
    r[9] = 1;
    r[11] = 0x30;
    for (int i = 0; i < 4; ++i) {
        r[12 + i] = static_cast<std::uint8_t>(param1 >> (24 - 8 * i));
        r[16 + i] = static_cast<std::uint8_t>(param2 >> (24 - 8 * i));
    }
    return r;
}

Record AddressRequest(std::uint8_t command, std::size_t offset, const char* address) {
    Record r = Request(command);
    in_addr a{};
    ::inet_pton(AF_INET, address, &a);
    std::memcpy(r.data() + offset, &a.s_addr, 4);
    return r;
}

std::optional<std::string> ControlExchange(const std::string& address, const std::string& bytes,
                                           std::size_t replyBytes,
                                           std::chrono::milliseconds timeout) {
    return Talk(address, 1111, bytes, replyBytes, timeout);
}

std::optional<Record> Exchange(const std::string& address, const Record& request) {
    const auto reply = ControlExchange(address, std::string(request.begin(), request.end()), 140);
    if (!reply || reply->size() != 140) return std::nullopt;
    Record r{};
    std::memcpy(r.data(), reply->data(), 140);
    return r;
}

std::optional<std::string> LpdRequest(const std::string& address, const std::string& bytes,
                                      std::chrono::milliseconds timeout) {
    return Talk(address, 515, bytes, 0, timeout);
}

bool Accepts(const std::string& address, std::uint16_t port) {
    const int fd = ConnectTo(address, port, std::chrono::seconds(2));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void InNamespace(const std::string& ns, const std::function<void()>& work) {
    // setns changes only the calling thread, so the switch happens on a throwaway thread and the
    // test's own thread keeps its namespace. If the namespace cannot be opened or entered, `work`
    // is not run. The join keeps the captured references alive throughout.
    std::thread worker([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        work();
    });
    worker.join();
}

TempDir::TempDir() {
    char pattern[] = "/tmp/corvane-sim-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // If mkdtemp fails, the path falls back to /tmp, which the destructor recognises and leaves in
    // place.
    path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

std::string SimBinary() {
    return test_support::BinaryDirectory() + "/corvane-sim";
}

bool SimProcess::Start(const std::vector<std::string>& args,
                       const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(SimBinary());
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::RunOptions options;
    // A private XDG_RUNTIME_DIR keeps the simulator's default admin socket apart from other
    // tests'. DefaultAdmin derives its path from the same directory.
    options.environment.push_back("XDG_RUNTIME_DIR=" + runtime_.Path());
    return process_.Start(argv, options) &&
           process_.WaitForLine("corvane-sim ready", std::chrono::seconds(15));
}

std::string SimProcess::DefaultAdmin() const {
    return runtime_.Path() + "/corvane-sim/admin";
}

void SimProcess::Kill() {
    process_.Signal(SIGKILL);
    process_.Wait(std::chrono::seconds(10));
}

test_support::RunResult SimProcess::Stop() {
    process_.Signal(SIGTERM);
    return process_.Wait(std::chrono::seconds(10));
}

test_support::RunResult Admin(const std::string& socket, const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::BinaryDirectory() + "/corvane-simctl", "--admin",
                                  socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::RunProgram(argv, std::chrono::seconds(10));
}

int RunAsUser(unsigned id, const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // The child drops its groups before the user, since after setuid it could no longer change
        // them, and any failure exits with 126. _exit skips atexit handlers and stdio buffers
        // copied from the parent. Only the low 8 bits of work's result survive as the exit status.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(126);
        ::_exit(work());
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Polls instead of blocking, so a hung child is killed and reaped after 10 s rather than
    // stalling the test.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ConnectFrom(const std::string& from, const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

long MemoryKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix test includes the colon, so a longer field name that shares the prefix does
        // not match. strtol skips the padding and stops at " kB", so "VmRSS:  1234 kB" gives 1234.
        // A missing file or field gives -1.
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

}  // namespace sim_test
