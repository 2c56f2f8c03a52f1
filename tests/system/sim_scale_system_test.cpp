// corvane-sim at large fleets: which listeners it chooses for the limit of open files,
// the shared listeners' behaviour (a device found by the address a client connected to,
// a reset where no device serves), and 10,000 devices started and answering within
// seconds. Shared listeners take ports 1111 and 515 on every address, so each test runs
// the simulator in a network namespace of its own (the print-server side of a
// TwoHostNetwork), its fleet on 127.x addresses of that namespace's loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/two_host_network.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::RunProgram;
using test_support::TwoHostNetwork;

// A fleet of `count` devices at 127.8.x.y, one line each; serials 03200000 onwards.
std::string Fleet(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "0" + std::to_string(3200000 + i) + " 127.8." + std::to_string(i / 250) + "." +
                std::to_string(i % 250 + 1) + "\n";
    }
    return text;
}

std::string FleetAddress(std::size_t i) {
    return "127.8." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

std::string FleetSerial(std::size_t i) {
    return "0" + std::to_string(3200000 + i);
}

// How a daemon request to address:515 ends: "refused" (no listener), "reset" (accepted,
// then reset without a byte of answer), or the answer itself.
std::string Outcome(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(515);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    std::string result;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        result = errno == ECONNREFUSED ? "refused" : std::strerror(errno);
    } else if (::send(fd, "\x04lpt1\n", 6, MSG_NOSIGNAL) != 6) {
        result = errno == ECONNRESET || errno == EPIPE ? "reset" : std::strerror(errno);
    } else {
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 3000) != 1) {
                result += "(no end)";
                break;
            }
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == ECONNRESET && result.empty()) result = "reset";
            if (n <= 0) break;
            result.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return result;
}

// Runs the simulator in the print-server namespace with `nofile` open files at most.
std::vector<std::string> InNamespaceWithLimit(const TwoHostNetwork& net, std::size_t nofile) {
    return {"ip",      "netns",
            "exec",    net.PrintServer(),
            "prlimit", "--nofile=" + std::to_string(nofile) + ":" + std::to_string(nofile),
            "--"};
}

TEST(SimScale, OwnListenersWhileTheyFitSharedOnesBeyond) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    sim_test::TempDir dir;
    // 200 open files: listeners of their own for 56 devices (2 each and 88 more).
    struct Case {
        std::size_t devices;
        std::vector<std::string> extra;
        std::string err;       ///< what the simulator says on standard error at start
        std::string unserved;  ///< how a request to an address of no device ends
    };
    const Case cases[] = {
        {56, {}, "", "refused"},
        {57,
         {},
         "corvane-sim: 57 devices need 202 open files for listeners of their own; the limit "
         "(ulimit -n) is 200, enough for 56 devices: serving them from shared listeners on "
         "0.0.0.0 ports 1111 and 515 (a connection to an address where no device serves is "
         "accepted and reset)\n",
         "reset"},
        {3,
         {"--shared-listeners"},
         "corvane-sim: serving 3 devices from shared listeners on 0.0.0.0 ports 1111 and 515 "
         "(a connection to an address where no device serves is accepted and reset), as "
         "--shared-listeners asks\n",
         "reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        std::ofstream(dir.File("fleet")) << Fleet(c.devices);
        std::vector<std::string> args{"--devices", dir.File("fleet"), "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        sim_test::SimProcess sim;
        ASSERT_TRUE(sim.Start(args, InNamespaceWithLimit(*net, 200)));
        std::string first, last, unserved;
        sim_test::InNamespace(net->PrintServer(), [&] {
            first = Outcome(FleetAddress(0));
            last = Outcome(FleetAddress(c.devices - 1));
            unserved = Outcome("127.9.0.1");
        });
        EXPECT_EQ(first, "No entries\n");
        EXPECT_EQ(last, "No entries\n");
        EXPECT_EQ(unserved, c.unserved);
        const auto end = sim.Stop();
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(end.err, c.err);
    }
    // Too few even for shared listeners: said, and no start.
    std::ofstream(dir.File("fleet")) << Fleet(3);
    std::vector<std::string> argv = InNamespaceWithLimit(*net, 60);
    argv.insert(argv.end(), {sim_test::SimBinary(), "--devices", dir.File("fleet"), "--quiet"});
    const auto refused = RunProgram(argv, 10s);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err,
              "corvane-sim: 3 devices need 94 open files with listeners of their own, 90 with "
              "shared listeners; the limit (ulimit -n) is 60\n");
}

