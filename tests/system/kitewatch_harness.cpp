/*
 * Runs kitewatch beside a system test and talks HTTP to it over plain sockets, with every wait
 * bounded. Exchange sends whole request bytes, then polls and reads until Parse finds the answer
 * complete by its Content-Length, the peer closes, or the deadline passes. Get builds a GET with
 * Connection: close on top of Exchange. Series reads one sample out of exposition text, and
 * WaitForPoll uses it on kitewatch_polls_total to wait for a finished poll.
 */
#include "tests/system/kitewatch_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace kitewatch_test {

using Clock = std::chrono::steady_clock;

namespace {

// Lowers only ASCII letters, without any locale, so header names can be looked up in lower case
// whatever case the server sent.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Parses what arrived; true once the answer is whole (by its Content-Length).
bool Parse(const std::string& bytes, HttpAnswer* answer) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::istringstream head(bytes.substr(0, end));
    std::string line;
    std::getline(head, line);
    // The code starts at index 9 of a status line such as "HTTP/1.1 200 OK"; a line shorter than
    // 12 characters leaves the status 0.
    answer->status = line.size() >= 12 ? std::atoi(line.c_str() + 9) : 0;
    answer->headers.clear();
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        answer->headers[Lower(line.substr(0, colon))] = value;
    }
    answer->body = bytes.substr(end + 4);
    const auto length = answer->headers.find("content-length");
    // An answer without Content-Length never counts as whole, so reading goes on until the
    // connection closes or the deadline passes.
    return length != answer->headers.end() &&
           answer->body.size() >= static_cast<std::size_t>(std::atol(length->second.c_str()));
}

}  // namespace

HttpAnswer Exchange(const std::string& address, int port, const std::string& request,
                    std::chrono::milliseconds timeout, const std::string& from) {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return answer;
    // Binding before connecting picks the loopback source address the server sees, which lets
    // tests act as separate clients.
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    // The deadline is taken before connecting, so the time spent connecting also counts against
    // the timeout.
    const Clock::time_point deadline = Clock::now() + timeout;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return answer;
    }
    std::string bytes;
    char chunk[64 * 1024];
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        // One extra millisecond keeps a remainder under 1 ms from becoming 0, which would make
        // poll return at once.
        if (::poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        // Stopping as soon as the body is complete keeps a kept-alive connection from holding the
        // caller until the deadline.
        if (Parse(bytes, &answer)) break;
    }
    ::close(fd);
    // A final Parse keeps a head that arrived with a short body; only when no status was read is
    // the answer reset to empty.
    if (!Parse(bytes, &answer) && answer.status == 0) answer = HttpAnswer{};
    return answer;
}

HttpAnswer Get(const std::string& address, int port, const std::string& path,
               const std::vector<std::string>& headers, std::chrono::milliseconds timeout) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address + ":" +
                          std::to_string(port) + "\r\nConnection: close\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    request += "\r\n";
    return Exchange(address, port, request, timeout);
}

std::optional<double> Series(const std::string& text, const std::string& series) {
    // The leading newline and trailing space stop "corvane_up" from matching "corvane_up_total" or
    // a longer label set. Example: for text "a 1" and series "a", at is 0 and the value is read
    // from index 0+3-1=2.
    const std::string key = "\n" + series + " ";
    const std::size_t at = ("\n" + text).find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + key.size() - 1, nullptr);
}

std::string KitewatchPath() {
    return test_support::BinaryDirectory() + "/kitewatch";
}

bool Kitewatch::Start(const std::vector<std::string>& args,
                      const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(KitewatchPath());
    argv.insert(argv.end(), args.begin(), args.end());
    // Waits up to ten seconds for the "kitewatch: serving" line, so callers connect only after the
    // listener is up.
    return process_.Start(argv) &&
           process_.WaitForLine("kitewatch: serving", std::chrono::seconds(10));
}

test_support::RunResult Kitewatch::Stop(double* seconds) {
    const Clock::time_point start = Clock::now();
    process_.Signal(SIGTERM);
    test_support::RunResult result = process_.Wait(std::chrono::seconds(10));
    // Measures the time from SIGTERM to the process ending.
    if (seconds != nullptr) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

bool WaitForPoll(const std::string& address, int port, int number,
                 std::chrono::milliseconds timeout, const std::vector<std::string>& headers) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const HttpAnswer answer = Get(address, port, "/metrics", headers);
        const std::optional<double> polls = Series(answer.body, "kitewatch_polls_total");
        // Any count at or above `number` is enough; otherwise it asks again every 100 ms.
        if (polls && *polls >= number) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

bool Have(const std::string& program) {
    // The program name is passed as $0, so the shell does not parse it as code.
    return test_support::RunProgram({"sh", "-c", "command -v \"$0\"", program},
                                    std::chrono::seconds(5))
               .exitCode == 0;
}

}  // namespace kitewatch_test
