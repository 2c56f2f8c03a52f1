// corvane-sim against real peers and bad input: LPRng's lpr, lpq and lprm submit, list
// and remove jobs; the real kitecast gives an unaddressed device its address across
// a two-host network; garbage, truncated records, endless lines and a flood of
// connections leave the other devices answering.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/two_host_network.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TwoHostNetwork;

TEST(SimPeersSystem, LprngSubmitsListsAndRemovesJobs) {
    if (::access("/usr/bin/lpr", X_OK) != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << "LPRng is missing (lprng)";
        GTEST_SKIP() << "LPRng is not installed (Debian package lprng)";
    }
    sim_test::TempDir dir;
    // LPRng insists on a printcap file; an empty one of our own, named by a
    // configuration that lprng-sandbox puts in place for the clients alone.
    std::ofstream(dir.File("printcap")).flush();
    std::ofstream(dir.File("lpd.conf")) << "printcap_path=" << dir.File("printcap") << "\n";
    auto lprng = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(),
                    {test_support::BinaryDirectory() + "/lprng-sandbox", dir.File("lpd.conf")});
        return RunProgram(argv, 20s);
    };
    const RunResult probe = lprng({"true"});
    if (probe.exitCode == 125) {
        if (test_support::InContinuousIntegration()) FAIL() << probe.err;
        GTEST_SKIP() << "no private mount namespace: " << probe.err;
    }

    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "06212345@127.3.20.2", "--print-rate", "0", "--quiet"}));
    const std::string file = dir.File("quarterly.txt");
    std::ofstream(file) << "figures of the quarter\n";
    const std::string memo = dir.File("memo.txt");
    std::ofstream(memo) << "see the figures\n";
    const std::string queue = "com1@127.3.20.2";

    for (const std::string& f : {file, memo}) {
        const RunResult lpr = lprng({"lpr", "-P", queue, f});
        ASSERT_EQ(lpr.exitCode, 0) << lpr.out << lpr.err;
    }
    // lpq shows the job in hand, then every job of the queue in rank order.
    auto row = [](const char* rank, const std::string& name, const char* size) {
        std::string line = std::string(rank) + std::string(7 - std::strlen(rank), ' ') + "root";
        return std::regex(line + " +[0-9]+ +" + name + " +" + size + " bytes\n");
    };
    const RunResult lpq = lprng({"lpq", "-P", queue});
    EXPECT_EQ(lpq.exitCode, 0) << lpq.err;
    EXPECT_EQ(lpq.out.rfind("It is printing file " + file + " from host ", 0), 0U) << lpq.out;
    EXPECT_NE(lpq.out.find(" for user root at "), std::string::npos) << lpq.out;
    EXPECT_NE(lpq.out.find("\nRank   Owner      Job  File "), std::string::npos) << lpq.out;
    EXPECT_TRUE(std::regex_search(lpq.out, row("active", file, "23"))) << lpq.out;
    EXPECT_TRUE(std::regex_search(lpq.out, row("1st", memo, "16"))) << lpq.out;
    const RunResult brief = lprng({"lpq", "-s", "-P", queue});
    EXPECT_EQ(brief.out.rfind("com1: printing " + file + ", 2 jobs\n", 0), 0U) << brief.out;
    EXPECT_TRUE(std::regex_search(brief.out, row("1st", memo, "16"))) << brief.out;

    // Another queue of the same device stays empty: one line.
    EXPECT_EQ(sim_test::LpdRequest("127.3.20.2", "\x04lpt2\n"), "No entries\n");

    // lprm takes the job in hand; the next one moves up.
    const RunResult lprm = lprng({"lprm", "-P", queue});
    EXPECT_EQ(lprm.exitCode, 0) << lprm.err;
    EXPECT_NE(lprm.out.find("removed"), std::string::npos) << lprm.out;
    const RunResult next = lprng({"lpq", "-P", queue});
    EXPECT_EQ(next.out.rfind("It is printing file " + memo + " from host ", 0), 0U) << next.out;
    EXPECT_TRUE(std::regex_search(next.out, row("active", memo, "16"))) << next.out;
    EXPECT_EQ(std::count(next.out.begin(), next.out.end(), '\n'), 3) << next.out;
    EXPECT_EQ(lprng({"lprm", "-P", queue, "all"}).exitCode, 0);
    const RunResult after = lprng({"lpq", "-P", queue});
    EXPECT_EQ(after.out, "No entries\n") << after.err;
}