TEST(SimScale, SharedListenersFollowEveryDeviceToItsAddress) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    // One device serving, one waiting for its RARP reply.
    ASSERT_TRUE(
        sim.Start({"--device", "03212345@127.8.0.1", "--device", "06212345", "--shared-listeners",
                   "--restart-seconds", "1", "--admin", admin, "--quiet"},
                  TwoHostNetwork::In(net->PrintServer(), {})));
    auto in = [&](const std::function<void()>& work) {
        sim_test::InNamespace(net->PrintServer(), work);
    };
    in([] {
        const auto identity = sim_test::Exchange("127.8.0.1", sim_test::Request(23));
        ASSERT_TRUE(identity);
        EXPECT_EQ(std::string(identity->begin(), identity->begin() + 8), "03212345");
        // A restart to a new address: away (reset) while restarting, then only there.
        EXPECT_EQ(
            (*sim_test::Exchange("127.8.0.1", sim_test::AddressRequest(1, 12, "127.8.0.7")))[9], 0);
        EXPECT_EQ((*sim_test::Exchange("127.8.0.1", sim_test::Request(15)))[9], 0);
        EXPECT_TRUE(sim_test::Eventually([] { return Outcome("127.8.0.1") == "reset"; }, 1s));
        EXPECT_TRUE(
            sim_test::Eventually([] { return Outcome("127.8.0.7") == "No entries\n"; }, 5s));
        EXPECT_EQ(Outcome("127.8.0.1"), "reset");
    });
    // Stopped, then started again.
    ASSERT_EQ(sim_test::Admin(admin, {"stop", "03212345"}).exitCode, 0);
    in([] { EXPECT_EQ(Outcome("127.8.0.7"), "reset"); });
    ASSERT_EQ(sim_test::Admin(admin, {"start", "03212345"}).exitCode, 0);
    in([] { EXPECT_EQ(Outcome("127.8.0.7"), "No entries\n"); });
    // The unaddressed device serves where its RARP reply (sent on loopback) puts it.
    in([] {
        EXPECT_EQ(Outcome("127.8.0.9"), "reset");
        std::uint8_t packet[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x04};
        const std::uint8_t hardware[6] = {0x00, 0x00, 0x5C, 0x5E, 0xCA, 0xF9};
        std::memcpy(packet + 18, hardware, 6);
        const in_addr_t given = ::inet_addr("127.8.0.9");
        std::memcpy(packet + 24, &given, 4);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1111);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
        EXPECT_TRUE(
            sim_test::Eventually([] { return Outcome("127.8.0.9") == "No entries\n"; }, 3s));
        const auto identity = sim_test::Exchange("127.8.0.9", sim_test::Request(23));
        ASSERT_TRUE(identity);
        EXPECT_EQ(std::string(identity->begin(), identity->begin() + 8), "06212345");
    });
    EXPECT_EQ(sim.Stop().exitCode, 0);
}

TEST(SimScale, TenThousandDevicesOnThisMachinesLimit) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    constexpr std::size_t kDevices = 10000;
    sim_test::TempDir dir;
    std::ofstream(dir.File("fleet")) << Fleet(kDevices);
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    // The development machine's hard limit: 20,000 open files, 88 short of listeners of
    // each device's own.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.Start({"--devices", dir.File("fleet"), "--admin", admin, "--quiet"},
                          InNamespaceWithLimit(*net, 20000)));
    const auto ready = std::chrono::steady_clock::now() - start;
    EXPECT_LT(ready, 5s);
    EXPECT_EQ(sim.Output().find("corvane-sim ready: 10000 devices, 10000 serving"), 0U)
        << sim.Output();
    const long rss = sim_test::MemoryKiB(sim.Pid(), "VmRSS");
    ASSERT_EQ(sim_test::Admin(admin, {"stop", FleetSerial(4321)}).exitCode, 0);
    sim_test::InNamespace(net->PrintServer(), [&] {
        for (const std::size_t i : {std::size_t{0}, kDevices / 2, kDevices - 1}) {
            EXPECT_EQ(Outcome(FleetAddress(i)), "No entries\n") << i;
            const auto identity = sim_test::Exchange(FleetAddress(i), sim_test::Request(23));
            ASSERT_TRUE(identity) << i;
            EXPECT_EQ(std::string(identity->begin(), identity->begin() + 8), FleetSerial(i));
        }
        EXPECT_EQ(Outcome(FleetAddress(4321)), "reset") << "a stopped device";
        EXPECT_FALSE(sim_test::Exchange(FleetAddress(4321), sim_test::Request(23)));
    });
    std::printf("corvane-sim: %zu devices from shared listeners ready in %lld ms, VmRSS %ld KiB\n",
                kDevices,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(ready).count()),
                rss);
    const auto end = sim.Stop();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_NE(end.err.find("10000 devices need 20088 open files for listeners of their own; the "
                           "limit (ulimit -n) is 20000, enough for 9956 devices: serving them "
                           "from shared listeners"),
              std::string::npos)
        << end.err;
}

}  // namespace
