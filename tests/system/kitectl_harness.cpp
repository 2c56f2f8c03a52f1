/*
 * Runs the kitectl binary from the test build directory, optionally behind a wrapper command, and
 * parses its standard output as JSON without throwing. SchemaFailures checks a document against
 * key/type pairs. It also checks the three keys every document carries and, for a failed command
 * other than check, an error object. SimShow flattens the simulator's show report into a map keyed
 * by line prefix and key. SilentListener listens on a TCP port but never accepts, so Pending only
 * tells whether a connection is queued.
 */
#include "tests/system/kitectl_harness.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "tests/system/sim_harness.h"

namespace kitectl_test {

std::string KitectlPath() {
    return test_support::BinaryDirectory() + "/kitectl";
}

test_support::RunResult Kitectl(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout,
                                const std::vector<std::string>& prefix) {
    // The prefix goes first so that a wrapper such as ip netns exec runs kitectl as its argument.
    std::vector<std::string> argv = prefix;
    argv.push_back(KitectlPath());
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::RunProgram(argv, timeout);
}

nlohmann::json Document(const test_support::RunResult& result) {
    // With false as the last argument, parse returns a discarded value instead of throwing on
    // output that is not JSON.
    return nlohmann::json::parse(result.out, nullptr, false);
}

namespace {

bool Fits(const nlohmann::json& value, Type type) {
    switch (type) {
        case Type::kString:
            return value.is_string();
        case Type::kBool:
            return value.is_boolean();
        case Type::kNumber:
            return value.is_number();
        case Type::kArray:
            return value.is_array();
        case Type::kObject:
            return value.is_object();
        case Type::kStringOrNull:
            return value.is_string() || value.is_null();
        case Type::kObjectOrNull:
            return value.is_object() || value.is_null();
    }
    return false;
}

}  // namespace

const Schema kQueueSchema = {{"port", Type::kString},       {"state", Type::kString},
                             {"text", Type::kStringOrNull}, {"job", Type::kObjectOrNull},
                             {"job_count", Type::kNumber},  {"jobs", Type::kArray},
                             {"cut", Type::kBool},          {"error", Type::kStringOrNull}};

std::string SchemaFailures(const nlohmann::json& document, const Schema& schema) {
    // Checked first because contains and operator[] below assume an object.
    if (!document.is_object()) return "not a JSON object";
    Schema all = {{"command", Type::kString}, {"ok", Type::kBool}, {"exit_code", Type::kNumber}};
    all.insert(all.end(), schema.begin(), schema.end());
    // The error object is required only when ok is present, boolean and false, and the command is
    // not check.
    if (document.contains("ok") && document["ok"].is_boolean() && !document["ok"].get<bool>() &&
        document.value("command", "") != "check") {
        all.emplace_back("error", Type::kObject);
    }
    std::string failures;
    // Each failing key adds one "...; " entry, and an empty result means the document fits. For
    // example, {"command":"show","ok":true} with an empty schema yields "missing exit_code; ".
    for (const auto& [key, type] : all) {
        if (!document.contains(key)) {
            failures += "missing " + key + "; ";
        } else if (!Fits(document[key], type)) {
            failures += key + " has the wrong type: " + document[key].dump() + "; ";
        }
    }
    // This runs whether or not error was required, so any error object must carry string kind and
    // message.
    if (document.contains("error") && document["error"].is_object()) {
        const nlohmann::json& error = document["error"];
        if (!error.contains("kind") || !error["kind"].is_string() || !error.contains("message") ||
            !error["message"].is_string()) {
            failures += "error lacks kind or message; ";
        }
    }
    return failures;
}

std::map<std::string, std::string> SimShow(const std::string& admin, const std::string& serial) {
    std::map<std::string, std::string> values;
    const test_support::RunResult r = sim_test::Admin(admin, {"show", serial});
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Skips blank lines, indented lines and the bare "ok" status line.
        if (line.empty() || line[0] == ' ' || line == "ok") continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        // For example, with serial 12345678 the line "12345678 model=X" gives "serial.model"=X,
        // and "lpt1 state=idle" gives "lpt1.state"=idle.
        const std::string prefix = first == serial ? "serial" : first;
        std::string word;
        while (words >> word) {
            const std::size_t equals = word.find('=');
            if (equals != std::string::npos) {
                // Words without '=' are ignored, the value is everything after the first '=', and
                // a repeated key keeps its last value.
                values[prefix + "." + word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
    }
    return values;
}

SilentListener::SilentListener(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    // On a failed bind or listen, fd_ becomes -1, so Listening reports false and the destructor
    // closes nothing.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd_, 64) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

bool SilentListener::Pending() const {
    pollfd entry{fd_, POLLIN, 0};
    // The zero timeout polls without waiting. POLLIN on a listening socket means a connection sits
    // in the backlog; it is never accepted, so it stays pending.
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace kitectl_test
