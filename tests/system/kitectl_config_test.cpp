// kitectl config against corvane-sim (and a stand-in server where the fault must fall at a
// chosen moment): export twice the same bytes and a plan of it in sync; plan's exit
// statuses and JSON; apply refusing a server as stale through a saved plan after
// kitectl set changed it, and a plan file changed or made from another settings file;
// identity mismatch and --adopt; --max-failures with the field and status byte named;
// --restart waiting at the new address; a server that stops answering mid-apply, and
// SIGINT; the prompt on a terminal; backup read with git log and git blame. Loopback
// addresses 127.3.90.x.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_control_server.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitectl_test::Document;
using kitectl_test::Kitectl;
using test_support::RunProgram;
using test_support::RunResult;

// Three models: four ports; LPT1 and LPT2; LPT1 and LPT2 again (another serial).
constexpr const char* kDevices =
    "03212345 127.3.90.2 gateway=127.3.90.1 mask=255.255.0.0 speed=3 com1=19200 "
    "postscript=lpt2\n"
    "03612345 127.3.90.3\n"
    "02512345 127.3.90.4 no-report=lpt1\n";

// Reads the whole file through rdbuf into a string; a file that cannot be opened gives an empty
// string, so a later comparison fails instead of the helper throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own temporary directory and simulator process. Show reads the admin path that
// StartSim hands to the simulator, so Show is only meaningful after StartSim.
class KitectlConfig : public ::testing::Test {
  protected:
    // Writes the device list (serial, address, then optional settings per line) to devices.conf
    // and starts the simulator on it. A one-second restart time keeps the --restart test short.
    void StartSim(const std::string& devices = kDevices) {
        std::ofstream(dir_.File("devices.conf")) << devices;
        ASSERT_TRUE(sim_.Start({"--devices", dir_.File("devices.conf"), "--admin",
                                dir_.File("admin"), "--restart-seconds", "1", "--quiet"}))
            << sim_.Output();
    }
    // Overwrites the named file in the temporary directory and returns its full path. The
    // temporary ofstream is destroyed, and so flushed and closed, at the end of the statement,
    // before any caller uses the path.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.File(name)) << text;
        return dir_.File(name);
    }
    // The default host list is the three devices of kDevices, one address per line and in the same
    // order.
    std::string Hosts(const std::string& text = "127.3.90.2\n127.3.90.3\n127.3.90.4\n") {
        return Write("hosts", text);
    }
    // kitectl config ARGS (with --timeout 2).
    RunResult Config(std::vector<std::string> args, std::chrono::milliseconds timeout = 30s) {
        // "config" goes first and "--timeout 2" last, so the caller's words sit between them:
        // {"plan", "f"} becomes config plan f --timeout 2.
        args.insert(args.begin(), "config");
        args.insert(args.end(), {"--timeout", "2"});
        return Kitectl(args, timeout);
    }
    // Returns the simulator's own view, keyed by names such as "serial.speed" and
    // "lpt1.postscript". Tests use it to check what really reached a device, apart from what
    // kitectl reports.
    std::map<std::string, std::string> Show(const std::string& serial) {
        return kitectl_test::SimShow(dir_.File("admin"), serial);
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
};

