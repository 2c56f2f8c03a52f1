// Running the suite's real programs from tests: argument vectors only, never a shell,
// every wait bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
    int exitCode = -1;  ///< the exit status, or -1 when killed by a signal
    int signal = 0;     ///< the signal that ended it, or 0
    bool timedOut = false;
    bool started = false;
    /// The most memory the program held at once (its peak resident set, KiB), as the
    /// kernel reports it when the program is reaped.
    long peakResidentKib = 0;
    std::string out;
    std::string err;
};

/// Extra settings of a child: environment additions ("NAME=value"), its directory, and
/// its standard input (a descriptor of the caller's, which stays the caller's; -1:
/// /dev/null).
struct RunOptions {
    std::vector<std::string> environment;
    std::string workingDirectory;
    int standardInput = -1;
};

/// Runs argv[0] (looked up in PATH when it has no slash) with the arguments, collects
/// its standard output and error, and kills it when it outlives the timeout.
RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const RunOptions& options = {});

/// A program running beside the test; killed at destruction if still running.
class BackgroundProcess {
  public:
    BackgroundProcess() = default;
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const RunOptions& options = {});
    /// Reads standard output until a line beginning with `prefix` arrives.
    bool WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    /// Waits for the end (killing it after the timeout) and returns all it printed.
    RunResult Wait(std::chrono::milliseconds timeout);
    /// Sends a signal; true when the process was still there.
    bool Signal(int signal) const;
    [[nodiscard]] pid_t Pid() const { return pid_; }
    [[nodiscard]] const std::string& Output() const { return out_; }

  private:
    bool ReadSome(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

/// The directory that holds the built programs (from the build, CORVANE_BIN_DIR).
std::string BinaryDirectory();

/// True when the tests run in CI, where a missing capability is a failure, not a skip.
bool InContinuousIntegration();

}  // namespace test_support
