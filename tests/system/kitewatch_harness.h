// Running kitewatch from system tests, and talking HTTP to it as plainly as a client can:
// a request's bytes on a socket, the answer read to its end, every wait bounded.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kitewatch_test {

struct HttpAnswer {
    int status = 0;                              ///< 0: no answer
    std::map<std::string, std::string> headers;  ///< names in lower case
    std::string body;
};

/// Sends `request` (whole bytes) to address:port, from the loopback address `from`
/// when given, and reads the answer until the connection closes or its Content-Length
/// arrived.
HttpAnswer Exchange(const std::string& address, int port, const std::string& request,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    const std::string& from = "");

/// GET path with extra header lines ("Name: value").
HttpAnswer Get(const std::string& address, int port, const std::string& path,
               const std::vector<std::string>& headers = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// The value of one series ("corvane_up{server=\"ps-one\"}") in exposition text.
std::optional<double> Series(const std::string& text, const std::string& series);

/// kitewatch beside the test: started, and ready once it said where it serves.
class Kitewatch {
  public:
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {});
    /// SIGTERM, and what it printed; `seconds` says how long it took to end.
    test_support::RunResult Stop(double* seconds = nullptr);
    [[nodiscard]] pid_t Pid() const { return process_.Pid(); }
    [[nodiscard]] std::string Output() const { return process_.Output(); }

  private:
    test_support::BackgroundProcess process_;
};

std::string KitewatchPath();

/// Waits until /metrics at address:port shows a completed poll numbered `number` or
/// later; false when it does not within the timeout.
bool WaitForPoll(const std::string& address, int port, int number,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15),
                 const std::vector<std::string>& headers = {});

/// True when the program is on the PATH.
bool Have(const std::string& program);

}  // namespace kitewatch_test
