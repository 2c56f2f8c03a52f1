// kitewatch under load from the other side of the cable: sixteen hung servers (listeners
// that never answer) and a burst of probes at one of them while healthy servers are
// probed; clients that pipeline requests and never read the answers, from eight
// addresses, up to the connection cap; forty connections sending wrong passwords while a
// good user probes; one address opening event streams until none is left for others.
// Loopback addresses 127.3.150.x (kitewatch .1, servers) and 127.3.153.x to 127.3.158.x
// (clients).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/kitectl_harness.h"
#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kitewatch_test::Get;
using kitewatch_test::HttpAnswer;
using kitewatch_test::Kitewatch;
using kitewatch_test::Series;

constexpr const char* kHere = "127.3.150.1";
constexpr const char* kHealthy[] = {"127.3.150.2", "127.3.150.3", "127.3.150.4"};
constexpr int kHung = 16;

std::string HungAddress(int i) {
    return "127.3.150." + std::to_string(20 + i);
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A connection from `from` whose receive buffer is as small as the kernel allows, so
// that answers it never reads soon fill it; -1 on failure.
int SmallReaderFrom(const std::string& from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, kHere, &at.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class KitewatchUnderLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // Hundreds of sockets of the test's own.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::ofstream(dir_.File("devices.conf"))
            << "03212345 127.3.150.2\n04412345 127.3.150.3\n06212345 127.3.150.4\n";
        ASSERT_TRUE(sim_.Start(
            {"--devices", dir_.File("devices.conf"), "--admin", dir_.File("admin"), "--quiet"}))
            << sim_.Output();
        for (int i = 0; i < kHung; ++i) {
            for (const int port : {1111, 515}) {
                hung_.push_back(
                    std::make_unique<kitectl_test::SilentListener>(HungAddress(i), port));
                ASSERT_TRUE(hung_.back()->Listening()) << HungAddress(i);
            }
        }
        std::ofstream(dir_.File("corvane.ini")) << "127.3.150.2\n127.3.150.3\n127.3.150.4\n";
    }

    void StartWatch(int port, const std::vector<std::string>& extra = {},
                    const std::vector<std::string>& headers = {}) {
        std::vector<std::string> args{"--hosts",    dir_.File("corvane.ini"),
                                      "--listen",   std::string(kHere) + ":" + std::to_string(port),
                                      "--interval", "1",
                                      "--timeout",  "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(watch_.Start(args)) << watch_.Output();
        ASSERT_TRUE(kitewatch_test::WaitForPoll(kHere, port, 1, 15s, headers));
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
    std::vector<std::unique_ptr<kitectl_test::SilentListener>> hung_;
    Kitewatch watch_;
};

// Every hung server probed over and over, and bursts of 32 probes at one of them: each
// probe of a healthy server still answers up 1 within its budget (a second).
TEST_F(KitewatchUnderLoad, HungServersNeitherDelayNorDownAHealthyProbe) {
    StartWatch(19650);
    const std::string budget = "X-Prometheus-Scrape-Timeout-Seconds: 1.5";
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    for (int i = 0; i < kHung; ++i) {
        load.emplace_back([&, i] {
            for (int round = 0; round < 20 && !done; ++round) {
                Get(kHere, 19650, "/probe?target=" + HungAddress(i), {budget}, 5s);
            }
        });
    }
    for (int i = 0; i < 32; ++i) {
        load.emplace_back([&] {
            for (int round = 0; round < 20 && !done; ++round) {
                Get(kHere, 19650, "/probe?target=" + HungAddress(0), {budget}, 5s);
            }
        });
    }
    std::this_thread::sleep_for(1500ms);  // every worker of the old design held by now
    int asked = 0, up = 0;
    double slowest = 0;
    for (int round = 0; round < 4; ++round) {
        for (const char* healthy : kHealthy) {
            const Clock::time_point start = Clock::now();
            const HttpAnswer answer =
                Get(kHere, 19650, std::string("/probe?target=") + healthy, {budget}, 5s);
            slowest = std::max(slowest, Since(start));
            ++asked;
            if (answer.status == 200 && Series(answer.body, "corvane_up") == 1.0) ++up;
        }
    }
    done = true;
    for (std::thread& thread : load) thread.join();
    EXPECT_EQ(up, asked) << "healthy probes answering up 1";
    EXPECT_LT(slowest, 1.0);
    // A hung server's probe ends within its budget, and says it is down.
    const Clock::time_point start = Clock::now();
    const HttpAnswer hung = Get(kHere, 19650, "/probe?target=" + HungAddress(3), {budget}, 5s);
    EXPECT_EQ(Series(hung.body, "corvane_up"), 0.0) << hung.body;
    EXPECT_LT(Since(start), 1.3);
}

// 8 addresses x 64 connections that pipeline requests and never read: the cap (512) is
// full of connections stalled on their answers, and a new client is still answered.
TEST_F(KitewatchUnderLoad, ClientsThatNeverReadCannotShutOthersOut) {
    StartWatch(19651);
    std::string pipelined;
    for (int i = 0; i < 200; ++i)
        pipelined += "GET /assets/kitewatch.js HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> stalled;
    for (int wave = 0; wave < 2; ++wave) {
        for (int i = 0; i < 8 * 64; ++i) {
            const std::string from = "127.3.153." + std::to_string(1 + wave * 8 + i / 64);
            const int fd = SmallReaderFrom(from, 19651);
            if (fd < 0) continue;
            ::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            stalled.push_back(fd);
        }
        std::this_thread::sleep_for(1500ms);  // their answers stalled for longer than 1 s
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Clock::time_point start = Clock::now();
            const HttpAnswer answer = kitewatch_test::Exchange(
                kHere, 19651, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 3s,
                "127.3.154." + std::to_string(1 + attempt));
            EXPECT_EQ(answer.status, 200) << "wave " << wave << ", attempt " << attempt;
            EXPECT_LT(Since(start), 1.0);
        }
    }
    EXPECT_GE(stalled.size(), 512U);
    for (const int fd : stalled) ::close(fd);
}

// Forty connections from one address send wrong passwords (each its own) as fast as
// they are answered; five users probe from another address, each with a check of its
// own, and every probe is answered.
TEST_F(KitewatchUnderLoad, WrongPasswordsDoNotStarveAGoodUser) {
    if (!kitewatch_test::Have("htpasswd")) {
        if (test_support::InContinuousIntegration()) FAIL() << "htpasswd is not installed";
        GTEST_SKIP() << "htpasswd is not installed";
    }
    const test_support::RunResult hash =
        test_support::RunProgram({"htpasswd", "-nbB", "-C", "10", "x", "s3cret"}, 30s);
    ASSERT_EQ(hash.exitCode, 0) << hash.err;
    const std::string bcrypt = hash.out.substr(2, hash.out.find('\n') - 2);
    std::ofstream web(dir_.File("web.yml"));
    web << "basic_auth_users:\n";
    for (int user = 1; user <= 5; ++user) web << "  user" << user << ": " << bcrypt << "\n";
    web.close();
    const std::string user1 = "Authorization: Basic dXNlcjE6czNjcmV0";  // user1:s3cret
    StartWatch(19652, {"--web-config", dir_.File("web.yml")}, {user1});

    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> attackers;
    for (int i = 0; i < 40; ++i) {
        attackers.emplace_back([&, i] {
            // user1:wrongNN, base64 made by hand: a password of its own per connection.
            const std::string wrong = "user1:wrong" + std::to_string(10 + i);
            std::string encoded;
            static constexpr char kDigits[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (std::size_t at = 0; at < wrong.size(); at += 3) {
                const std::size_t left = wrong.size() - at;
                std::uint32_t bits = static_cast<unsigned char>(wrong[at]) << 16;
                if (left > 1) bits |= static_cast<unsigned char>(wrong[at + 1]) << 8;
                if (left > 2) bits |= static_cast<unsigned char>(wrong[at + 2]);
                encoded += kDigits[(bits >> 18) & 63];
                encoded += kDigits[(bits >> 12) & 63];
                encoded += left > 1 ? kDigits[(bits >> 6) & 63] : '=';
                encoded += left > 2 ? kDigits[bits & 63] : '=';
            }
            const std::string request =
                "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                "Authorization: Basic " +
                encoded + "\r\n\r\n";
            for (int round = 0; round < 200 && !done; ++round) {
                const HttpAnswer answer =
                    kitewatch_test::Exchange(kHere, 19652, request, 5s, "127.3.155.1");
                if (answer.status == 401 || answer.status == 429) ++refused;
            }
        });
    }
    std::this_thread::sleep_for(1s);
    int good = 0;
    for (int user = 1; user <= 5; ++user) {
        const std::string credentials = "user" + std::to_string(user) + ":s3cret";
        // base64 of "userN:s3cret": "dXNlck" + N's part + "czNjcmV0".
        static constexpr const char* kEncoded[] = {"dXNlcjE6czNjcmV0", "dXNlcjI6czNjcmV0",
                                                   "dXNlcjM6czNjcmV0", "dXNlcjQ6czNjcmV0",
                                                   "dXNlcjU6czNjcmV0"};
        const HttpAnswer answer = kitewatch_test::Exchange(
            kHere, 19652,
            std::string("GET /probe?target=127.3.150.2 HTTP/1.1\r\nHost: x\r\nConnection: "
                        "close\r\nAuthorization: Basic ") +
                kEncoded[user - 1] + "\r\n\r\n",
            5s, "127.3.156.1");
        EXPECT_EQ(answer.status, 200) << credentials << ": " << answer.body;
        if (answer.status == 200 && Series(answer.body, "corvane_up") == 1.0) ++good;
    }
    done = true;
    for (std::thread& thread : attackers) thread.join();
    EXPECT_EQ(good, 5);
    EXPECT_GT(refused.load(), 40);
}

// One address opens event streams until it may open no more; other addresses still
// get theirs, also once every place is taken. HEAD /events answers the head and closes.
TEST_F(KitewatchUnderLoad, EventStreamsLeaveRoomForOtherAddresses) {
    StartWatch(19653);
    const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> streams;
    const auto open = [&](const std::string& from) {
        const int fd = sim_test::ConnectFrom(from, kHere, 19653);
        if (fd < 0) return std::string();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        streams.push_back(fd);
        char head[512];
        timeval wait{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const ssize_t n = ::recv(fd, head, sizeof head, 0);
        return n > 12 ? std::string(head, 12) : std::string();
    };
    int opened = 0;
    for (int i = 0; i < 64; ++i) opened += open("127.3.157.1") == "HTTP/1.1 200" ? 1 : 0;
    EXPECT_LT(opened, 64) << "one address holds every event place";
    EXPECT_GT(opened, 0);
    // Three more addresses take their shares, until every place is taken.
    for (int address = 2, total = opened; address <= 4 && total < 64; ++address) {
        const std::string from = "127.3.157." + std::to_string(address);
        for (int i = 0; i < opened && total < 64; ++i, ++total) {
            EXPECT_EQ(open(from), "HTTP/1.1 200") << from << " stream " << i;
        }
    }
    // Every place taken: a new address still gets one, in place of the oldest stream of
    // an address holding the most.
    EXPECT_EQ(open("127.3.157.5"), "HTTP/1.1 200");
    EXPECT_NE(open("127.3.157.1"), "HTTP/1.1 200");
    for (const int fd : streams) ::close(fd);

    const Clock::time_point start = Clock::now();
    HttpAnswer head =
        kitewatch_test::Exchange(kHere, 19653, "HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n", 3s);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "text/event-stream");
    EXPECT_TRUE(head.body.empty()) << head.body;
    EXPECT_LT(Since(start), 1.0) << "the head, then the connection closed";
}

}  // namespace
