// kitectl assign in a two-host network made by the test: the datagram the print
// server's side receives is byte for byte the one kitecast sends for the same arguments;
// --interface sends it out of the interface named, and only there.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/two_host_network.h"
#include "tests/system/kitectl_harness.h"

namespace {

using namespace std::chrono_literals;
using kitectl_test::Kitectl;
using test_support::BackgroundProcess;
using test_support::BinaryDirectory;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TwoHostNetwork;

// The "bytes ..." line of what rarp-watch saw, or "" when nothing came in time.
std::string Received(const TwoHostNetwork& net, const std::vector<std::string>& sender,
                     const char* timeoutMs, RunResult* sent) {
    BackgroundProcess watch;
    EXPECT_TRUE(watch.Start(TwoHostNetwork::In(
        net.PrintServer(),
        {BinaryDirectory() + "/rarp-watch", "--port", "1111", "--timeout-ms", timeoutMs})));
    EXPECT_TRUE(watch.WaitForLine("ready", 10s)) << watch.Output();
    *sent = RunProgram(TwoHostNetwork::In(net.Workstation(), sender), 10s);
    const RunResult seen = watch.Wait(10s);
    const std::size_t at = seen.out.find("\nbytes ");
    if (seen.exitCode != 0 || at == std::string::npos) return "";
    return seen.out.substr(at + 1, seen.out.find('\n', at + 1) - at - 1);
}

// The veth end of the workstation namespace.
std::string WorkstationInterface(const TwoHostNetwork& net) {
    const RunResult r =
        RunProgram({"ip", "-n", net.Workstation(), "-o", "link", "show", "type", "veth"}, 10s);
    std::istringstream words(r.out);
    std::string number;
    std::string name;
    words >> number >> name;
    return name.substr(0, name.find('@'));
}

TEST(KitectlAssign, SendsWhatKitecastSendsAndOutOfTheInterfaceNamed) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    const std::string kitectl = kitectl_test::KitectlPath();
    const std::string kitecast = BinaryDirectory() + "/kitecast";
    struct Case {
        const char* serial;
        const char* address;
    };
    const Case cases[] = {
        {"12345678", "192.0.2.45"}, {"03612345", "192.0.2.46"}, {"99999999", "0xC0.0.2.047"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.address);
        RunResult cast;
        const std::string byKitecast =
            Received(*net, {kitecast, c.serial, c.address}, "10000", &cast);
        ASSERT_EQ(cast.exitCode, 0) << cast.out;
        ASSERT_NE(byKitecast, "");
        RunResult assign;
        const std::string byKitectl =
            Received(*net, {kitectl, "assign", c.serial, c.address, "--json"}, "10000", &assign);
        EXPECT_EQ(assign.exitCode, 0) << assign.err;
        EXPECT_EQ(byKitectl, byKitecast);
        // The document tells the bytes it sent.
        const nlohmann::json doc = kitectl_test::Document(assign);
        EXPECT_EQ("bytes " + doc.value("bytes", std::string()), byKitecast);
        EXPECT_EQ(
            kitectl_test::SchemaFailures(doc, {{"serial", kitectl_test::Type::kString},
                                               {"address", kitectl_test::Type::kString},
                                               {"form", kitectl_test::Type::kString},
                                               {"interface", kitectl_test::Type::kStringOrNull},
                                               {"bytes", kitectl_test::Type::kString}}),
            "");
    }

    const std::string veth = WorkstationInterface(*net);
    ASSERT_EQ(veth.rfind("cvw", 0), 0U) << veth;
    RunResult assign;
    const std::string out = Received(
        *net, {kitectl, "assign", "12345678", "192.0.2.45", "--interface", veth}, "10000", &assign);
    EXPECT_EQ(assign.exitCode, 0) << assign.err;
    EXPECT_EQ(out.rfind("bytes 00 01 08 00", 0), 0U) << out;
    EXPECT_EQ(assign.out,
              "sent the RARP reply giving 12345678 the address 192.0.2.45 (Ethernet "
              "form) to 255.255.255.255 port 1111 out of " +
                  veth + "\n");
    // Out of the loopback interface: nothing reaches the print server's side.
    const std::string none = Received(
        *net, {kitectl, "assign", "12345678", "192.0.2.45", "--interface", "lo"}, "1500", &assign);
    EXPECT_EQ(assign.exitCode, 0) << assign.err;
    EXPECT_EQ(none, "");
    const std::string missing =
        Received(*net, {kitectl, "assign", "12345678", "192.0.2.45", "--interface", "nosuch0"},
                 "1500", &assign);
    EXPECT_EQ(assign.exitCode, 2);
    EXPECT_EQ(assign.err, "kitectl: assign: no network interface 'nosuch0'\n");
    EXPECT_EQ(missing, "");
}

// A broadcast the workstation has no route for (no default route here) is said so, with
// what to do: name the interface of the print server's network; and an interface named
// that is down, asked whether it is up.
TEST(KitectlAssign, AnUnreachableNetworkSuggestsTheInterface) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    const std::string veth = WorkstationInterface(*net);
    ASSERT_EQ(RunProgram({"ip", "-n", net->Workstation(), "route", "del", "default"}, 10s).exitCode,
              0);
    const std::string kitectl = kitectl_test::KitectlPath();
    RunResult r = RunProgram(
        TwoHostNetwork::In(net->Workstation(), {kitectl, "assign", "12345678", "192.0.2.45"}), 10s);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err,
              "kitectl: assign: the RARP reply could not be sent: Network is unreachable; this "
              "machine has no route for the broadcast: name the interface of the print server's "
              "network with --interface (" +
                  veth + ")\n");
    // Named, it goes out of that interface.
    const std::string out = Received(
        *net, {kitectl, "assign", "12345678", "192.0.2.45", "--interface", veth}, "10000", &r);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(out.rfind("bytes 00 01 08 00", 0), 0U) << out;
    ASSERT_EQ(
        RunProgram({"ip", "-n", net->Workstation(), "link", "set", veth, "down"}, 10s).exitCode, 0);
    r = RunProgram(TwoHostNetwork::In(net->Workstation(), {kitectl, "assign", "12345678",
                                                           "192.0.2.45", "--interface", veth}),
                   10s);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "kitectl: assign: the RARP reply could not be sent out of " + veth +
                         ": Network is unreachable (is " + veth + " up?)\n");
}

}  // namespace