// The fourth host has no device, so export exits 3 and names it on stderr. The YAML of the three
// answering servers is still printed and is byte-identical over two runs, and a plan of that YAML
// finds nothing to change.
TEST_F(KitectlConfig, TwoExportsAreTheSameBytesAndAPlanOfOneIsInSync) {
    StartSim();
    const std::string hosts = Hosts("127.3.90.2\n127.3.90.3\n127.3.90.4\n127.3.90.9\n");
    const RunResult first = Config({"export", "--hosts", hosts});
    const RunResult second = Config({"export", "--hosts", hosts});
    EXPECT_EQ(first.exitCode, 3) << first.err;
    EXPECT_EQ(first.out, second.out);
    EXPECT_NE(first.err.find("kitectl: config export: 127.3.90.9: did not answer"),
              std::string::npos)
        << first.err;
    // The device registered with speed=3 and com1=19200 shows here as S4 and baud 19200. COM2,
    // which the device line never sets, comes out as baud 9600, and postscript=lpt2 sets only
    // LPT2's flag.
    EXPECT_NE(first.out.find("  127.3.90.2:\n"
                             "    serial: \"03212345\"\n"
                             "    address: 127.3.90.2\n"
                             "    gateway: 127.3.90.1\n"
                             "    subnet_mask: 255.255.0.0\n"
                             "    parallel_speed: S4\n"
                             "    ports:\n"
                             "      LPT1: {report: true, postscript: false}\n"
                             "      LPT2: {report: true, postscript: true}\n"
                             "      COM1: {report: true, postscript: false, baud: 19200}\n"
                             "      COM2: {report: true, postscript: false, baud: 9600}\n"),
              std::string::npos)
        << first.out;
    // A host that gave no answer gets no entry at all, not even an empty one.
    EXPECT_EQ(first.out.find("127.3.90.9"), std::string::npos);

    // With --output the YAML goes only to the file and stdout stays empty. The exit status is
    // still 3 because the same host is still silent.
    const RunResult written =
        Config({"export", "--hosts", hosts, "--output", dir_.File("site.yaml")});
    EXPECT_EQ(written.exitCode, 3);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(ReadFile(dir_.File("site.yaml")), first.out);
    // The host list still names the silent host, but the file has no entry for it, so the plan
    // reaches three servers, finds all in sync and exits 0.
    const RunResult plan = Config({"plan", dir_.File("site.yaml"), "--hosts", hosts});
    EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("127.3.90.3, serial 03612345: in sync\n"), std::string::npos);
    EXPECT_NE(plan.out.find("\n3 servers: 3 in sync, 0 differ\n"), std::string::npos) << plan.out;
}

