// provision --settings across a two-host network made by the test: simulated print
// servers without an address ask for one in the print server's namespace; provision
// answers them from its table in the workstation's, and once each answers at its new
// address applies its entry of the settings file (matched by the serial of the table),
// logging "configured" with the fields, or "not-configured" and why. Seen from the
// workstation's side of the cable with kitectl show. Nothing leaves the namespaces.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/two_host_network.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TwoHostNetwork;

// The veth end of the namespace.
std::string VethOf(const std::string& ns) {
    const RunResult r = RunProgram({"ip", "-n", ns, "-o", "link", "show", "type", "veth"}, 10s);
    std::istringstream words(r.out);
    std::string number;
    std::string name;
    words >> number >> name;
    return name.substr(0, name.find('@'));
}

std::vector<nlohmann::json> Events(const std::string& out, const std::string& event) {
    std::vector<nlohmann::json> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_discarded() && object.value("event", "") == event) found.push_back(object);
    }
    return found;
}

TEST(KitectlProvisionSettings, EachBoxAnsweredGetsItsEntryOnceItAnswersThere) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    const std::string veth = VethOf(net->PrintServer());
    ASSERT_FALSE(veth.empty());
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start(
        {"--rarp-interface", veth, "--quiet", "--device", "03212345", "--device", "03612345"},
        {"ip", "netns", "exec", net->PrintServer()}))
        << sim.Output();
    sim_test::TempDir dir;
    std::ofstream(dir.File("table")) << "03212345 192.0.2.10\n03612345 192.0.2.11\n";
    std::ofstream(dir.File("site.yaml")) << "servers:\n"
                                            "  ps-finance:\n"
                                            "    serial: \"03212345\"\n"
                                            "    parallel_speed: S2\n"
                                            "    ports: {LPT1: {postscript: true}}\n"
                                            "  ps-sales:\n"
                                            "    serial: \"03612345\"\n"
                                            "    subnet_mask: 255.0.255.0\n";
    const std::vector<std::string> inWorkstation = {"ip", "netns", "exec", net->Workstation()};
    const RunResult r =
        kitectl_test::Kitectl({"provision", "--table", dir.File("table"), "--settings",
                               dir.File("site.yaml"), "--once", "--listen", "40", "--json"},
                              60s, inWorkstation);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // one box could not be configured
    const auto configured = Events(r.out, "configured");
    ASSERT_EQ(configured.size(), 1U) << r.out;
    EXPECT_EQ(configured[0]["serial"], "03212345");
    EXPECT_EQ(configured[0]["address"], "192.0.2.10");
    EXPECT_EQ(configured[0]["fields"], nlohmann::json({"ports.LPT1.postscript", "parallel_speed"}));
    const auto refused = Events(r.out, "not-configured");
    ASSERT_EQ(refused.size(), 1U) << r.out;
    EXPECT_EQ(refused[0]["serial"], "03612345");
    EXPECT_EQ(refused[0]["reason"], "refused");
    EXPECT_EQ(refused[0]["error"], "subnet_mask refused (status 2)");
    EXPECT_EQ(Events(r.out, "served").size(), 1U);

    const RunResult show =
        kitectl_test::Kitectl({"show", "192.0.2.10", "--json"}, 20s, inWorkstation);
    const nlohmann::json settings = kitectl_test::Document(show)["settings"];
    EXPECT_EQ(settings["speed"], "S2") << show.out;
    EXPECT_EQ(settings["ports"][0]["postscript"], true) << show.out;

    // A settings file with a fault stops provision before it listens.
    std::ofstream(dir.File("bad.yaml"))
        << "servers:\n  ps-x: {serial: \"03612345\", ports: {COM1: {}}}\n";
    const RunResult bad = kitectl_test::Kitectl(
        {"provision", "--table", dir.File("table"), "--settings", dir.File("bad.yaml")}, 20s,
        inWorkstation);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err,
              "kitectl: provision: " + dir.File("bad.yaml") +
                  ":2:38: servers.ps-x.ports: the server has no COM1 (it has LPT1 LPT2)\n");
}

}  // namespace