TEST(SimPeersSystem, KitecastGivesAnUnaddressedDeviceItsAddress) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    // An Ethernet and a Token Ring model, both without an address.
    ASSERT_TRUE(sim.Start({"--device", "03512345", "--device", "03612345", "--admin", admin},
                          {"ip", "netns", "exec", net->PrintServer()}));
    const std::string kitecast = test_support::BinaryDirectory() + "/kitecast";
    auto cast = [&](const char* serial, const char* address) {
        return RunProgram(TwoHostNetwork::In(net->Workstation(), {kitecast, serial, address}), 10s);
    };
    auto list = [&] { return sim_test::Admin(admin, {"list"}).out; };

    // A reply to a hardware address of no device changes nothing.
    ASSERT_EQ(cast("03512346", TwoHostNetwork::kPrintServerAddress).exitCode, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(list().find("03512345 model=35 ports=lpt1,lpt2,com1,com2 state=unaddressed"),
              std::string::npos)
        << list();

    ASSERT_EQ(cast("03512345", TwoHostNetwork::kPrintServerAddress).exitCode, 0);
    EXPECT_TRUE(sim_test::Eventually(
        [&] {
            return list().find(
                       "03512345 model=35 ports=lpt1,lpt2,com1,com2 state=serving "
                       "address=192.0.2.2") != std::string::npos;
        },
        5s))
        << list();
    EXPECT_NE(list().find("03612345 model=36 ports=lpt1,lpt2 state=unaddressed"), std::string::npos)
        << "the other device is untouched\n"
        << list();
    // The workstation reaches the device at its new address.
    std::optional<sim_test::Record> identity;
    std::optional<std::string> queue;
    sim_test::InNamespace(net->Workstation(), [&] {
        identity = sim_test::Exchange(TwoHostNetwork::kPrintServerAddress, sim_test::Request(23));
        queue = sim_test::LpdRequest(TwoHostNetwork::kPrintServerAddress, "\x04lpt2\n");
    });
    ASSERT_TRUE(identity);
    EXPECT_EQ(std::string(identity->begin(), identity->begin() + 8), "03512345");
    EXPECT_EQ(queue, "No entries\n");

    // The Token Ring model takes the Token Ring form; an address already served is refused.
    ASSERT_EQ(cast("03612345", TwoHostNetwork::kPrintServerAddress).exitCode, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(list().find("03612345 model=36 ports=lpt1,lpt2 state=unaddressed"), std::string::npos)
        << list();
    ASSERT_EQ(cast("03612345", "192.0.2.77").exitCode, 0);
    EXPECT_TRUE(sim_test::Eventually(
        [&] {
            return list().find(
                       "03612345 model=36 ports=lpt1,lpt2 state=serving "
                       "address=192.0.2.77") != std::string::npos;
        },
        5s))
        << list();
}

TEST(SimPeersSystem, BadInputLeavesEveryDeviceAnswering) {
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.30.2", "--device", "04412345@127.3.30.3",
                           "--record-timeout-ms", "200", "--idle-timeout", "2", "--max-connections",
                           "32", "--quiet"}));
    const std::string victim = "127.3.30.2";
    const std::string other = "127.3.30.3";
    auto otherAnswers = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto identity = sim_test::Exchange(other, sim_test::Request(23));
        const bool quick = std::chrono::steady_clock::now() - start < 1s;
        return identity && std::string(identity->begin(), identity->begin() + 8) == "04412345" &&
               quick;
    };

    std::mt19937 random(1179);
    // Random bytes; a command byte that would restart the device is changed, so
    // that the device stays to answer.
    auto noise = [&random](std::size_t n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        for (std::size_t i = 8; i < n; i += 140) {
            if (bytes[i] == 15) bytes[i] = 16;
        }
        return bytes;
    };
    // Random records: one reply per whole record, a refusal for the rest at the deadline.
    const auto replies = sim_test::ControlExchange(victim, noise(140 * 3 + 17), 140 * 4, 3s);
    ASSERT_TRUE(replies);
    EXPECT_EQ(replies->size(), 140U * 4);
    EXPECT_EQ((*replies)[140 * 3 + 9], 3) << "the 17 left over are a short record";
    // Oversized stream of garbage: every record answered.
    const auto many = sim_test::ControlExchange(victim, noise(140 * 200), 140 * 200, 5s);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), 140U * 200);
    EXPECT_TRUE(otherAnswers());

    // Garbage and an endless line on 515 end the connection; a bad job transfer too.
    EXPECT_EQ(sim_test::LpdRequest(victim, "\x09garbage\n"), "");
    EXPECT_EQ(sim_test::LpdRequest(victim, std::string(1, '\x04') + std::string(200000, 'a')), "");
    EXPECT_EQ(sim_test::LpdRequest(victim, noise(5000)).value_or("?").size() < 200, true);
    EXPECT_EQ(sim_test::LpdRequest(victim,
                                   "\x02lpt1\n\x03"
                                   "99 dfA1h\nshort"s,
                                   4s),
              std::string(2, '\0'))
        << "closed at the idle time, job dropped";
    EXPECT_EQ(sim_test::LpdRequest(victim, "\x04lpt1\n"), "No entries\n");
    EXPECT_TRUE(otherAnswers());

    // A flood of connections to one device, each holding a request half sent: at most
    // --max-connections are kept, the rest closed at once; the other device answers.
    std::vector<int> flood;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(i % 2 == 0 ? 1111 : 515);
        ::inet_pton(AF_INET, victim.c_str(), &to.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::send(fd, "\x04", 1, MSG_NOSIGNAL) == 1) {
            flood.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    std::this_thread::sleep_for(300ms);
    int closedByServer = 0;
    for (const int fd : flood) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        closedByServer += n == 0 || (n < 0 && errno == ECONNRESET);  // reset: unread byte
    }
    EXPECT_GE(closedByServer, 300 - 32 - 8) << "connections beyond the bound are closed";
    EXPECT_TRUE(otherAnswers());
    EXPECT_EQ(sim_test::LpdRequest(other, "\x04lpt1\n"), "No entries\n");
    for (const int fd : flood) ::close(fd);
    // Once the flood has gone, the victim answers again.
    EXPECT_TRUE(sim_test::Eventually(
        [&] { return sim_test::LpdRequest(victim, "\x04lpt1\n") == "No entries\n"; }, 5s));
    const RunResult end = sim.Stop();
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(end.err, "");
}

}  // namespace
