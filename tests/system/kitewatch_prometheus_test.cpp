// kitewatch scraped by a real Prometheus server (Debian's), started here with a data
// directory of its own on a loopback address: one job scraping /metrics and one asking
// three targets through /probe with the usual relabelling; then a site too large for one
// kitewatch, its targets spread over two instances with hashmod relabelling, every target
// scraped once, by one instance; and a fleet of forty scraped over TLS with a user's
// password, its answers many TLS records long; sixteen hung servers probed beside healthy
// ones, every healthy sample up; a host-file name that is not UTF-8 beside the others,
// every series kept; and the fleet discovered from kitewatch's /api/targets,
// a server added to the host file found without touching Prometheus's configuration. The
// configurations are those of kitewatch(1).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitewatch_test::Get;
using kitewatch_test::Kitewatch;

constexpr const char* kHere = "127.3.185.1";
constexpr int kPrometheusPort = 19690;

// The relabelling of kitewatch(1): the target becomes the probe's parameter and the
// instance label, and kitewatch's address the one scraped.
std::string ProbeJob(const std::string& name, const std::string& kitewatch,
                     const std::vector<std::string>& targets, const std::string& shard = "") {
    std::string job = "  - job_name: " + name +
                      "\n    metrics_path: /probe\n"
                      "    static_configs:\n      - targets: [";
    for (std::size_t i = 0; i < targets.size(); ++i) job += (i ? ", '" : "'") + targets[i] + "'";
    job += "]\n    relabel_configs:\n";
    if (!shard.empty()) {
        job +=
            "      - source_labels: [__address__]\n        modulus: 2\n"
            "        target_label: __tmp_hash\n        action: hashmod\n"
            "      - source_labels: [__tmp_hash]\n        regex: '" +
            shard + "'\n        action: keep\n";
    }
    job +=
        "      - source_labels: [__address__]\n        target_label: __param_target\n"
        "      - source_labels: [__param_target]\n        target_label: instance\n"
        "      - target_label: __address__\n        replacement: " +
        kitewatch + "\n";
    return job;
}

class PrometheusScrapes : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kitewatch_test::Have("prometheus")) {
            if (test_support::InContinuousIntegration()) FAIL() << "prometheus is not installed";
            GTEST_SKIP() << "prometheus is not installed";
        }
        std::ofstream(dir_.File("devices.conf"))
            << "03212345 127.3.185.2\n04412345 127.3.185.3 paper-out=lpt1\n06212345 127.3.185.4\n"
               "01012345 127.3.185.5\n02512345 127.3.185.6\n";
        ASSERT_TRUE(sim_.Start(
            {"--devices", dir_.File("devices.conf"), "--admin", dir_.File("admin"), "--quiet"}))
            << sim_.Output();
        std::ofstream(dir_.File("corvane.ini")) << "127.3.185.2\n127.3.185.3\n127.3.185.9\n";
    }

    void StartPrometheus(const std::string& jobs) {
        std::ofstream(dir_.File("prometheus.yml"))
            << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               "  evaluation_interval: 1s\nscrape_configs:\n"
            << jobs;
        const std::string address = std::string(kHere) + ":" + std::to_string(kPrometheusPort);
        ASSERT_TRUE(prometheus_.Start({"prometheus", "--config.file=" + dir_.File("prometheus.yml"),
                                       "--storage.tsdb.path=" + dir_.File("data"),
                                       "--web.listen-address=" + address, "--log.level=warn"}));
    }

    // corvane_up as Prometheus has it now: "job instance server" -> value.
    std::map<std::string, double> CorvaneUp() { return Query("corvane_up"); }

    // An instant query: "job instance server" -> value.
    std::map<std::string, double> Query(const std::string& expression) {
        std::map<std::string, double> found;
        std::string escaped;
        for (const char c : expression) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
                escaped += c;
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                escaped += '%';
                escaped += kHex[static_cast<unsigned char>(c) >> 4];
                escaped += kHex[static_cast<unsigned char>(c) & 15];
            }
        }
        // HTTP/1.0, so that a long answer comes whole rather than in chunks.
        const auto answer = kitewatch_test::Exchange(
            kHere, kPrometheusPort, "GET /api/v1/query?query=" + escaped + " HTTP/1.0\r\n\r\n", 5s);
        const nlohmann::json document = nlohmann::json::parse(answer.body, nullptr, false);
        if (!document.is_object() || document["status"] != "success") return found;
        for (const nlohmann::json& result : document["data"]["result"]) {
            const nlohmann::json& metric = result["metric"];
            const std::string key = metric.value("job", "") + " " + metric.value("instance", "") +
                                    " " + metric.value("server", "");
            found[key] = std::stod(result["value"][1].get<std::string>());
        }
        return found;
    }

    // Waits until Prometheus has `count` series of corvane_up.
    std::map<std::string, double> WaitForSeries(std::size_t count) {
        std::map<std::string, double> found;
        for (int i = 0; i < 150; ++i) {
            found = CorvaneUp();
            if (found.size() >= count) break;
            std::this_thread::sleep_for(200ms);
        }
        return found;
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
    test_support::BackgroundProcess prometheus_;
};

