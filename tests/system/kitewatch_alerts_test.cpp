// The shipped alert rules end to end with the real programs: corvane-sim serves a print
// server, kitewatch watches it, a real Prometheus (Debian's) scrapes kitewatch and
// evaluates the shipped rules, a real Alertmanager (Debian's prometheus-alertmanager)
// routes what fires to a webhook receiver that this test runs. A port taken off line
// through corvane-simctl reaches the receiver as a firing CorvanePortOffline with the
// server and port labels, and as resolved once the port is back. The rules' expressions
// are the shipped ones; only their `for:` durations and the intervals are made short.
// Loopback addresses 127.3.189.x.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kitewatch_test::Kitewatch;
using test_support::RunProgram;

// Every listener here shares the loopback address kHere, each on its own port, while kServer is
// where corvane-sim serves the print server and is the server label the firing alert must carry.
constexpr const char* kHere = "127.3.189.1";
constexpr const char* kServer = "127.3.189.2";
constexpr int kKitewatchPort = 19650;
constexpr int kPrometheusPort = 19651;
constexpr int kAlertmanagerPort = 19652;
constexpr int kReceiverPort = 19653;

// A webhook receiver: every POST's body, answered 200, on a thread of its own.
class WebhookReceiver {
  public:
    // Binds address:port and starts the serving thread, returning false when bind or listen fails,
    // in which case no thread runs; call it once per object, since assigning to a joinable thread_
    // would end the program.
    bool Start(const std::string& address, int port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets the fixed port be bound again right after an earlier run left
        // connections in TIME_WAIT.
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 16) != 0) {
            return false;
        }
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    // Setting stop_ ends Serve within one 100 ms poll once any request in progress (at most 5 s)
    // is done, so the join cannot hang; the listener is closed only after the thread is gone, so
    // Serve never polls a closed descriptor.
    ~WebhookReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // Returns a copy taken under the mutex, so callers can scan it while the serving thread keeps
    // appending.
    std::vector<std::string> Bodies() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

  private:
    // Connections are accepted and answered one at a time on this thread, so a slow sender delays
    // the next accept.
    void Serve() {
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            // The 100 ms timeout makes the loop look at stop_ regularly even when nobody connects.
            if (::poll(&entry, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Answer(fd);
            ::close(fd);
        }
    }

    // One request read whole (its headers and Content-Length bytes), answered 200.
    void Answer(int fd) {
        // want stays npos until the blank line ending the headers arrives; then it becomes header
        // length plus 4 plus Content-Length, e.g. headers ending at offset 120 with Content-Length
        // 300 means waiting for 424 bytes. Reading also stops at end of stream, after 5 s, or at 1
        // MiB.
        std::string bytes;
        char chunk[16 * 1024];
        const Clock::time_point deadline = Clock::now() + 5s;
        std::size_t want = std::string::npos;
        while (Clock::now() < deadline && bytes.size() < (1U << 20)) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
            const std::size_t end = bytes.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (want == std::string::npos) {
                std::smatch length;
                const std::string head = bytes.substr(0, end);
                // Only these two capitalisations are matched; a head without a match is treated as
                // having no body, so want is just the end of the headers.
                const std::regex field("[Cc]ontent-[Ll]ength: *([0-9]+)");
                want = std::regex_search(head, length, field)
                           ? end + 4 + std::stoul(length[1].str())
                           : end + 4;
            }
            if (bytes.size() >= want) break;
        }
        // Whatever followed the headers is stored even if reading stopped early, so a cut-off body
        // is kept and later skipped by Notification as unparsable JSON.
        const std::size_t end = bytes.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::lock_guard<std::mutex> lock(mutex_);
            bodies_.push_back(bytes.substr(end + 4));
        }
        // Every request gets 200 with an empty body, and Connection: close matches the socket
        // being closed after each one.
        constexpr std::string_view kOk =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, kOk.data(), kOk.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

