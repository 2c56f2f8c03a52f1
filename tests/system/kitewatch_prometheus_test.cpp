// kitewatch scraped by a real Prometheus server (Debian's), started here with a data
// directory of its own on a loopback address: one job scraping /metrics and one asking
// three targets through /probe with the usual relabelling; then a site too large for one
// kitewatch, its targets spread over two instances with hashmod relabelling, every target
// scraped once, by one instance. The configurations are those of kitewatch(1).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kitewatch_harness.h"
#include "sim_harness.h"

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
    std::map<std::string, double> CorvaneUp() {
        std::map<std::string, double> found;
        const auto answer = Get(kHere, kPrometheusPort, "/api/v1/query?query=corvane_up", {}, 5s);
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

}  // namespace