TEST_F(PrometheusScrapes, MetricsAndProbedTargets) {
    Kitewatch watch;
    const std::string at = std::string(kHere) + ":19630";
    ASSERT_TRUE(watch.Start({"--hosts", dir_.File("corvane.ini"), "--listen", at, "--interval", "1",
                             "--timeout", "0.3"}));
    StartPrometheus("  - job_name: kitewatch\n    static_configs:\n      - targets: ['" + at +
                    "']\n" +
                    ProbeJob("corvane", at, {"127.3.185.4", "127.3.185.5", "127.3.185.9"}));
    const std::map<std::string, double> up = WaitForSeries(6);
    const std::string fleet = "kitewatch " + at + " ";
    const std::map<std::string, double> expected = {
        {fleet + "127.3.185.2", 1},  {fleet + "127.3.185.3", 1},  {fleet + "127.3.185.9", 0},
        {"corvane 127.3.185.4 ", 1}, {"corvane 127.3.185.5 ", 1}, {"corvane 127.3.185.9 ", 0},
    };
    EXPECT_EQ(up, expected);
    watch.Stop();
}

// A host-file name that is not UTF-8 (Latin-1's "café") takes no server's series away:
// its label value carries U+FFFD, as the JSON does, and Prometheus keeps every series of
// the scrape. The name is found in a hosts file of kitewatch's own (a private mount
// namespace), and a name server on loopback stands in for the system's, so no lookup
// leaves the machine.
TEST_F(PrometheusScrapes, ANameThatIsNotUtf8TakesNoServerAway) {
    if (test_support::RunProgram({"unshare", "-m", "true"}, 10s).exitCode != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << "unshare -m is needed";
        GTEST_SKIP() << "no private mount namespace here";
    }
    std::ofstream(dir_.File("hosts")) << "127.0.0.1 localhost\n127.3.185.2 caf\xe9-printer\n";
    std::ofstream(dir_.File("resolv.conf"))
        << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    std::ofstream(dir_.File("latin1.ini")) << "caf\xe9-printer\n127.3.185.3\n";
    Kitewatch watch;
    const std::string at = std::string(kHere) + ":19634";
    ASSERT_TRUE(watch.Start(
        {"--hosts", dir_.File("latin1.ini"), "--listen", at, "--interval", "1", "--timeout", "0.5"},
        {"unshare", "-m", "--propagation", "private", "sh", "-c",
         "mount --bind '" + dir_.File("hosts") + "' /etc/hosts && mount --bind '" +
             dir_.File("resolv.conf") + "' /etc/resolv.conf && exec \"$0\" \"$@\""}))
        << watch.Output();
    StartPrometheus("  - job_name: kitewatch\n    static_configs:\n      - targets: ['" + at +
                    "']\n");
    const std::map<std::string, double> up = WaitForSeries(2);
    const std::string fleet = "kitewatch " + at + " ";
    EXPECT_EQ(up, (std::map<std::string, double>{{fleet + "caf\xef\xbf\xbd-printer", 1},
                                                 {fleet + "127.3.185.3", 1}}));
    const std::map<std::string, double> scraped = Query("up");
    EXPECT_EQ(scraped, (std::map<std::string, double>{{"kitewatch " + at + " ", 1}}));
    watch.Stop();
}

TEST_F(PrometheusScrapes, TwoInstancesShareTheTargetsByHashmod) {
    Kitewatch first, second;
    const std::string a = std::string(kHere) + ":19631";
    const std::string b = std::string(kHere) + ":19632";
    for (auto [watch, at] : {std::pair{&first, a}, std::pair{&second, b}}) {
        ASSERT_TRUE(watch->Start({"--hosts", dir_.File("corvane.ini"), "--listen", at, "--interval",
                                  "30", "--timeout", "0.3"}));
    }
    const std::vector<std::string> targets{"127.3.185.2", "127.3.185.3", "127.3.185.4",
                                           "127.3.185.5", "127.3.185.6", "127.3.185.9"};
    StartPrometheus(ProbeJob("shard0", a, targets, "0") + ProbeJob("shard1", b, targets, "1"));
    const std::map<std::string, double> up = WaitForSeries(targets.size());
    std::map<std::string, int> scraped;
    std::set<std::string> jobs;
    for (const auto& [key, value] : up) {
        const std::string job = key.substr(0, key.find(' '));
        const std::string instance = key.substr(job.size() + 1, key.rfind(' ') - job.size() - 1);
        ++scraped[instance];
        jobs.insert(job);
        EXPECT_EQ(value, instance == "127.3.185.9" ? 0 : 1) << key;
    }
    for (const std::string& target : targets) EXPECT_EQ(scraped[target], 1) << target;
    EXPECT_EQ(scraped.size(), targets.size());
    EXPECT_EQ(jobs, (std::set<std::string>{"shard0", "shard1"}));
    first.Stop();
    second.Stop();
}