// The shipped rules with every `for:` made a second, as the test may.
std::string ShortenedRules() {
    // The rules file is read whole from the source tree named by CORVANE_SOURCE_DIR; if it cannot
    // be opened the result is an empty string.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/kitewatch/prometheus/corvane-alerts.yml");
    const std::string rules{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Each duration of digits and a single unit is replaced, e.g. "for: 5m" becomes "for: 1s", so
    // alerts fire one evaluation after their condition holds.
    return std::regex_replace(rules, std::regex("for: [0-9]+[smh]"), "for: 1s");
}

// The first webhook notification with `status` for the alert, its JSON (null when none).
nlohmann::json Notification(const std::vector<std::string>& bodies, const std::string& status,
                            const std::string& alertname) {
    // Bodies are scanned in arrival order and alerts within each in order, so the earliest match
    // is returned; a body that is not a JSON object with an alerts array is skipped.
    for (const std::string& body : bodies) {
        const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
        if (!message.is_object() || !message["alerts"].is_array()) continue;
        for (const nlohmann::json& alert : message["alerts"]) {
            if (alert.value("status", "") == status &&
                alert["labels"].value("alertname", "") == alertname) {
                return alert;
            }
        }
    }
    return nullptr;
}

// Rescans a fresh copy of the bodies every 100 ms until a match or the limit; null means nothing
// matching arrived in time.
nlohmann::json WaitForNotification(WebhookReceiver& receiver, const std::string& status,
                                   const std::string& alertname, std::chrono::seconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        nlohmann::json found = Notification(receiver.Bodies(), status, alertname);
        if (!found.is_null()) return found;
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

TEST(KitewatchAlerts, APortOffLineReachesTheWebhookFiringAndThenResolved) {
    // A missing program skips the test on a developer machine but fails it in continuous
    // integration, where both are expected.
    for (const char* program : {"prometheus", "prometheus-alertmanager"}) {
        if (!kitewatch_test::Have(program)) {
            if (test_support::InContinuousIntegration()) FAIL() << program << " is not installed";
            GTEST_SKIP() << program << " is not installed";
        }
    }
    sim_test::TempDir dir;
    std::ofstream(dir.File("devices.conf")) << "03212345 " << kServer << "\n";
    sim_test::SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--devices", dir.File("devices.conf"), "--admin", dir.File("admin"), "--quiet"}))
        << sim.Output();
    std::ofstream(dir.File("corvane.ini")) << kServer << "\n";
    Kitewatch watch;
    const std::string kitewatch = std::string(kHere) + ":" + std::to_string(kKitewatchPort);
    // A one-second poll with a half-second timeout lets a port's change of state reach the metrics
    // within a couple of scrapes.
    ASSERT_TRUE(watch.Start({"--hosts", dir.File("corvane.ini"), "--listen", kitewatch,
                             "--interval", "1", "--timeout", "0.5"}));

    WebhookReceiver receiver;
    ASSERT_TRUE(receiver.Start(kHere, kReceiverPort));
    const std::string alertmanager = std::string(kHere) + ":" + std::to_string(kAlertmanagerPort);
    // group_wait 0s and group_interval 1s send new and resolved alerts almost at once; grouping by
    // alertname, server and port gives each port its own group, and send_resolved is what makes
    // the resolved notification below arrive.
    std::ofstream(dir.File("alertmanager.yml"))
        << "route:\n  receiver: webhook\n  group_by: [alertname, server, port]\n"
           "  group_wait: 0s\n  group_interval: 1s\n  repeat_interval: 1h\n"
           "receivers:\n  - name: webhook\n    webhook_configs:\n      - url: http://"
        << kHere << ":" << kReceiverPort << "/\n        send_resolved: true\n";
    test_support::BackgroundProcess alerts;
    ASSERT_TRUE(alerts.Start(
        {"prometheus-alertmanager", "--config.file=" + dir.File("alertmanager.yml"),
         "--storage.path=" + dir.File("am-data"), "--web.listen-address=" + alertmanager,
         "--cluster.listen-address=", "--log.level=warn"}));

    std::ofstream(dir.File("corvane-alerts.yml")) << ShortenedRules();
    std::ofstream(dir.File("prometheus.yml"))
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
           "rule_files:\n  - "
        << dir.File("corvane-alerts.yml")
        << "\nalerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['"
        << alertmanager << "']\nscrape_configs:\n  - job_name: kitewatch\n"
        << "    static_configs:\n      - targets: ['" << kitewatch << "']\n";
    test_support::BackgroundProcess prometheus;
    ASSERT_TRUE(prometheus.Start(
        {"prometheus", "--config.file=" + dir.File("prometheus.yml"),
         "--storage.tsdb.path=" + dir.File("data"),
         "--web.listen-address=" + std::string(kHere) + ":" + std::to_string(kPrometheusPort),
         "--rules.alert.resend-delay=1s", "--log.level=warn"}));
    ASSERT_TRUE(kitewatch_test::WaitForPoll(kHere, kKitewatchPort, 2));
    // Let Prometheus see the healthy port first.
    std::this_thread::sleep_for(3s);
    // Nothing may fire for the healthy port; without this a rule firing regardless of state would
    // pass the checks below.
    EXPECT_TRUE(Notification(receiver.Bodies(), "firing", "CorvanePortOffline").is_null());

    // The last argument is the off-line flag: "on" takes lpt2 of 03212345 off line, "off" brings
    // it back.
    const auto simctl = [&](const std::string& state) {
        return RunProgram({test_support::BinaryDirectory() + "/corvane-simctl", "--admin",
                           dir.File("admin"), "offline", "03212345", "lpt2", state},
                          10s);
    };
    // Timed from before the off-line command, so toWebhook includes simctl, kitewatch's poll, the
    // scrape, rule evaluation with its 1 s for:, and Alertmanager's dispatch.
    const Clock::time_point offline = Clock::now();
    ASSERT_EQ(simctl("on").exitCode, 0);
    const nlohmann::json firing =
        WaitForNotification(receiver, "firing", "CorvanePortOffline", 60s);
    const double toWebhook = std::chrono::duration<double>(Clock::now() - offline).count();
    ASSERT_FALSE(firing.is_null()) << prometheus.Output() << alerts.Output();
    // These labels and the annotation come from the shipped rule evaluated on kitewatch's metrics,
    // so a change to the rule's labels or summary text fails here.
    EXPECT_EQ(firing["labels"].value("server", ""), kServer) << firing.dump();
    EXPECT_EQ(firing["labels"].value("port", ""), "lpt2") << firing.dump();
    EXPECT_EQ(firing["labels"].value("severity", ""), "warning") << firing.dump();
    EXPECT_EQ(firing["annotations"].value("summary", ""),
              std::string("Port lpt2 of ") + kServer + " is off line")
        << firing.dump();
    // Printed rather than asserted, so the latency can be read without the test depending on
    // timing beyond the 60 s limit.
    std::printf("port off line to the webhook: %.1f s\n", toWebhook);

    ASSERT_EQ(simctl("off").exitCode, 0);
    const nlohmann::json resolved =
        WaitForNotification(receiver, "resolved", "CorvanePortOffline", 60s);
    ASSERT_FALSE(resolved.is_null()) << prometheus.Output() << alerts.Output();
    EXPECT_EQ(resolved["labels"].value("server", ""), kServer);
    EXPECT_EQ(resolved["labels"].value("port", ""), "lpt2");
    // No other alert of the server fired meanwhile.
    EXPECT_TRUE(Notification(receiver.Bodies(), "firing", "CorvaneServerDown").is_null());
    watch.Stop();
}

}  // namespace
