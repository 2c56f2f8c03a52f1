// SIGHUP as an administrator sends it (systemctl reload): the web configuration read
// again (users changed, TLS turned on for new connections), a bad one kept out with one
// line naming the file and the fault, the host file's change taken up at once; the
// service goes on throughout. Loopback addresses 127.3.152.x.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitewatch_test::Get;
using kitewatch_test::Series;

constexpr const char* kHere = "127.3.152.1";
constexpr int kPort = 19665;

TEST(KitewatchReload, SighupReadsTheConfigurationAgainAndKeepsTheLastGoodOne) {
    for (const char* tool : {"htpasswd", "openssl", "curl"}) {
        if (!kitewatch_test::Have(tool)) {
            if (test_support::InContinuousIntegration()) FAIL() << tool << " is not installed";
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    sim_test::TempDir dir;
    std::ofstream(dir.File("devices.conf")) << "03212345 127.3.152.2\n04412345 127.3.152.3\n";
    sim_test::SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--devices", dir.File("devices.conf"), "--admin", dir.File("admin"), "--quiet"}))
        << sim.Output();
    std::map<std::string, std::string> hashes;
    for (const char* user : {"alice", "bob"}) {
        const test_support::RunResult hash =
            test_support::RunProgram({"htpasswd", "-nbB", user, "s3cret"}, 30s);
        ASSERT_EQ(hash.exitCode, 0) << hash.err;
        hashes[user] =
            hash.out.substr(hash.out.find(':') + 1, hash.out.find('\n') - hash.out.find(':') - 1);
    }
    const test_support::RunResult cert = test_support::RunProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
         "/CN=kitewatch test", "-addext", std::string("subjectAltName=IP:") + kHere, "-keyout",
         dir.File("server.key"), "-out", dir.File("server.crt")},
        60s);
    ASSERT_EQ(cert.exitCode, 0) << cert.err;
    const std::string web = dir.File("web.yml");
    const std::string hosts = dir.File("corvane.ini");
    std::ofstream(web) << "basic_auth_users:\n  alice: " << hashes["alice"] << "\n";
    std::ofstream(hosts) << "127.3.152.2\n";
    const std::string alice = "Authorization: Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    const std::string bob = "Authorization: Basic Ym9iOnMzY3JldA==";    // bob:s3cret

    kitewatch_test::Kitewatch watch;
    ASSERT_TRUE(
        watch.Start({"--hosts", hosts, "--listen", std::string(kHere) + ":" + std::to_string(kPort),
                     "--interval", "60", "--timeout", "1", "--web-config", web}));
    ASSERT_TRUE(kitewatch_test::WaitForPoll(kHere, kPort, 1, 15s, {alice}));
    const auto status = [](const std::string& who) {
        return Get(kHere, kPort, "/metrics", {who}).status;
    };
    // Waits until `check` holds, at most five seconds.
    const auto soon = [](const auto& check) {
        for (int i = 0; i < 50; ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_EQ(status(alice), 200);
    ASSERT_EQ(status(bob), 401);

    // Bob in place of alice, and a second server in the host file: both at once, an
    // hour before the next poll was due.
    std::ofstream(web) << "basic_auth_users:\n  bob: " << hashes["bob"] << "\n";
    std::ofstream(hosts) << "127.3.152.2\n127.3.152.3\n";
    ::kill(watch.Pid(), SIGHUP);
    EXPECT_TRUE(soon([&] { return status(bob) == 200; }));
    EXPECT_EQ(status(alice), 401);
    EXPECT_TRUE(soon([&] {
        return Series(Get(kHere, kPort, "/metrics", {bob}).body,
                      "corvane_up{server=\"127.3.152.3\"}") == 1.0;
    }));

    // A bad file is kept out: bob stays, and so does plain HTTP.
    std::ofstream(web) << "basic_auth_users:\n  bob: " << hashes["bob"] << "\ncolour: red\n";
    ::kill(watch.Pid(), SIGHUP);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(status(bob), 200);

    // TLS for the connections made from now on.
    std::ofstream(web) << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                       << "basic_auth_users:\n  bob: " << hashes["bob"] << "\n";
    ::kill(watch.Pid(), SIGHUP);
    EXPECT_TRUE(soon([&] { return status(bob) != 200; }));
    const test_support::RunResult https = test_support::RunProgram(
        {"curl", "-sS", "--max-time", "5", "--cacert", dir.File("server.crt"), "-u", "bob:s3cret",
         "https://" + std::string(kHere) + ":" + std::to_string(kPort) + "/metrics"},
        20s);
    EXPECT_EQ(https.exitCode, 0) << https.err;
    EXPECT_NE(https.out.find("corvane_up{server=\"127.3.152.3\"} 1"), std::string::npos);

    const test_support::RunResult end = watch.Stop();
    EXPECT_EQ(end.exitCode, 0) << "SIGHUP never ended it";
    EXPECT_NE(
        end.err.find("kitewatch: SIGHUP: web configuration " + web + ": unknown key 'colour'"),
        std::string::npos)
        << end.err;
    EXPECT_NE(end.err.find("the last good one is kept"), std::string::npos) << end.err;
    EXPECT_NE(end.out.find("serving https://"), std::string::npos) << end.out;
}

}  // namespace
