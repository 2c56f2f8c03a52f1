// kitewatch --desired against corvane-sim, as an administrator keeps the fleet's settings in
// a file: a field the file wants otherwise counted in corvane_settings_differ (in /metrics,
// /probe and /api/server, with the entry's location and labels), back to 0 at the next poll
// once kitectl set made it so; another box behind an entry's name counted in
// corvane_identity_mismatch; a bad file written over the good one keeping the last good
// comparisons, said once; a bad file at the start refused with its place; and a real
// Prometheus scraping the drift. Loopback addresses 127.3.214.x.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitewatch_test::Get;
using kitewatch_test::Series;

constexpr const char* kHere = "127.3.214.1";
constexpr int kPort = 19714;
constexpr int kPrometheusPort = 19715;

// ps-a wants PostScript on LPT1 (the box has it off); ps-b's entry names another serial.
constexpr const char* kDesired =
    "servers:\n"
    "  127.3.214.2:\n"
    "    serial: \"03212345\"\n"
    "    location: \"Finance <2nd floor>\"\n"
    "    labels: {site: hq, model: desk}\n"
    "    ports:\n"
    "      LPT1: {postscript: true}\n"
    "  127.3.214.3:\n"
    "    serial: \"03699999\"\n"
    "    parallel_speed: S3\n";

class KitewatchDesired : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir_.File("devices.conf")) << "03212345 127.3.214.2\n03612345 127.3.214.3\n";
        ASSERT_TRUE(sim_.Start(
            {"--devices", dir_.File("devices.conf"), "--admin", dir_.File("admin"), "--quiet"}))
            << sim_.Output();
        std::ofstream(dir_.File("hosts")) << "127.3.214.2\n127.3.214.3\n";
        std::ofstream(desired_) << kDesired;
        ASSERT_TRUE(watch_.Start({"--hosts", dir_.File("hosts"), "--listen",
                                  std::string(kHere) + ":" + std::to_string(kPort), "--interval",
                                  "1", "--timeout", "1", "--desired", desired_}));
        ASSERT_TRUE(kitewatch_test::WaitForPoll(kHere, kPort, 1));
    }

    static std::optional<double> Metric(const std::string& series) {
        return Series(Get(kHere, kPort, "/metrics").body, series);
    }
    // Waits (at most ten seconds) until /metrics shows `value` for `series`.
    static bool MetricBecomes(const std::string& series, double value) {
        return sim_test::Eventually([&] { return Metric(series) == value; }, 10s);
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
    std::string desired_ = dir_.File("desired.yaml");
    kitewatch_test::Kitewatch watch_;
};

TEST_F(KitewatchDesired, DriftIsCountedUntilSetAndABadFileKeepsTheLastGoodOne) {
    const std::string a = "{server=\"127.3.214.2\"}";
    const std::string b = "{server=\"127.3.214.3\"}";
    ASSERT_TRUE(MetricBecomes("corvane_settings_differ" + a, 1));
    const std::string metrics = Get(kHere, kPort, "/metrics").body;
    EXPECT_EQ(Series(metrics, "corvane_identity_mismatch" + a), 0.0);
    EXPECT_EQ(Series(metrics, "corvane_identity_mismatch" + b), 1.0);
    EXPECT_EQ(Series(metrics, "kitewatch_desired_file_ok"), 1.0);
    // The entry's labels on corvane_info; one named as an identity's label is prefixed.
    EXPECT_NE(metrics.find("corvane_info{server=\"127.3.214.2\",serial=\"03212345\",model=\"32\","
                           "address=\"127.3.214.2\",site=\"hq\",label_model=\"desk\"} 1"),
              std::string::npos)
        << metrics;
    // The exposition with the entry's labels stays clean for promtool.
    std::ofstream(dir_.File("metrics.txt")) << metrics;
    const test_support::RunResult lint = test_support::RunProgram(
        {"sh", "-c", "promtool check metrics < \"$0\" 2>&1", dir_.File("metrics.txt")}, 30s);
    if (lint.exitCode != 127) {
        EXPECT_EQ(lint.exitCode, 0) << lint.out;
    }

    const nlohmann::json server =
        nlohmann::json::parse(Get(kHere, kPort, "/api/server?host=127.3.214.2").body);
    EXPECT_EQ(server["desired"],
              nlohmann::json::parse(R"({"changes": [{"field": "ports.LPT1.postscript",
                  "before": false, "after": true}], "compared": true, "identity_mismatch": false,
                  "location": "Finance <2nd floor>", "managed": true})"));
    const std::string targets = Get(kHere, kPort, "/api/targets").body;
    EXPECT_NE(targets.find(R"("model":"desk","site":"hq")"), std::string::npos) << targets;
    const std::string probe = Get(kHere, kPort, "/probe?target=127.3.214.2").body;
    EXPECT_EQ(Series(probe, "corvane_settings_differ"), 1.0) << probe;
    // /api/fleet stays kitectl's document; the watch entries carry the row's part.
    const nlohmann::json fleet = nlohmann::json::parse(Get(kHere, kPort, "/api/fleet").body);
    EXPECT_EQ(fleet["watch"][1]["desired"],
              nlohmann::json::parse(R"({"changes": 0, "identity_mismatch": true,
                                        "location": null})"));

    // Set as the file wants it: in sync at the next poll.
    ASSERT_EQ(kitectl_test::Kitectl({"set", "127.3.214.2", "--postscript", "LPT1=on"}).exitCode, 0);
    EXPECT_TRUE(MetricBecomes("corvane_settings_differ" + a, 0));

    // A bad file over the good one: said, and the last good comparisons kept.
    std::ofstream(desired_) << "servers:\n  127.3.214.2:\n    colour: red\n";
    EXPECT_TRUE(MetricBecomes("kitewatch_desired_file_ok", 0));
    EXPECT_EQ(Metric("corvane_identity_mismatch" + b), 1.0);
    EXPECT_EQ(Metric("corvane_settings_differ" + a), 0.0);
    // Fixed: read again (and SIGHUP reads it at once), the entry gone.
    std::ofstream(desired_) << "servers:\n  127.3.214.3:\n    serial: \"03612345\"\n";
    ::kill(watch_.Pid(), SIGHUP);
    EXPECT_TRUE(MetricBecomes("kitewatch_desired_file_ok", 1));
    EXPECT_TRUE(MetricBecomes("corvane_identity_mismatch" + b, 0));
    EXPECT_EQ(Metric("corvane_settings_differ" + a), std::nullopt) << "no entry, no defaults";

    const test_support::RunResult end = watch_.Stop();
    const std::string said = "kitewatch: " + desired_ + ":3:5: ";
    const std::size_t first = end.err.find(said);
    EXPECT_NE(first, std::string::npos) << end.err;
    EXPECT_EQ(end.err.find(said, first + 1), std::string::npos) << "said once:\n" << end.err;
    EXPECT_NE(end.err.find("the last good desired settings are kept"), std::string::npos);
}

