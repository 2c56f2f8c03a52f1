// kitewatch's actions and what Prometheus finds from it, tried as a page on another name,
// two help-desk users clicking the same row, a user who may only look, and Prometheus's
// discovery would use them: the Host of an action checked against the names kitewatch is
// served under; a cancel names its job, so that repeating it (one after another or all at
// once) removes one job; --action-users; --probe-listed-only; /api/targets. Loopback
// addresses 127.3.151.x.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitewatch_test::Get;
using kitewatch_test::HttpAnswer;
using kitewatch_test::Kitewatch;

constexpr const char* kHere = "127.3.151.1";
constexpr const char* kServer = "127.3.151.2";

class KitewatchActions : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string devices = "03212345 127.3.151.2";
        for (int job = 1; job <= 8; ++job) {
            devices += " job=lpt1:job" + std::to_string(job) + ".ps:anna:ws7:1000";
        }
        std::ofstream(dir_.File("devices.conf")) << devices << "\n04412345 127.3.151.3\n";
        ASSERT_TRUE(sim_.Start({"--devices", dir_.File("devices.conf"), "--admin",
                                dir_.File("admin"), "--print-rate", "0", "--quiet"}))
            << sim_.Output();
        // No names: a lookup could leave the machine.
        std::ofstream(Hosts()) << "127.3.151.2\n127.3.151.3\n300.1.1.1\n127.3.151.2\n";
    }
    std::string Hosts() const { return dir_.File("corvane.ini"); }

    void StartWatch(int port, std::vector<std::string> extra,
                    const std::vector<std::string>& headers = {}) {
        std::vector<std::string> args{"--hosts",    Hosts(), "--listen",  At(port),
                                      "--interval", "1",     "--timeout", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(watch_.Start(args)) << watch_.Output();
        ASSERT_TRUE(kitewatch_test::WaitForPoll(kHere, port, 1, 15s, headers));
    }
    static std::string At(int port) { return std::string(kHere) + ":" + std::to_string(port); }

    // The number and the count of the jobs LPT1 of the server lists now, from /api/server.
    std::pair<std::string, std::size_t> JobsNow(int port,
                                                const std::vector<std::string>& headers = {}) {
        // The next poll, so that the queue is as it stands.
        const HttpAnswer before = Get(kHere, port, "/api/server?host=127.3.151.2", headers);
        const nlohmann::json was = nlohmann::json::parse(before.body, nullptr, false);
        nlohmann::json server;
        for (int i = 0; i < 50; ++i) {
            server = nlohmann::json::parse(
                Get(kHere, port, "/api/server?host=127.3.151.2", headers).body, nullptr, false);
            if (server.is_object() && was.is_object() &&
                server["poll"]["number"] != was["poll"]["number"]) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        const nlohmann::json& jobs = server["queues"][0]["jobs"];
        if (!jobs.is_array() || jobs.empty()) return {"", 0};
        return {jobs[0]["number"].get<std::string>(), jobs.size()};
    }

    // POST /api/cancel with this Host and Origin.
    static HttpAnswer Cancel(int port, const std::string& host, const std::string& body,
                             const std::vector<std::string>& headers = {}) {
        std::string request = "POST /api/cancel HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                              host + "\r\nContent-Type: application/json\r\nConnection: close\r\n";
        for (const std::string& header : headers) request += header + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return kitewatch_test::Exchange(kHere, port, request, 5s);
    }
    static std::string Body(const std::string& job) {
        return "{\"host\":\"127.3.151.2\",\"port\":\"LPT1\",\"job\":\"" + job + "\"}";
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
    Kitewatch watch_;
};

TEST_F(KitewatchActions, ACancelNamesItsJobAndIsNeitherForgedNorRepeated) {
    StartWatch(19660, {"--allow-actions", "--web-host", "Watch.Example.org"});
    auto [job, count] = JobsNow(19660);
    ASSERT_EQ(count, 8U);
    // Names this service is not served under, with an Origin that matches them (a page
    // on a name rebound to this address): refused, and nothing removed.
    struct Case {
        const char* name;
        std::string host;
        std::string body;
        int status;
        const char* says;
    };
    const Case refused[] = {
        {"a rebound name", "evil.example:19660", Body(job), 403, "not a name kitewatch"},
        {"a rebound name without port", "evil.example", Body(job), 403, "not a name kitewatch"},
        {"another address", "127.3.151.9:19660", Body(job), 403, "not a name kitewatch"},
        {"no job named", At(19660), "{\"host\":\"127.3.151.2\",\"port\":\"LPT1\"}", 400,
         "\\\"job\\\""},
        {"a job not in hand", At(19660), Body("99999"), 409, "no longer in hand"},
        {"a job of control bytes", At(19660), Body("1\\u001b2"), 400, "no job number"},
    };
    for (const Case& c : refused) {
        const HttpAnswer answer = Cancel(19660, c.host, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.name << ": " << answer.body;
    }
    ASSERT_EQ(JobsNow(19660).second, 8U) << "nothing removed";

    // Six identical POSTs, one after another: one job removed, the others told so.
    std::vector<int> statuses;
    for (int i = 0; i < 6; ++i)
        statuses.push_back(Cancel(19660, "watch.example.org.", Body(job)).status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 409, 409, 409, 409, 409}));
    auto [next, left] = JobsNow(19660);
    EXPECT_EQ(left, 7U);
    EXPECT_NE(next, job);

    // Six at once, by the address itself: one removed.
    std::vector<std::future<HttpAnswer>> together;
    for (int i = 0; i < 6; ++i) {
        together.push_back(std::async(
            std::launch::async, [&, next = next] { return Cancel(19660, At(19660), Body(next)); }));
    }
    int removed = 0;
    for (auto& answer : together) {
        const HttpAnswer got = answer.get();
        removed += got.status == 200 ? 1 : 0;
        EXPECT_TRUE(got.status == 200 || got.status == 409) << got.status << " " << got.body;
    }
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(JobsNow(19660).second, 6U);
}

TEST_F(KitewatchActions, OnlyTheActionUsersMayCancel) {
    if (!kitewatch_test::Have("htpasswd")) {
        if (test_support::InContinuousIntegration()) FAIL() << "htpasswd is not installed";
        GTEST_SKIP() << "htpasswd is not installed";
    }
    std::ofstream web(dir_.File("web.yml"));
    web << "basic_auth_users:\n";
    for (const char* user : {"alice", "bob"}) {
        const test_support::RunResult hash =
            test_support::RunProgram({"htpasswd", "-nbB", user, "s3cret"}, 30s);
        ASSERT_EQ(hash.exitCode, 0) << hash.err;
        web << "  " << hash.out.substr(0, hash.out.find('\n')).replace(hash.out.find(':'), 1, ": ")
            << "\n";
    }
    web.close();
    const std::string alice = "Authorization: Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    const std::string bob = "Authorization: Basic Ym9iOnMzY3JldA==";    // bob:s3cret
    StartWatch(19661,
               {"--allow-actions", "--action-users", "alice", "--web-config", dir_.File("web.yml")},
               {alice});
    const auto config = [](const std::string& who) {
        return nlohmann::json::parse(Get(kHere, 19661, "/api/config", {who}).body, nullptr, false);
    };
    EXPECT_EQ(config(alice)["allow_actions"], true);
    EXPECT_EQ(config(bob)["allow_actions"], false) << "bob sees no cancel";
    EXPECT_EQ(Get(kHere, 19661, "/", {bob}).status, 200) << "bob still sees the page";
    const std::string job = JobsNow(19661, {alice}).first;
    const HttpAnswer byBob = Cancel(19661, At(19661), Body(job), {bob});
    EXPECT_EQ(byBob.status, 403) << byBob.body;
    EXPECT_NE(byBob.body.find("bob may not cancel"), std::string::npos) << byBob.body;
    const HttpAnswer byAlice = Cancel(19661, At(19661), Body(job), {alice});
    EXPECT_EQ(byAlice.status, 200) << byAlice.body;

    // Users the web configuration does not have, or without --allow-actions: no start.
    struct Refused {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Refused refusedStarts[] = {
        {{"--allow-actions", "--action-users", "alice,carol", "--web-config", dir_.File("web.yml")},
         3,
         "'carol', who is not among its basic_auth_users"},
        {{"--allow-actions", "--action-users", "alice"}, 2, "needs --web-config"},
        {{"--action-users", "alice", "--web-config", dir_.File("web.yml")},
         2,
         "--action-users needs --allow-actions"},
        {{"--web-host", "bad name"}, 2, "is no host name"},
    };
    for (const Refused& r : refusedStarts) {
        std::vector<std::string> argv{kitewatch_test::KitewatchPath(), "--hosts", Hosts(),
                                      "--listen", At(19662)};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const test_support::RunResult run = test_support::RunProgram(argv, 10s);
        EXPECT_EQ(run.exitCode, r.status) << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    }
}

// The host file's servers for Prometheus's discovery (each once, those /probe takes: not
// an address the validator refuses), and /probe only for them with --probe-listed-only (a
// name not in the file refused before any lookup).
TEST_F(KitewatchActions, TargetsOfTheHostFileAndProbesOfThemOnly) {
    StartWatch(19663, {"--probe-listed-only"});
    HttpAnswer targets = Get(kHere, 19663, "/api/targets");
    EXPECT_EQ(targets.status, 200);
    EXPECT_EQ(targets.headers["content-type"], "application/json");
    EXPECT_EQ(nlohmann::json::parse(targets.body, nullptr, false), nlohmann::json::parse(R"([
                {"targets": ["127.3.151.2"], "labels": {"__meta_kitewatch_address": "127.3.151.2"}},
                {"targets": ["127.3.151.3"], "labels": {"__meta_kitewatch_address": "127.3.151.3"}}])"))
        << targets.body;
    EXPECT_EQ(Get(kHere, 19663, "/api/targets?format=x").status, 200);
    HttpAnswer post = kitewatch_test::Exchange(
        kHere, 19663, "POST /api/targets HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 5s);
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers["allow"], "GET, HEAD");

    struct Probe {
        const char* target;
        int status;
    };
    for (const Probe& p : {Probe{"127.3.151.2", 200}, Probe{"127.3.151.3", 200},
                           Probe{"127.3.151.4", 403}, Probe{"ps-elsewhere", 403}}) {
        const HttpAnswer answer = Get(kHere, 19663, std::string("/probe?target=") + p.target);
        EXPECT_EQ(answer.status, p.status) << p.target << ": " << answer.body;
    }

    std::ofstream(Hosts()) << "";
    for (int i = 0; i < 50 && Get(kHere, 19663, "/api/targets").body != "[]"; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(Get(kHere, 19663, "/api/targets").body, "[]");
}

}  // namespace
