/*
 * Runs programs as child processes for tests. Spawn starts argv in its own process group, with
 * standard output and error going to pipes. Drain pulls whatever is ready from both pipes, and
 * BackgroundProcess ties the two together. Start must come first; WaitForLine and Wait then read
 * into the same out_ and err_ buffers, so text read while waiting for a line is still part of
 * Wait's result. Wait reaps the child and sets pid_ to -1, after which Signal fails and the
 * destructor kills nothing. RunProgram is Start followed by Wait.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int read = -1;
    int write = -1;
};

bool MakePipe(Pipe& p) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except where dup2 places them on descriptors 1
    // and 2, so no stray copy of a write end holds a pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

// Resets the descriptor to -1, so a second call, as in the destructor after Drain has closed it,
// does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

pid_t Spawn(const std::vector<std::string>& argv, const RunOptions& options, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.standardInput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.standardInput, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Own process group, so that a timeout kills the program and anything it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // A group id of 0 makes the child's group id equal to its pid, which is why kill(-pid)
    // elsewhere reaches the whole group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Inherited variables come first, then the options' entries. The strings must live until
    // posix_spawnp returns, because env only points into them.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const auto& e : options.environment) envStrings.push_back(e);
    std::vector<char*> env;
    for (auto& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] when it has no slash; the file actions run in the
    // child before the program starts.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

// Reads what is available on the two descriptors for up to `timeout`; closes a
// descriptor at its end of file. Returns false when both are closed.
bool Drain(int& outFd, int& errFd, std::string& out, std::string& err,
           std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (outFd < 0 && errFd < 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    // On a poll timeout or error the descriptors are treated as still open, so callers keep
    // looping until their own deadline.
    if (ready <= 0) return true;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? outFd : errFd;
        std::string& text = i == 0 ? out : err;
        // POLLHUP and POLLERR are taken too, because the read then returns 0 or fails and the
        // descriptor is closed; this is how end of file is noticed. At most one 4096-byte read
        // happens per descriptor per call.
        if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            CloseFd(fd);
        }
    }
    return outFd >= 0 || errFd >= 0;
}

void FillStatus(int status, RunResult& result) {
    // A child ended by a signal keeps the default exitCode of -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const RunOptions& options) {
    BackgroundProcess process;
    RunResult result;
    if (!process.Start(argv, options)) return result;
    return process.Wait(timeout);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    CloseFd(outFd_);
    CloseFd(errFd_);
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv, const RunOptions& options) {
    Pipe out;
    Pipe err;
    if (!MakePipe(out)) return false;
    if (!MakePipe(err)) {
        CloseFd(out.read);
        CloseFd(out.write);
        return false;
    }
    pid_ = Spawn(argv, options, out.write, err.write);
    // The parent's copies of the write ends must be closed, or the read ends would never reach end
    // of file.
    CloseFd(out.write);
    CloseFd(err.write);
    // The read ends are stored even when spawning failed, so the destructor still closes them.
    outFd_ = out.read;
    errFd_ = err.read;
    return pid_ > 0;
}

bool BackgroundProcess::ReadSome(std::chrono::milliseconds timeout) {
    return Drain(outFd_, errFd_, out_, err_, timeout);
}

bool BackgroundProcess::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::size_t start = 0;
        // Only complete lines ending in '\n' are checked, and the scan restarts from the beginning
        // of out_ on each round.
        while (start < out_.size()) {
            const std::size_t end = out_.find('\n', start);
            if (end == std::string::npos) break;
            if (out_.compare(start, prefix.size(), prefix) == 0) return true;
            start = end + 1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Reads in slices of at most 100 ms so the deadline is checked often, and gives up early
        // once standard output has ended.
        if (!ReadSome(std::min(left, std::chrono::milliseconds(100))) && outFd_ < 0) {
            return false;
        }
    }
}

RunResult BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
    RunResult result;
    result.started = pid_ > 0;
    if (pid_ <= 0) return result;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    bool reaped = false;
    rusage usage{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(-pid_, SIGKILL);
            break;
        }
        const bool open = ReadSome(std::min(left, std::chrono::milliseconds(50)));
        // The child is reaped while the pipes are still being drained, so a child writing more
        // than a pipe holds is never stuck on a full pipe. The loop ends only once the child is
        // reaped and both pipes are closed.
        if (!reaped && ::wait4(pid_, &status, WNOHANG, &usage) == pid_) reaped = true;
        if (reaped && !open) break;
    }
    // After a timeout the group has just been killed, so this blocking wait returns promptly.
    if (!reaped) ::wait4(pid_, &status, 0, &usage);
    // Whatever is still in the pipes after the end (bounded: a descendant that kept
    // the pipes open must not hold the test).
    for (int i = 0; i < 20 && ReadSome(std::chrono::milliseconds(50)); ++i) {
    }
    pid_ = -1;
    FillStatus(status, result);
    // On Linux ru_maxrss is in kilobytes; wait4 filled it in for the reaped child.
    result.peakResidentKib = usage.ru_maxrss;
    result.out = out_;
    result.err = err_;
    return result;
}

bool BackgroundProcess::Signal(int signal) const {
    // Unlike the destructor, this signals only the child itself, not its group.
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

std::string BinaryDirectory() {
    const char* dir = std::getenv("CORVANE_BIN_DIR");
    // The environment variable takes precedence over the directory fixed at compile time.
    return dir != nullptr ? dir : CORVANE_DEFAULT_BIN_DIR;
}

bool InContinuousIntegration() {
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts; values such as "1" or "TRUE" do not.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace test_support