TEST_F(KitectlConfig, PlanSaysWhatDiffersWithItsExitStatus) {
    StartSim();
    const std::string hosts = Hosts();
    // The defaults block sets LPT2 postscript on every server. The first server already has it on
    // (postscript=lpt2), so only the other two differ there. Its own entry changes speed S4 to S1
    // and COM1 baud 19200 to 9600.
    const std::string differs = Write("differs.yaml",
                                      "defaults:\n"
                                      "  ports:\n"
                                      "    LPT2: {postscript: true}\n"
                                      "servers:\n"
                                      "  127.3.90.2:\n"
                                      "    parallel_speed: S1\n"
                                      "    ports:\n"
                                      "      COM1: {baud: 9600}\n");
    const RunResult text = Config({"plan", differs, "--hosts", hosts});
    // Exit 6 is what plan gives when at least one server differs.
    EXPECT_EQ(text.exitCode, 6) << text.err;
    // Each server line is followed by its changes as "field  old -> new". Within one server the
    // values are padded to a common column, so "parallel_speed" is followed by three spaces to
    // line up with the longer "ports.COM1.baud".
    EXPECT_EQ(text.out,
              "127.3.90.2, serial 03212345: differs\n"
              "  parallel_speed   S4 -> S1\n"
              "  ports.COM1.baud  19200 -> 9600\n"
              "127.3.90.3, serial 03612345: differs\n"
              "  ports.LPT2.postscript  false -> true\n"
              "127.3.90.4, serial 02512345: differs\n"
              "  ports.LPT2.postscript  false -> true\n"
              "3 servers: 0 in sync, 3 differ\n");
    const RunResult json = Config({"plan", differs, "--hosts", hosts, "--json"});
    EXPECT_EQ(json.exitCode, 6);
    // In the JSON, numeric settings stay numbers (19200) while speeds are strings. The changes
    // keep the order of the text output.
    const nlohmann::json doc = Document(json);
    ASSERT_EQ(doc["servers"].size(), 3U) << json.out;
    EXPECT_EQ(
        doc["servers"][0],
        nlohmann::json({{"host", "127.3.90.2"},
                        {"address", "127.3.90.2"},
                        {"serial", "03212345"},
                        {"status", "differs"},
                        {"restart_needed", false},
                        {"changes",
                         {{{"field", "parallel_speed"}, {"before", "S4"}, {"after", "S1"}},
                          {{"field", "ports.COM1.baud"}, {"before", 19200}, {"after", 9600}}}}}));
    EXPECT_EQ(doc["exit_code"], 6);

    // A table of smaller plan cases. err holds the expected start of stderr, not all of it. sync
    // names a value the device already has, silent names a host with no device, bad names COM1 on
    // a model that has only LPT1 and LPT2, and junk is YAML that does not parse.
    const struct {
        std::string name;
        std::string text;
        std::vector<std::string> hosts;
        int exitCode;
        std::string err;  // its start
    } cases[] = {
        {"sync.yaml", "servers:\n  127.3.90.3: {parallel_speed: S3}\n", {"--hosts", hosts}, 0, ""},
        {"silent.yaml",
         "servers:\n  127.3.90.9: {parallel_speed: S3}\n",
         {"--hosts", hosts},
         3,
         "kitectl: config plan: 127.3.90.9: no answer ("},
        {"bad.yaml",
         "servers:\n  127.3.90.3:\n    ports: {COM1: {report: true}}\n",
         {"--hosts", hosts},
         2,
         ""},
        {"junk.yaml", "servers: [\n", {"--hosts", hosts}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's file is written fresh, then the case's host flags are appended after it.
        std::vector<std::string> args = {"plan", Write(c.name, c.text)};
        args.insert(args.end(), c.hosts.begin(), c.hosts.end());
        const RunResult r = Config(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // rfind with position 0 can only match at the start, so a result of 0 means stderr begins
        // with the expected text.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0U) << r.err;
    }
    // A port the model lacks is known once it answered: named at its place, nothing else.
    const RunResult bad = Config({"plan", dir_.File("bad.yaml"), "--hosts", hosts});
    EXPECT_EQ(bad.err, "kitectl: config plan: " + dir_.File("bad.yaml") +
                           ":3:13: servers.127.3.90.3.ports: the server has no COM1 (it has LPT1 "
                           "LPT2)\n");
    EXPECT_EQ(bad.out, "");
}

TEST_F(KitectlConfig, ApplySendsWhatDiffersAndRefusesAServerChangedSinceTheSavedPlan) {
    StartSim();
    const std::string hosts = Hosts();
    // The default speed S2 differs on all three servers, and the first server is also told to turn
    // LPT1 postscript on.
    const std::string file = Write("site.yaml",
                                   "defaults:\n"
                                   "  parallel_speed: S2\n"
                                   "servers:\n"
                                   "  127.3.90.2:\n"
                                   "    ports: {LPT1: {postscript: true}}\n");
    // --out saves the plan to a file, which apply --plan later replays. Exit 6 because every
    // server differs.
    const RunResult plan = Config({"plan", file, "--hosts", hosts, "--out", dir_.File("plan")});
    EXPECT_EQ(plan.exitCode, 6) << plan.err;
    // Without a terminal and without --yes, nothing is sent.
    const RunResult unconfirmed = Config({"apply", "--plan", dir_.File("plan")});
    EXPECT_EQ(unconfirmed.exitCode, 4);
    EXPECT_NE(unconfirmed.err.find("give --yes to send"), std::string::npos) << unconfirmed.err;
    EXPECT_EQ(Show("03212345").at("serial.speed"), "S4");

    // Someone changes 127.3.90.3 after the plan was reviewed.
    ASSERT_EQ(Kitectl({"set", "127.3.90.3", "--report", "LPT2=off"}).exitCode, 0);
    const RunResult apply = Config({"apply", "--plan", dir_.File("plan"), "--yes", "--json"});
    // Exit 1 comes from the one stale server, although the other two were applied.
    EXPECT_EQ(apply.exitCode, 1) << apply.out << apply.err;
    const nlohmann::json doc = Document(apply);
    ASSERT_EQ(doc["servers"].size(), 3U) << apply.out;
    EXPECT_EQ(doc["servers"][0]["result"], "applied");
    // Each applied change records whether it was sent, next to its before and after values.
    EXPECT_EQ(doc["servers"][0]["changes"][0], nlohmann::json({{"field", "ports.LPT1.postscript"},
                                                               {"before", false},
                                                               {"after", true},
                                                               {"sent", "done"}}));
    EXPECT_EQ(doc["servers"][1]["result"], "stale");
    EXPECT_EQ(doc["servers"][1]["words"],
              "stale: changed since the plan (ports.LPT2.report); nothing sent");
    EXPECT_EQ(doc["servers"][2]["result"], "applied");
    EXPECT_EQ(Show("03212345").at("serial.speed"), "S2");
    EXPECT_EQ(Show("03212345").at("lpt1.postscript"), "on");
    // Nothing at all is sent to a stale server, so even the unrelated speed change is held back.
    EXPECT_EQ(Show("03612345").at("serial.speed"), "S3");  // the stale one: untouched

    // A plan changed after it was written, and a settings file changed since the plan.
    std::string text = ReadFile(dir_.File("plan"));
    // Swaps the first quoted "S2" (four characters including the quotes) for "S5" in a copy of the
    // plan. Apply must notice that the plan's content changed and refuse it with exit 2.
    text.replace(text.find("\"S2\""), 4, "\"S5\"");
    Write("plan.changed", text);
    const RunResult changed = Config({"apply", "--plan", dir_.File("plan.changed"), "--yes"});
    EXPECT_EQ(changed.exitCode, 2);
    EXPECT_EQ(changed.err, "kitectl: config apply: cannot use the plan '" +
                               dir_.File("plan.changed") +
                               "': the plan was changed after it was written\n");
    // Appends a line under the first server's entry, so the settings file no longer matches the
    // one the saved plan was made from. The unmodified plan is then refused, also with exit 2.
    std::ofstream(file, std::ios::app) << "    location: floor 2\n";
    const RunResult other = Config({"apply", "--plan", dir_.File("plan"), "--yes"});
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_NE(other.err.find("it was made from another settings file"), std::string::npos)
        << other.err;
    // What is left is what the plan shows now.
    const RunResult after = Config({"plan", file, "--hosts", hosts});
    EXPECT_EQ(after.exitCode, 6);
    EXPECT_EQ(after.out.find("127.3.90.2, serial 03212345: in sync\n"), 0U) << after.out;
}

// The file pins serial 03699999 to a host whose device has 03612345. Plan marks it
// identity_mismatch, apply sends nothing and exits 1, and --adopt naming that host applies the
// entry anyway. --adopt with a name that is not in the managed set is a usage error, exit 2.
TEST_F(KitectlConfig, AnotherBoxIsLeftAloneUnlessAdopted) {
    StartSim();
    const std::string hosts = Hosts("127.3.90.3\n");
    const std::string file = Write("site.yaml",
                                   "servers:\n"
                                   "  127.3.90.3:\n"
                                   "    serial: \"03699999\"\n"
                                   "    parallel_speed: S5\n");
    const RunResult plan = Config({"plan", file, "--hosts", hosts, "--json"});
    EXPECT_EQ(plan.exitCode, 6);
    EXPECT_EQ(Document(plan)["servers"][0]["status"], "identity_mismatch");
    const RunResult refused = Config({"apply", file, "--hosts", hosts, "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("127.3.90.3: identity mismatch: serial 03612345, the file names "
                               "03699999; nothing sent (--adopt 127.3.90.3 applies the entry to "
                               "this box)\n"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(Show("03612345").at("serial.speed"), "S3");
    const RunResult adopted =
        Config({"apply", file, "--hosts", hosts, "--yes", "--adopt", "127.3.90.3"});
    EXPECT_EQ(adopted.exitCode, 0) << adopted.out << adopted.err;
    EXPECT_NE(adopted.out.find("127.3.90.3: applied: parallel_speed; adopted: the entry of serial "
                               "03699999 applied to this box (serial 03612345)"),
              std::string::npos)
        << adopted.out;
    EXPECT_EQ(Show("03612345").at("serial.speed"), "S5");
    const RunResult unknown = Config({"apply", file, "--hosts", hosts, "--yes", "--adopt", "ps-x"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "kitectl: config apply: --adopt ps-x: not a managed server\n");
}

TEST_F(KitectlConfig, AfterMaxFailuresNoFurtherServerIsStartedAndTheRefusalIsNamed) {
    StartSim(
        "03212345 127.3.90.2\n03612345 127.3.90.3\n02512345 127.3.90.4\n03512345 127.3.90.5\n");
    const std::string hosts = Hosts("127.3.90.2\n127.3.90.3\n127.3.90.4\n127.3.90.5\n");
    // 255.0.255.0 is no mask a server takes (status 2).
    const std::string file = Write("site.yaml",
                                   "defaults:\n"
                                   "  parallel_speed: S2\n"
                                   "servers:\n"
                                   "  127.3.90.3: {subnet_mask: 255.0.255.0}\n");
    // --parallel 1 takes servers one at a time in host-file order, which makes the order of
    // failures fixed. With the default limit the first failure stops new servers: the second
    // server refuses the mask, its speed is not sent, and the last two are never started.
    const RunResult r = Config({"apply", file, "--hosts", hosts, "--yes", "--parallel", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("result:\n"
                         "  127.3.90.2: applied: parallel_speed\n"
                         "  127.3.90.3: refused: subnet_mask (status 2); not sent: parallel_speed\n"
                         "  127.3.90.4: not tried (1 server failed: --max-failures)\n"
                         "  127.3.90.5: not tried (1 server failed: --max-failures)\n"
                         "4 servers: 1 applied, 2 not tried, 1 refused\n"),
              std::string::npos)
        << r.out;
    // The third device was never tried, so it keeps S3.
    EXPECT_EQ(Show("02512345").at("serial.speed"), "S3");
    // With room for more failures every server is tried.
    const RunResult more = Config(
        {"apply", file, "--hosts", hosts, "--yes", "--parallel", "1", "--max-failures", "5"});
    EXPECT_EQ(more.exitCode, 1);
    EXPECT_NE(more.out.find("4 servers: 2 applied, 1 in sync, 1 refused\n"), std::string::npos)
        << more.out;
    EXPECT_EQ(Show("03512345").at("serial.speed"), "S2");
}

TEST_F(KitectlConfig, RestartTakesTheNewAddressAndWaitsForTheServerThere) {
    StartSim("03212345 127.3.90.2\n");
    const std::string hosts = Hosts("127.3.90.2\n");
    const std::string file =
        Write("site.yaml", "servers:\n  127.3.90.2: {address: 127.3.90.12, parallel_speed: S1}\n");
    // A new address is only reported as taken at the restart, so the plan shows the old address
    // with that note.
    const RunResult plan = Config({"plan", file, "--hosts", hosts});
    EXPECT_NE(plan.out.find("  address         127.3.90.2 -> 127.3.90.12 (taken at the restart)\n"),
              std::string::npos)
        << plan.out;
    // With --restart, the JSON "restart": "back" means the server was found again after it
    // restarted. The follow-up show at the new address confirms the same serial and the new speed
    // on the first port.
    const RunResult r = Config({"apply", file, "--hosts", hosts, "--yes", "--restart", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const nlohmann::json doc = Document(r);
    ASSERT_TRUE(doc.contains("servers")) << r.out;
    const nlohmann::json& server = doc["servers"][0];
    EXPECT_EQ(server["result"], "applied");
    EXPECT_EQ(server["restart"], "back");
    const RunResult show = Kitectl({"show", "127.3.90.12", "--json"});
    const nlohmann::json shown = Document(show);
    EXPECT_EQ(shown["serial"], "03212345");
    EXPECT_EQ(shown["settings"]["ports"][0]["speed"], "S1") << show.out;
}

// A stand-in server that answers the identity, the settings and the first command, then
// stops answering: the report names the field sent, and a plan shows what is left.
TEST(KitectlConfigFaults, AServerThatStopsAnsweringMidApplyIsReportedWithTheFieldsSent) {
    test_support::FakeControlServer server;
    ASSERT_TRUE(server.Listening());
    // commands counts the set requests seen so far; stalled turns the stall on and off from the
    // test thread while the server's thread reads it.
    std::atomic<int> commands{0};
    std::atomic<bool> stalled{true};
    // Byte 8 of a request is compared with 22 and 23, and any other value counts as a set. While
    // stalled, the first set is answered normally and every later one gets an empty reply after
    // 1500 ms. With --timeout 1, kitectl therefore times out after exactly one field has gone
    // through.
    server.SetResponder([&](const test_support::ControlBytes& request) {
        const bool set = request[8] != 22 && request[8] != 23;
        if (set && stalled && ++commands > 1) return test_support::ReplyPlan{{}, 1500ms};
        return server.DeviceReply(request);
    });
    sim_test::TempDir dir;
    std::ofstream(dir.File("hosts")) << server.Address() << "\n";
    // The server's own address is the entry's key. Three fields differ: speed, LPT1 postscript and
    // COM2 report.
    std::ofstream(dir.File("site.yaml")) << "servers:\n  " << server.Address()
                                         << ":\n    parallel_speed: S2\n    ports:\n"
                                            "      LPT1: {postscript: true}\n"
                                            "      COM2: {report: false}\n";
    // Builds "config WORD site.yaml --hosts hosts --timeout 1" followed by the remaining words, so
    // both apply and plan use the same file and hosts.
    auto with = [&](std::vector<std::string> words) {
        std::vector<std::string> all = {"config",  words[0],          dir.File("site.yaml"),
                                        "--hosts", dir.File("hosts"), "--timeout",
                                        "1"};
        all.insert(all.end(), words.begin() + 1, words.end());
        return Kitectl(all);
    };
    const RunResult r = with({"apply", "--yes"});
    // Exit 3 here marks a server that stopped answering. The report names the one field that was
    // acknowledged and the two that never went out.
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find(": no answer (timed out); sent: ports.LPT1.postscript; not sent: "
                         "parallel_speed, ports.COM2.report\n"),
              std::string::npos)
        << r.out;
    // Lifting the stall and waiting lets the delayed reply still pending on the server run out, so
    // the plan that follows gets prompt answers.
    stalled = false;
    std::this_thread::sleep_for(600ms);  // the stalled reply's wait runs out
    // The plan lists only the two fields that were not sent. LPT1 postscript no longer differs
    // because it took effect before the stall.
    const RunResult plan = with({"plan"});
    EXPECT_EQ(plan.exitCode, 6);
    EXPECT_NE(plan.out.find(": differs\n  parallel_speed     S3 -> S2\n  ports.COM2.report  true "
                            "-> false\n"),
              std::string::npos)
        << plan.out;
}

TEST(KitectlConfigFaults, SigintStartsNoFurtherServerAndTheOneUnderWayStopsAfterItsField) {
    test_support::FakeControlServer slow;
    test_support::FakeControlServer next;
    ASSERT_TRUE(slow.Listening());
    ASSERT_TRUE(next.Listening());
    // Every request on the slow server that is not a 22 or 23 is answered 700 ms late. Within the
    // one-second sleep below, the first field is done and the second is in flight.
    slow.SetResponder([&](const test_support::ControlBytes& request) {
        test_support::ReplyPlan plan = slow.DeviceReply(request);
        if (request[8] != 22 && request[8] != 23) plan.delay = 700ms;
        return plan;
    });
    sim_test::TempDir dir;
    std::ofstream(dir.File("hosts")) << slow.Address() << "\n" << next.Address() << "\n";
    std::ofstream(dir.File("site.yaml")) << "defaults:\n  parallel_speed: S2\n  ports:\n"
                                            "    LPT1: {postscript: true}\n"
                                            "    COM1: {report: false}\n";
    // Started in the background so the test can deliver SIGINT while apply is working on the slow
    // server.
    test_support::BackgroundProcess apply;
    ASSERT_TRUE(apply.Start({kitectl_test::KitectlPath(), "config", "apply", dir.File("site.yaml"),
                             "--hosts", dir.File("hosts"), "--yes", "--parallel", "1"}));
    std::this_thread::sleep_for(1000ms);  // the first field done, the second under way
    // On SIGINT the field in flight is finished (parallel_speed is reported as sent), the
    // remaining field is skipped, and the next server is not started. The result is exit 1.
    ASSERT_TRUE(apply.Signal(SIGINT));
    const RunResult r = apply.Wait(20s);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(slow.Address() + ": interrupted; sent: ports.LPT1.postscript, "
                                          "parallel_speed; not sent: ports.COM1.report\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(next.Address() + ": not tried (interrupted)\n"), std::string::npos)
        << r.out;
    // The second server may have been read from, but it must have received no other command.
    for (const std::uint8_t command : next.Commands()) {
        EXPECT_TRUE(command == 22 || command == 23) << "only read, never sent to";
    }
}

TEST_F(KitectlConfig, OnATerminalApplyAsksFirst) {
    StartSim("03212345 127.3.90.2\n");
    const std::string hosts = Hosts("127.3.90.2\n");
    const std::string file = Write("site.yaml", "defaults: {parallel_speed: S5}\n");
    // script -qec runs the command under a pseudo-terminal so that apply sees a terminal, and
    // printf feeds it the answer. Passing the command as $0 of sh -c keeps it out of the quoted
    // printf text.
    const std::string command =
        kitectl_test::KitectlPath() + " config apply " + file + " --hosts " + hosts;
    // "n" must run first: the device still has S3 when it is checked, and only the later "y" moves
    // it to S5. A refusal exits 4, like apply without --yes.
    for (const char* answer : {"n", "y"}) {
        const RunResult r = RunProgram(
            {"sh", "-c", std::string("printf '") + answer + "\\n' | script -qec \"$0\" /dev/null",
             command},
            30s);
        EXPECT_NE(r.out.find("Send these changes to 1 server? [y/N]"), std::string::npos) << r.out;
        EXPECT_EQ(Show("03212345").at("serial.speed"), answer[0] == 'y' ? "S5" : "S3");
        EXPECT_EQ(r.exitCode, answer[0] == 'y' ? 0 : 4) << r.out;
    }
}

TEST_F(KitectlConfig, BackupKeepsAHistoryThatGitLogAndGitBlameRead) {
    StartSim("03212345 127.3.90.2\n03612345 127.3.90.3\n");
    const std::string hosts = Hosts("127.3.90.2\n127.3.90.3\n");
    const std::string repo = dir_.File("history");
    // Runs git inside the backup repository with a 20 s limit; args are prefixed with git -C and
    // the repository path.
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", repo});
        return RunProgram(args, 20s);
    };
    const auto backup = [&] {
        return Config(
            {"backup", "--repo", repo, "--hosts", hosts, "--author", "Net Ops <ops@example.org>"});
    };
    // Without libgit2 (an empty file where the loader looks first): one line that names
    // it, a local error, and no repository made.
    ::mkdir(dir_.File("nolib").c_str(), 0755);
    Write("nolib/libgit2.so.1.5", "");
    // The third argument runs kitectl through env, so LD_LIBRARY_PATH is set only for this run.
    const RunResult noLibrary = Kitectl({"config", "backup", "--repo", repo, "--hosts", hosts}, 30s,
                                        {"env", "LD_LIBRARY_PATH=" + dir_.File("nolib")});
    EXPECT_EQ(noLibrary.exitCode, 5) << noLibrary.out << noLibrary.err;
    EXPECT_EQ(
        noLibrary.err.rfind("kitectl: config backup: cannot load libgit2 (libgit2.so.1.5): ", 0),
        0U)
        << noLibrary.err;
    EXPECT_EQ(std::count(noLibrary.err.begin(), noLibrary.err.end(), '\n'), 1) << noLibrary.err;
    struct stat absent {};
    // stat failing shows the repository directory was never created.
    EXPECT_NE(::stat(repo.c_str(), &absent), 0);

    const RunResult first = backup();
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_EQ(first.out.rfind("committed ", 0), 0U) << first.out;
    // Each server gets its own file, whose content equals a plain export of that one host.
    EXPECT_EQ(ReadFile(repo + "/127.3.90.3.yaml"),
              Kitectl({"config", "export", "--hosts", Write("one", "127.3.90.3\n")}).out);
    // A backup with nothing new makes no commit and says so.
    const RunResult again = backup();
    EXPECT_EQ(again.out, "nothing changed: no commit\n");

    // Two fields change on the first server, so the third backup's commit body lists both, one
    // line each.
    ASSERT_EQ(Kitectl({"set", "127.3.90.2", "--postscript", "COM1=on", "--speed", "S2"}).exitCode,
              0);
    const RunResult changed = backup();
    EXPECT_EQ(changed.exitCode, 0) << changed.err;
    // git log lists the newest commit first: the change commit, then the first backup, which
    // records each server as first kept with its serial.
    const RunResult log = git({"log", "--format=%an <%ae>|%s|%b"});
    EXPECT_EQ(
        log.out,
        "Net Ops <ops@example.org>|kitectl config backup: 1 server changed|127.3.90.2: "
        "parallel_speed S3 -> S2\n127.3.90.2: ports.COM1.postscript false -> true\n\n"
        "Net Ops <ops@example.org>|kitectl config backup: the settings of 2 servers|"
        "127.3.90.2: first kept, serial 03212345\n127.3.90.3: first kept, serial 03612345\n\n");
    // Each line of the file is the commit's that last changed it.
    const RunResult blame = git({"blame", "--porcelain", "127.3.90.2.yaml"});
    const RunResult second = git({"rev-parse", "HEAD"});
    // The first 40 characters of rev-parse output are the full commit id, without the trailing
    // newline.
    const std::string head = second.out.substr(0, 40);
    std::istringstream lines(blame.out);
    std::map<std::string, std::string> commitOf;  // a line's text -> its commit
    std::string line;
    std::string commit;
    while (std::getline(lines, line)) {
        // A header is more than 40 characters long, has a space at index 40, and has only
        // lowercase hex before it. find_first_not_of returns npos or an index of 40 or more
        // exactly when the first 40 characters are all hex. Content lines start with a tab, so
        // they never match.
        if (line.size() > 40 && line[40] == ' ' &&
            line.find_first_not_of("0123456789abcdef") >= 40) {
            commit = line.substr(0, 40);
        }
        if (!line.empty() && line[0] == '\t') commitOf[line.substr(1)] = commit;
    }
    // The speed and COM1 lines changed in the last backup, so they belong to HEAD. The unchanged
    // address line belongs to the earlier commit, which is not HEAD and not empty.
    EXPECT_EQ(commitOf["    parallel_speed: S2"], head) << blame.out;
    EXPECT_EQ(commitOf["      COM1: {report: true, postscript: true, baud: 9600}"], head);
    EXPECT_NE(commitOf["    address: 127.3.90.2"], head);
    EXPECT_FALSE(commitOf["    address: 127.3.90.2"].empty());
    // A server no longer in the host file: its file goes, and the message says so.
    std::ofstream(hosts) << "127.3.90.2\n";
    EXPECT_EQ(backup().exitCode, 0);
    EXPECT_EQ(git({"log", "-1", "--format=%b"}).out, "127.3.90.3: no longer in the host file\n\n");
    struct stat status {};
    EXPECT_NE(::stat((repo + "/127.3.90.3.yaml").c_str(), &status), 0);
}

}  // namespace
