// Running kitectl from system tests: its output as text or as a parsed JSON document,
// a check of a document's keys and their types against the schema of the manual page,
// corvane-simctl's report of a device as key/value pairs, and listeners that answer
// nothing.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace kitectl_test {

/// kitectl ARGS... (argv may be wrapped, e.g. by ip netns exec, through `prefix`).
test_support::RunResult Kitectl(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                const std::vector<std::string>& prefix = {});

std::string KitectlPath();

/// The JSON document kitectl printed; a discarded value when it is not JSON.
nlohmann::json Document(const test_support::RunResult& result);

enum class Type { kString, kBool, kNumber, kArray, kObject, kStringOrNull, kObjectOrNull };
using Schema = std::vector<std::pair<std::string, Type>>;

/// Failures (empty when none) of `document` against `schema`: each key present with its
/// type. The keys of every document (command, ok, exit_code) are checked too, and
/// "error" whenever ok is false.
std::string SchemaFailures(const nlohmann::json& document, const Schema& schema);

/// The schema of a queue object.
extern const Schema kQueueSchema;

/// corvane-simctl's `show SERIAL`: "serial.KEY" for the device line, "lpt1.KEY"... for
/// the port lines.
std::map<std::string, std::string> SimShow(const std::string& admin, const std::string& serial);

/// A TCP socket listening on address:port and never served: connects complete, nothing
/// is read or answered. Pending() tells whether a connection came.
class SilentListener {
  public:
    SilentListener(const std::string& address, int port);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    [[nodiscard]] bool Listening() const { return fd_ >= 0; }
    [[nodiscard]] bool Pending() const;

  private:
    int fd_ = -1;
};

}  // namespace kitectl_test