// Forty servers over TLS with basic authentication: every answer larger than a TLS record
// (16 KiB) arrives whole, to curl as to a real Prometheus, which scrapes all forty.
TEST_F(PrometheusScrapes, FortyServersOverTlsWithAUserArriveWhole) {
    for (const char* tool : {"htpasswd", "openssl", "curl"}) {
        if (!kitewatch_test::Have(tool)) {
            if (test_support::InContinuousIntegration()) FAIL() << tool << " is not installed";
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    constexpr int kServers = 40;
    std::string devices, hosts;
    for (int i = 0; i < kServers; ++i) {
        const std::string address = "127.3.186." + std::to_string(2 + i);
        devices += "035" + std::to_string(10000 + i) + " " + address + "\n";
        hosts += address + "\n";
    }
    std::ofstream(dir_.File("forty.conf")) << devices;
    std::ofstream(dir_.File("forty.ini")) << hosts;
    sim_test::SimProcess forty;
    ASSERT_TRUE(forty.Start(
        {"--devices", dir_.File("forty.conf"), "--admin", dir_.File("forty-admin"), "--quiet"}))
        << forty.Output();

    const test_support::RunResult hash =
        test_support::RunProgram({"htpasswd", "-nbB", "alice", "s3cret"}, 30s);
    ASSERT_EQ(hash.exitCode, 0) << hash.err;
    const std::string line = hash.out.substr(0, hash.out.find('\n'));
    const test_support::RunResult cert = test_support::RunProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
         "/CN=kitewatch test", "-addext", std::string("subjectAltName=IP:") + kHere, "-keyout",
         dir_.File("server.key"), "-out", dir_.File("server.crt")},
        60s);
    ASSERT_EQ(cert.exitCode, 0) << cert.err;
    std::ofstream(dir_.File("web.yml"))
        << "tls_server_config:\n  cert_file: " << dir_.File("server.crt")
        << "\n  key_file: " << dir_.File("server.key") << "\nbasic_auth_users:\n  "
        << line.substr(0, line.find(':')) << ": " << line.substr(line.find(':') + 1) << "\n";

    Kitewatch watch;
    const std::string at = std::string(kHere) + ":19633";
    ASSERT_TRUE(watch.Start({"--hosts", dir_.File("forty.ini"), "--listen", at, "--interval", "1",
                             "--timeout", "2", "--web-config", dir_.File("web.yml")}));

    // curl: each answer's bytes are as many as its Content-Length says, and /metrics
    // holds every server's series once the first poll is in.
    const auto fetch = [&](const std::string& path) {
        return test_support::RunProgram(
            {"curl", "-sS", "--max-time", "5", "--cacert", dir_.File("server.crt"), "-u",
             "alice:s3cret", "-D", dir_.File("head.txt"), "https://" + at + path},
            20s);
    };
    test_support::RunResult metrics;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        metrics = fetch("/metrics");
        if (metrics.exitCode != 0 ||
            metrics.out.find("corvane_up{server=\"127.3.186.41\"} 1") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    for (const std::string path : {"/metrics", "/api/fleet", "/assets/kitewatch.js"}) {
        const test_support::RunResult got = fetch(path);
        EXPECT_EQ(got.exitCode, 0) << path << ": " << got.err;
        std::ifstream head(dir_.File("head.txt"));
        std::string headers((std::istreambuf_iterator<char>(head)),
                            std::istreambuf_iterator<char>());
        for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(headers.find("content-length: " + std::to_string(got.out.size()) + "\r"),
                  std::string::npos)
            << path << ": " << headers;
        EXPECT_GT(got.out.size(), 16384U) << path;
    }
    EXPECT_GT(metrics.out.size(), 3U * 16384) << "/metrics of forty servers spans several records";
    EXPECT_NE(metrics.out.find("corvane_up{server=\"127.3.186.41\"} 1"), std::string::npos);

    // A real Prometheus over TLS with the user's password: every server is up.
    StartPrometheus("  - job_name: kitewatch\n    scheme: https\n    tls_config:\n      ca_file: " +
                    dir_.File("server.crt") +
                    "\n    basic_auth:\n      username: alice\n      password: s3cret\n"
                    "    static_configs:\n      - targets: ['" +
                    at + "']\n");
    const std::map<std::string, double> up = WaitForSeries(kServers);
    ASSERT_EQ(up.size(), static_cast<std::size_t>(kServers));
    for (const auto& [key, value] : up) EXPECT_EQ(value, 1) << key;
    watch.Stop();
}

// Sixteen hung servers (listeners that never answer) probed beside three healthy ones,
// at a second's interval with a second's timeout: every sample of a healthy server is up,
// and every scrape of it succeeds.
TEST_F(PrometheusScrapes, HungTargetsLeaveEveryHealthySampleUp) {
    std::vector<std::unique_ptr<kitectl_test::SilentListener>> hung;
    std::vector<std::string> targets{"127.3.185.4", "127.3.185.5", "127.3.185.6"};
    for (int i = 0; i < 16; ++i) {
        const std::string address = "127.3.185." + std::to_string(20 + i);
        for (const int port : {1111, 515}) {
            hung.push_back(std::make_unique<kitectl_test::SilentListener>(address, port));
            ASSERT_TRUE(hung.back()->Listening()) << address;
        }
        targets.push_back(address);
    }
    Kitewatch watch;
    const std::string at = std::string(kHere) + ":19634";
    ASSERT_TRUE(watch.Start({"--hosts", dir_.File("corvane.ini"), "--listen", at, "--interval",
                             "30", "--timeout", "5"}));
    StartPrometheus(ProbeJob("corvane", at, targets));
    ASSERT_EQ(WaitForSeries(targets.size()).size(), targets.size());
    std::this_thread::sleep_for(8s);
    const std::string healthy = "{instance=~\"127.3.185.[456]\"}";
    const std::map<std::string, double> samples =
        Query("count_over_time(corvane_up" + healthy + "[1m])");
    const std::map<std::string, double> lowest =
        Query("min_over_time(corvane_up" + healthy + "[1m])");
    const std::map<std::string, double> scraped = Query("min_over_time(up" + healthy + "[1m])");
    ASSERT_EQ(samples.size(), 3U);
    for (const auto& [key, count] : samples) {
        EXPECT_GE(count, 5) << key;
        EXPECT_EQ(lowest.at(key), 1) << key << ": a healthy server read down";
    }
    ASSERT_EQ(scraped.size(), 3U);
    for (const auto& [key, value] : scraped) EXPECT_EQ(value, 1) << key << ": a scrape failed";
    const std::map<std::string, double> down =
        Query("max_over_time(corvane_up{instance=~\"127.3.185.(2[0-9]|3[0-5])\"}[1m])");
    EXPECT_EQ(down.size(), 16U);
    for (const auto& [key, value] : down) EXPECT_EQ(value, 0) << key;
    watch.Stop();
}

// Prometheus finds the fleet in kitewatch's /api/targets (HTTP service discovery) and
// probes each server through kitewatch, with no server written in its configuration; a
// server added to the host file is found too.
TEST_F(PrometheusScrapes, TheFleetIsDiscoveredFromTheHostFile) {
    Kitewatch watch;
    const std::string at = std::string(kHere) + ":19635";
    std::ofstream(dir_.File("corvane.ini")) << "127.3.185.2\n127.3.185.3\n";
    ASSERT_TRUE(watch.Start({"--hosts", dir_.File("corvane.ini"), "--listen", at, "--interval", "1",
                             "--timeout", "0.3"}));
    StartPrometheus(
        "  - job_name: corvane\n    metrics_path: /probe\n"
        "    http_sd_configs:\n      - url: http://" +
        at +
        "/api/targets\n"
        "        refresh_interval: 1s\n"
        "    relabel_configs:\n"
        "      - source_labels: [__address__]\n        target_label: __param_target\n"
        "      - source_labels: [__param_target]\n        target_label: instance\n"
        "      - target_label: __address__\n        replacement: " +
        at + "\n");
    const std::map<std::string, double> first = WaitForSeries(2);
    EXPECT_EQ(first, (std::map<std::string, double>{{"corvane 127.3.185.2 ", 1},
                                                    {"corvane 127.3.185.3 ", 1}}));
    std::ofstream(dir_.File("corvane.ini")) << "127.3.185.2\n127.3.185.3\n127.3.185.4\n";
    const std::map<std::string, double> then = WaitForSeries(3);
    EXPECT_EQ(then.count("corvane 127.3.185.4 "), 1U);
    EXPECT_EQ(then.size(), 3U);
    watch.Stop();
}

}  // namespace