// A file refused at the start: nothing to keep, so kitewatch does not start, and says where.
TEST(KitewatchDesiredStart, ABadFileIsRefusedWithItsLineAndColumn) {
    sim_test::TempDir dir;
    std::ofstream(dir.File("hosts")) << "127.3.214.2\n";
    std::ofstream(dir.File("bad.yaml")) << "servers:\n  127.3.214.2:\n    ports: {LPT9: {}}\n";
    for (const auto& [file, said] : std::vector<std::pair<std::string, std::string>>{
             {dir.File("bad.yaml"), dir.File("bad.yaml") + ":3:13: "},
             {dir.File("absent.yaml"), dir.File("absent.yaml") + ": "},
             {dir.Path(), dir.Path() + ": "}}) {
        const test_support::RunResult run = test_support::RunProgram(
            {kitewatch_test::KitewatchPath(), "--hosts", dir.File("hosts"), "--listen",
             std::string(kHere) + ":" + std::to_string(kPort), "--desired", file},
            10s);
        EXPECT_EQ(run.exitCode, 2) << file;
        EXPECT_EQ(run.err.rfind("kitewatch: --desired " + said, 0), 0U) << run.err;
    }
}

TEST_F(KitewatchDesired, PrometheusScrapesTheDrift) {
    if (!kitewatch_test::Have("prometheus")) {
        if (test_support::InContinuousIntegration()) FAIL() << "prometheus is not installed";
        GTEST_SKIP() << "prometheus is not installed";
    }
    std::ofstream(dir_.File("prometheus.yml"))
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
           "  - job_name: kitewatch\n    static_configs:\n      - targets: ['"
        << kHere << ":" << kPort << "']\n";
    test_support::BackgroundProcess prometheus;
    ASSERT_TRUE(prometheus.Start(
        {"prometheus", "--config.file=" + dir_.File("prometheus.yml"),
         "--storage.tsdb.path=" + dir_.File("data"),
         "--web.listen-address=" + std::string(kHere) + ":" + std::to_string(kPrometheusPort),
         "--log.level=warn"}));
    // "server" -> value of corvane_settings_differ as Prometheus has it.
    const auto differ = [] {
        std::map<std::string, double> found;
        const auto answer = kitewatch_test::Exchange(
            kHere, kPrometheusPort,
            "GET /api/v1/query?query=corvane_settings_differ%3E0 HTTP/1.0\r\n\r\n", 5s);
        const nlohmann::json document = nlohmann::json::parse(answer.body, nullptr, false);
        if (!document.is_object() || document["status"] != "success") return found;
        for (const nlohmann::json& result : document["data"]["result"]) {
            found[result["metric"].value("server", "")] =
                std::stod(result["value"][1].get<std::string>());
        }
        return found;
    };
    std::map<std::string, double> seen;
    EXPECT_TRUE(sim_test::Eventually(
        [&] {
            seen = differ();
            return !seen.empty();
        },
        30s));
    EXPECT_EQ(seen, (std::map<std::string, double>{{"127.3.214.2", 1}}));
}

}  // namespace
