// Running corvane-sim from system tests and talking to it as the suite does: control
// records on TCP 1111, line printer daemon requests on TCP 515, admin commands through
// corvane-simctl. Every wait is bounded. Each test gives its devices loopback addresses
// of its own, so that tests run side by side on the fixed ports.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace sim_test {

using Record = std::array<std::uint8_t, 140>;

/// A request record: command, status 1, mark 48, two big-endian parameters.
Record Request(std::uint8_t command, std::uint32_t param1 = 0, std::uint32_t param2 = 0);
/// A request whose address parameter (at `offset`: 12, 20 or 28) is `address`.
Record AddressRequest(std::uint8_t command, std::size_t offset, const char* address);

/// Sends `bytes` to address:1111 and reads replies until `replyBytes` arrived, the
/// server closed, or the timeout passed. Nothing on connection failure.
std::optional<std::string> ControlExchange(
    const std::string& address, const std::string& bytes, std::size_t replyBytes = 140,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));
/// One whole-record exchange; the 140-byte reply or nothing.
std::optional<Record> Exchange(const std::string& address, const Record& request);

/// Sends `bytes` to address:515 and reads until the server closes (or the timeout).
std::optional<std::string> LpdRequest(const std::string& address, const std::string& bytes,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// True when a TCP connection to address:port is accepted.
bool Accepts(const std::string& address, std::uint16_t port);

/// Runs `work` on a thread that has entered the network namespace `ns`.
void InNamespace(const std::string& ns, const std::function<void()>& work);

/// A temporary directory, removed with what it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/// corvane-sim running beside the test. Its XDG_RUNTIME_DIR is a directory of its own,
/// so that its default admin socket never meets another test's.
class SimProcess {
  public:
    /// Starts corvane-sim with the arguments (prefixed by `wrapper`, e.g. ip netns exec)
    /// and waits for its ready line.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {});
    [[nodiscard]] pid_t Pid() const { return process_.Pid(); }
    /// Its default admin socket.
    [[nodiscard]] std::string DefaultAdmin() const;
    /// SIGKILL and wait.
    void Kill();
    /// SIGTERM and wait; the exit status.
    test_support::RunResult Stop();
    [[nodiscard]] std::string Output() const { return process_.Output(); }

  private:
    TempDir runtime_;
    test_support::BackgroundProcess process_;
};

std::string SimBinary();

/// corvane-simctl --admin SOCKET ARGS...
test_support::RunResult Admin(const std::string& socket, const std::vector<std::string>& args);

/// Runs `work` in a child process as user and group `id` (e.g. 65534, nobody) and
/// returns its exit status (-1 when it could not run or did not end within 10 s).
int RunAsUser(unsigned id, const std::function<int()>& work);

/// A TCP connection to address:port from the loopback address `from` (so that a test
/// can be several clients); -1 on failure.
int ConnectFrom(const std::string& from, const std::string& address, std::uint16_t port);

/// VmRSS or VmHWM (`field`) of a process in KiB, from /proc/PID/status; -1 if unknown.
long MemoryKiB(pid_t pid, const std::string& field);

/// Polls `condition` every 50 ms until it holds or the timeout passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace sim_test
