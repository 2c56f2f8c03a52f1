// corvane-sim's trainer log (--verbose): a line with the local time to the millisecond
// for each kind of event a class causes, and nothing of it without --verbose. Loopback
// addresses 127.3.10.x.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using sim_test::Exchange;
using sim_test::Request;

constexpr std::uint8_t kSetIp = 1, kRestart = 15, kSetSpeed = 21;

// A whole job sent as lpr sends it: control file, then a data file of `data`.
std::string JobTransfer(const std::string& queue, const std::string& data) {
    const std::string control = "Hws1\nPanna\nNreport.ps\nldfA042ws1\n";
    return "\x02" + queue + "\n" + "\x02" + std::to_string(control.size()) + " cfA042ws1\n" +
           control + std::string(1, '\0') + "\x03" + std::to_string(data.size()) + " dfA042ws1\n" +
           data + std::string(1, '\0');
}

// The 28-byte RARP reply that gives the device of `hardware` the address `address`,
// sent to the simulator's RARP socket on loopback.
bool SendRarpReply(const std::array<std::uint8_t, 6>& hardware, const char* address) {
    std::uint8_t packet[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x04};
    std::copy(hardware.begin(), hardware.end(), packet + 18);
    in_addr given{};
    ::inet_pton(AF_INET, address, &given);
    std::memcpy(packet + 24, &given.s_addr, 4);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1111);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof to) == sizeof packet;
    ::close(fd);
    return sent;
}

// The events of the log, without their times; every line must begin with one.
std::vector<std::string> Events(const std::string& out) {
    static const std::regex kTimed(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
    std::vector<std::string> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, kTimed)) events.push_back(match[1]);
    }
    return events;
}

TEST(SimTrainerLog, OneLineForEachKindOfEvent) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.10.2", "--device", "06212345", "--admin",
                           admin, "--verbose", "--restart-seconds", "1", "--print-rate", "100000",
                           "--min-print-seconds", "0"}));
    auto state = [](const std::string& address, const char* queue) {
        return sim_test::LpdRequest(address, std::string("\x04") + queue + "\n").value_or("");
    };
    // A job through the daemon, printed at once (the connection stays open for another
    // job: its acknowledgements are read for a second).
    EXPECT_EQ(sim_test::LpdRequest("127.3.10.2", JobTransfer("lpt1", "hello"), 1s),
              std::string(5, '\0'));
    EXPECT_TRUE(
        sim_test::Eventually([&] { return state("127.3.10.2", "lpt1") == "No entries\n"; }, 3s));
    // A job held by an off-line port, removed by its daemon's remove command.
    ASSERT_EQ(sim_test::Admin(admin, {"offline", "03212345", "com1", "on"}).exitCode, 0);
    ASSERT_EQ(sim_test::Admin(admin, {"add-job", "03212345", "com1", "held.ps", "bob", "ws2", "10"})
                  .exitCode,
              0);
    EXPECT_EQ(sim_test::LpdRequest("127.3.10.2",
                                   "\x05"
                                   "com1 root\n"),
              "com1: job 100 (held.ps) removed\n");
    // A queue emptied through the admin interface: one job, then none.
    ASSERT_EQ(sim_test::Admin(admin, {"add-job", "03212345", "com1", "next.ps", "bob", "ws2", "10"})
                  .exitCode,
              0);
    ASSERT_EQ(sim_test::Admin(admin, {"clear", "03212345", "com1"}).exitCode, 0);
    ASSERT_EQ(sim_test::Admin(admin, {"clear", "03212345", "com1"}).exitCode, 0);
    // Control commands done and refused, a restart to a new address.
    EXPECT_EQ((*Exchange("127.3.10.2", Request(kSetSpeed, 1, 3)))[9], 0);
    EXPECT_EQ((*Exchange("127.3.10.2", Request(kSetSpeed, 1, 7)))[9], 2);
    EXPECT_EQ((*Exchange("127.3.10.2", sim_test::AddressRequest(kSetIp, 12, "127.3.10.7")))[9], 0);
    EXPECT_EQ((*Exchange("127.3.10.2", Request(kRestart)))[9], 0);
    EXPECT_TRUE(sim_test::Eventually([] { return sim_test::Accepts("127.3.10.7", 1111); }, 5s));
    // The unaddressed device takes an address from a RARP reply (hardware 00:00:5C:5E:CA:F9).
    ASSERT_TRUE(SendRarpReply({0x00, 0x00, 0x5C, 0x5E, 0xCA, 0xF9}, "127.3.10.9"));
    EXPECT_TRUE(sim_test::Eventually([] { return sim_test::Accepts("127.3.10.9", 515); }, 3s));

    const auto end = sim.Stop();
    const std::vector<std::string> events = Events(end.out);
    const std::string expected[] = {
        R"(03212345 lpt1: job 42 received: "report.ps", user anna, host ws1, 5 bytes)",
        R"(03212345 lpt1: job 42 printed: "report.ps", user anna, host ws1, 5 bytes)",
        "03212345 com1: off line (admin interface)",
        R"(03212345 com1: job 100 received (admin interface): "held.ps", user bob, host ws2, 10 bytes)",
        R"(03212345 com1: job 100 removed at the request of root: "held.ps", user bob, host ws2, 10 bytes)",
        R"(03212345 com1: job 101 received (admin interface): "next.ps", user bob, host ws2, 10 bytes)",
        "03212345 com1: queue cleared, 1 job removed (admin interface)",
        "03212345 com1: queue cleared, 0 jobs removed (admin interface)",
        "03212345 control: set parallel speed S4 (code 3): done",
        "03212345 control: set parallel speed code 7: refused: bad parameter",
        "03212345 control: set address 127.3.10.7: done (taken at the next restart)",
        "03212345 control: restart: done (moves from 127.3.10.2 to 127.3.10.7)",
        "03212345 restarting, back in 1 s at 127.3.10.7",
        "03212345 serving at 127.3.10.7",
        "03212345 address changed from 127.3.10.2 to 127.3.10.7",
        "06212345 took address 127.3.10.9 from a RARP reply",
    };
    std::size_t next = 0;
    for (const std::string& event : events) {
        if (next < std::size(expected) && event == expected[next]) ++next;
    }
    EXPECT_EQ(next, std::size(expected))
        << "missing or out of order: " << (next < std::size(expected) ? expected[next] : "") << "\n"
        << end.out;
    EXPECT_EQ(end.err, "");
}

TEST(SimTrainerLog, WithoutVerboseTheSimulatorStaysQuiet) {
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.10.20", "--print-rate", "0"}));
    EXPECT_EQ(sim_test::LpdRequest("127.3.10.20", JobTransfer("lpt1", "hello"), 1s),
              std::string(5, '\0'));
    EXPECT_EQ((*Exchange("127.3.10.20", Request(kSetSpeed, 1, 3)))[9], 0);
    const auto end = sim.Stop();
    EXPECT_TRUE(Events(end.out).empty()) << end.out;
    EXPECT_EQ(end.out.find("job"), std::string::npos) << end.out;
    EXPECT_EQ(end.out.find("control"), std::string::npos) << end.out;
    const auto both = test_support::RunProgram(
        {sim_test::SimBinary(), "--device", "03212345", "--quiet", "--verbose"}, 10s);
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err, "corvane-sim: --quiet and --verbose exclude each other\n");
}

}  // namespace
