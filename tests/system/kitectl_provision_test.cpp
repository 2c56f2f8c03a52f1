// kitectl discover and provision across a two-host network made by the test: simulated
// print servers without an address ask for one (corvane-sim --rarp-interface) in the
// print server's namespace; discover lists them in the workstation's, and provision
// answers them from a table after probing each address. Nothing leaves the namespaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/host_file/host_file.h"
#include "platform/net/arp_packet.h"
#include "platform/net/packet_socket.h"
#include "tests/support/two_host_network.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitectl_test::Kitectl;
using sim_test::SimProcess;
using sim_test::TempDir;
using test_support::BackgroundProcess;
using test_support::BinaryDirectory;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TwoHostNetwork;

// The veth end of a namespace and its hardware address (upper case).
struct Veth {
    std::string name;
    std::string hardwareAddress;
};

// Reads the one-line-per-link output of ip. The first word is the link's index and the second is
// its name as "name@peer:". The hardware address is the word that follows "link/ether". Only the
// first veth link is read; if the namespace has none, both fields stay empty.
Veth VethOf(const std::string& ns) {
    const RunResult r = RunProgram({"ip", "-n", ns, "-o", "link", "show", "type", "veth"}, 10s);
    std::istringstream words(r.out);
    Veth veth;
    std::string word;
    words >> word >> veth.name;
    // For a word such as "veth1@if2:" this keeps "veth1". When there is no '@', find returns npos
    // and substr keeps the whole word.
    veth.name = veth.name.substr(0, veth.name.find('@'));
    // Stops at the first "link/ether" that has a word after it; if there is none, hardwareAddress
    // stays empty.
    while (words >> word) {
        if (word == "link/ether" && words >> veth.hardwareAddress) break;
    }
    // The address is upper-cased in place so it can be compared directly with the "in use by" text
    // that provision prints.
    std::transform(veth.hardwareAddress.begin(), veth.hardwareAddress.end(),
                   veth.hardwareAddress.begin(), [](char c) { return std::toupper(c); });
    return veth;
}

// The JSON objects of JSON Lines output; a line that is no JSON fails the test.
std::vector<nlohmann::json> Lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The discarded value is still pushed, so the result has one entry for each output line
        // even when one of them fails.
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
        // A non-fatal check: the test is marked failed but goes on. A blank line also parses as
        // discarded, so output with an empty line fails here.
        EXPECT_FALSE(lines.back().is_discarded()) << line;
    }
    return lines;
}

// The events of provision's output with this event name (and serial, when given).
std::vector<nlohmann::json> Events(const std::vector<nlohmann::json>& lines,
                                   const std::string& event, const std::string& serial = "") {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& line : lines) {
        // value() gives "" when a key is missing, so a line without an "event" never matches. An
        // empty serial matches every serial, so Events(lines, "served") takes all served events.
        if (line.value("event", "") == event &&
            (serial.empty() || line.value("serial", "") == serial)) {
            found.push_back(line);
        }
    }
    return found;
}

// Each test gets its own two-namespace network, the veth ends of both sides, a simulator process
// and a temporary directory. Tests call StartSim before Simctl, because Simctl talks to the
// running simulator's admin endpoint.
class KitectlRarp : public ::testing::Test {
  protected:
    // Simulated servers waiting for their address in the print server's namespace,
    // asking out of its veth end.
    bool StartSim(const std::vector<std::string>& devices) {
        // Each device is given with its own --device flag. The "serial@address" form, used by
        // DiscoverWatch, starts that box already addressed, so it does not ask.
        std::vector<std::string> args = {"--rarp-interface", printServer_.name, "--quiet"};
        for (const std::string& device : devices) {
            args.push_back("--device");
            args.push_back(device);
        }
        // ip netns exec runs the simulator inside the print server's namespace, so its requests go
        // out of that side's veth.
        return sim_.Start(args, {"ip", "netns", "exec", net_->PrintServer()});
    }
    // Runs kitectl in the workstation's namespace, which is the far side of the cable from the
    // simulated servers. The default timeout is 30 s.
    RunResult InWorkstation(const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout = 30s) {
        return Kitectl(args, timeout, {"ip", "netns", "exec", net_->Workstation()});
    }
    // Uses sim_.DefaultAdmin(), so it only reaches a simulator that StartSim has started.
    RunResult Simctl(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {BinaryDirectory() + "/corvane-simctl", "--admin",
                                         sim_.DefaultAdmin()};
        argv.insert(argv.end(), words.begin(), words.end());
        return RunProgram(argv, 10s);
    }
    // Always writes dir_/table, so a second call overwrites the first table.
    std::string WriteTable(const std::string& text) {
        const std::string path = dir_.File("table");
        std::ofstream(path) << text;
        return path;
    }

    // Any failure here means the test body does not run.
    void SetUp() override {
        std::string error;
        net_ = TwoHostNetwork::Create(&error);
        if (!net_) {
            // In continuous integration a missing namespace is a failure, not a skip, so the
            // system tests cannot pass there without running.
            if (test_support::InContinuousIntegration()) FAIL() << error;
            GTEST_SKIP() << "network namespaces unavailable: " << error;
        }
        // Both ends are read once per test, so tests can compare interface names and hardware
        // addresses against kitectl's output.
        workstation_ = VethOf(net_->Workstation());
        printServer_ = VethOf(net_->PrintServer());
        ASSERT_FALSE(workstation_.name.empty());
        ASSERT_FALSE(printServer_.name.empty());
    }

    // Members are destroyed in reverse order of declaration: dir_ and sim_ go first and net_ last,
    // so the network outlives the simulator.
    std::unique_ptr<TwoHostNetwork> net_;
    Veth workstation_;
    Veth printServer_;
    SimProcess sim_;
    TempDir dir_;
};

TEST_F(KitectlRarp, DiscoverListsEachAskingServerOnceWithItsSerialsModelAndForm) {
    BackgroundProcess discover;
    // discover is started before the simulator and listens for 3.5 s, long enough to hear each box
    // ask more than once.
    ASSERT_TRUE(discover.Start(TwoHostNetwork::In(
        net_->Workstation(),
        {kitectl_test::KitectlPath(), "discover", "--listen", "3.5", "--json"})));
    // This pause lets discover open its socket before the simulated servers send their first
    // request.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(StartSim({"03212345", "03612345"})) << sim_.Output();
    // A request of other hardware (no vendor prefix) is counted, not listed.
    sim_test::InNamespace(net_->PrintServer(), [&] {
        // A raw packet socket on the print server's veth end. The frame is broadcast with the RARP
        // ethertype, so discover hears it like a box's request.
        platform::net::PacketSocket socket(platform::net::PacketSocket::Framing::kPayloads, 0,
                                           platform::net::InterfaceIndex(printServer_.name));
        ASSERT_TRUE(socket.Valid());
        platform::net::ArpPacket request;
        request.operation = 3;
        request.senderHardware = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        // The target is set to the sender, as a box asking for its own address does.
        request.targetHardware = request.senderHardware;
        const auto bytes = platform::net::SerializeArpPacket(request);
        EXPECT_TRUE(socket.Send(bytes, platform::net::InterfaceIndex(printServer_.name),
                                platform::net::kBroadcastHardwareAddress,
                                platform::net::kEtherTypeRarp));
    });
    // Waits longer than the 3.5 s window, so a discover that hangs fails instead of blocking the
    // test.
    const RunResult r = discover.Wait(20s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json doc = kitectl_test::Document(r);
    // SchemaFailures returns an empty string when every named key has its expected type.
    EXPECT_EQ(kitectl_test::SchemaFailures(
                  doc, {{"interface", kitectl_test::Type::kStringOrNull},
                        {"boxes", kitectl_test::Type::kArray},
                        {"other_hardware_requests", kitectl_test::Type::kNumber}}),
              "");
    // Exactly one frame is counted: the one injected above. The simulated boxes' requests are
    // listed, not counted here.
    EXPECT_EQ(doc["other_hardware_requests"], 1);
    ASSERT_EQ(doc["boxes"].size(), 2U) << r.out;
    for (const nlohmann::json& box : doc["boxes"]) {
        EXPECT_EQ(box["interface"], workstation_.name);
        EXPECT_GE(box["requests"].get<int>(), 2) << box;  // at 0 s and 1 s at least
        EXPECT_LE(box["first_seen"].get<std::string>(), box["last_seen"].get<std::string>());
    }
    // The order of the boxes is not asserted, so the Ethernet box is picked by its hardware
    // address.
    const nlohmann::json& ethernet = doc["boxes"][0]["hardware_address"] == "00:00:5C:31:04:39"
                                         ? doc["boxes"][0]
                                         : doc["boxes"][1];
    // Compares the addresses of the two references, so tokenRing is whichever element ethernet is
    // not.
    const nlohmann::json& tokenRing =
        &ethernet == &doc["boxes"][0] ? doc["boxes"][1] : doc["boxes"][0];
    EXPECT_EQ(ethernet["hardware_address"], "00:00:5C:31:04:39");
    EXPECT_EQ(ethernet["form"], "ethernet");
    // 03212345 is 0x31 04 39; five more serials of eight digits give the same bits.
    ASSERT_EQ(ethernet["serials"].size(), 6U);
    EXPECT_EQ(ethernet["serials"][0],
              nlohmann::json({{"serial", "03212345"},
                              {"model", "32"},
                              {"ports", {"LPT1", "LPT2", "COM1", "COM2"}}}));
    // This serial shares the Ethernet box's hardware address; the table test below shows provision
    // refusing the two together.
    EXPECT_EQ(ethernet["serials"][1]["serial"], "19989561");
    EXPECT_EQ(tokenRing["hardware_address"], "00:00:3A:37:1E:B9");
    EXPECT_EQ(tokenRing["form"], "token-ring");
    EXPECT_EQ(tokenRing["serials"],
              nlohmann::json::array(
                  {{{"serial", "03612345"}, {"model", "36"}, {"ports", {"LPT1", "LPT2"}}}}));

    // For people: a block a server, on the interface named. A server stopped and started
    // again asks at once.
    BackgroundProcess people;
    // The second run prints text, not JSON, and is limited to the workstation's veth by
    // --interface.
    ASSERT_TRUE(people.Start(TwoHostNetwork::In(
        net_->Workstation(), {kitectl_test::KitectlPath(), "discover", "--listen", "2.5",
                              "--interface", workstation_.name})));
    // The pause lets discover listen before the boxes are restarted, so their immediate requests
    // fall inside the 2.5 s window.
    std::this_thread::sleep_for(500ms);
    // Stopping and starting each box makes it ask at once, so both are heard within the short
    // window.
    for (const char* serial : {"03212345", "03612345"}) {
        EXPECT_EQ(Simctl({"stop", serial}).exitCode, 0);
        EXPECT_EQ(Simctl({"start", serial}).exitCode, 0);
    }
    const RunResult text = people.Wait(20s);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("00:00:3A:37:1E:B9  Token Ring form on " + workstation_.name + ", "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n  03612345  model 36  LPT1 LPT2\n"), std::string::npos);
    // The summary reports 0 requests of other hardware because no foreign frame is sent in this
    // run.
    EXPECT_NE(text.out.find("\n2 unaddressed print servers heard; 0 requests of other "
                            "hardware left out\n"),
              std::string::npos)
        << text.out;
}

TEST_F(KitectlRarp, DiscoverWatchPrintsEachNewServerAsItAppears) {
    ASSERT_TRUE(StartSim({"03212345", "02512345@192.0.2.20"})) << sim_.Output();
    BackgroundProcess watch;
    ASSERT_TRUE(watch.Start(TwoHostNetwork::In(
        net_->Workstation(),
        {kitectl_test::KitectlPath(), "discover", "--watch", "--json", "--listen", "30"})));
    // With --watch --json, each new server is printed as one line, and that line begins with its
    // "first_seen" key.
    ASSERT_TRUE(watch.WaitForLine("{\"first_seen\"", 10s)) << watch.Output();
    EXPECT_NE(watch.Output().find("\"hardware_address\":\"00:00:5C:31:04:39\""), std::string::npos);
    // The second server forgets its address and asks at once.
    EXPECT_EQ(Simctl({"unaddress", "02512345"}).exitCode, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (watch.Output().find("00:00:5C:26:55:D9") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // The result is ignored. The call serves only as a bounded wait of up to 200 ms between
        // checks of the output.
        watch.WaitForLine("(reads on)", 200ms);
    }
    // SIGINT ends the watch, which should exit with status 0.
    ASSERT_TRUE(watch.Signal(SIGINT));
    const RunResult r = watch.Wait(10s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<nlohmann::json> lines = Lines(r.out);
    // Two lines only: each server is printed once, even though the first keeps asking throughout
    // the run.
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines[0]["hardware_address"], "00:00:5C:31:04:39");
    EXPECT_EQ(lines[1]["hardware_address"], "00:00:5C:26:55:D9");  // 02512345
    EXPECT_EQ(lines[1]["serials"][0]["serial"], "02512345");
    // The line is printed at the server's first request, so it carries a count of 1.
    EXPECT_EQ(lines[1]["requests"], 1);
}

// Anyone on the segment can send requests from made-up hardware addresses of the
// vendor's prefix: discover keeps a bounded list, counts the servers it did not keep
// (each once), and its memory stays bounded however many it hears.
TEST_F(KitectlRarp, DiscoverKeepsABoundedListUnderAFloodOfMadeUpHardwareAddresses) {
    // Each i up to 29999 fits in three bytes, so every frame has a different hardware address.
    constexpr int kMadeUp = 30000;
    // Memory is measured as what the flood adds to a listening that hears nothing; a
    // sanitizer's quarantine of freed memory is kept small, as it is no memory held.
    const auto listen = [&](const char* seconds) {
        return TwoHostNetwork::In(net_->Workstation(),
                                  {kitectl_test::KitectlPath(), "discover", "--listen", seconds,
                                   "--json", "--interface", workstation_.name});
    };
    // Any existing ASAN_OPTIONS are kept and the quarantine setting is appended. When the variable
    // is unset, the value starts with ':'.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    test_support::RunOptions options;
    options.environment = {"ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
                           ":quarantine_size_mb=1"};
    // The baseline: one second of listening that hears nothing, run with the same options as the
    // flood.
    const RunResult quiet = RunProgram(listen("1"), 20s, options);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    BackgroundProcess discover;
    // The 6 s window covers the 500 ms pause and the flood's 4 s limit, so every frame is sent
    // while discover still listens.
    ASSERT_TRUE(discover.Start(listen("6"), options));
    std::this_thread::sleep_for(500ms);
    // Counts only the Send calls that return true; frames dropped later are still counted as sent.
    int sent = 0;
    sim_test::InNamespace(net_->PrintServer(), [&] {
        const int index = platform::net::InterfaceIndex(printServer_.name);
        platform::net::PacketSocket socket(platform::net::PacketSocket::Framing::kPayloads, 0,
                                           index);
        ASSERT_TRUE(socket.Valid());
        platform::net::ArpPacket request;
        request.operation = 3;
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        // Stops at kMadeUp frames or at the 4 s deadline, whichever comes first.
        for (int i = 0; i < kMadeUp && std::chrono::steady_clock::now() < deadline; ++i) {
            // The first three bytes are the same prefix as the simulated boxes' addresses. The
            // last three hold i big-endian: i = 1000 gives 00:00:5C:00:03:E8.
            request.senderHardware = {0x00,
                                      0x00,
                                      0x5C,
                                      static_cast<std::uint8_t>(i >> 16),
                                      static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i)};
            request.targetHardware = request.senderHardware;
            sent +=
                socket.Send(platform::net::SerializeArpPacket(request), index,
                            platform::net::kBroadcastHardwareAddress, platform::net::kEtherTypeRarp)
                    ? 1
                    : 0;
            // The listener's buffer holds some thousands: a pause now and then lets it read.
            if (i % 500 == 499) std::this_thread::sleep_for(10ms);
        }
    });
    // With fewer than 5000 frames sent, the flood would not exceed the list limit enough to test
    // it.
    ASSERT_GT(sent, 5000);
    const RunResult r = discover.Wait(30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // About 10 KB a hardware address before: 30,000 of them took some 300 MB.
    EXPECT_LT(r.peakResidentKib - quiet.peakResidentKib, 24 * 1024)
        << "KiB at the peak: " << quiet.peakResidentKib << " hearing nothing, " << r.peakResidentKib
        << " under the flood";
    const nlohmann::json doc = kitectl_test::Document(r);
    // The kept list is capped at 1024 boxes, however many were heard.
    EXPECT_EQ(doc["boxes"].size(), 1024U);
    // -1 when the key is missing, which fails the next check.
    const int notKept = doc.value("servers_not_kept", -1);
    EXPECT_GT(notKept, 3000);
    // Each server that is not kept is counted once, and the 1024 kept ones are not counted, so the
    // count cannot exceed sent − 1024. For example, 30000 sent allows at most 28976. It can be
    // lower when frames are dropped.
    EXPECT_LE(notKept, sent - 1024);
    EXPECT_EQ(r.err,
              "kitectl: discover: 1024 servers heard: those heard after them are counted, "
              "not kept\n");
}

// SIGINT and SIGTERM end a listening at once, however long it had left, as a finished
// one ends: discover with what it heard, provision with its "stopped" event.
TEST_F(KitectlRarp, SigintAndSigtermEndDiscoverAndProvisionAtOnce) {
    ASSERT_TRUE(StartSim({"03212345"})) << sim_.Output();
    // The table names only 03612345, which is never started, so provision answers nobody and runs
    // until it is signalled.
    const std::string table = WriteTable("03612345 192.0.2.11\n");
    const struct {
        std::vector<std::string> args;
        int signal;
        std::string ready;  // the beginning of a line that says it listens; empty: a pause
    } cases[] = {
        {{"discover", "--listen", "60", "--json"}, SIGINT, ""},
        {{"discover", "--watch", "--json"}, SIGTERM, "{\"first_seen\""},
        {{"provision", "--table", table, "--json"}, SIGINT, "{\"event\":\"started\""},
    };
    for (const auto& c : cases) {
        // sigabbrev_np returns the name without "SIG", for example "INT"; the provision check
        // below adds the prefix back.
        SCOPED_TRACE(c.args[0] + " " + sigabbrev_np(c.signal));
        std::vector<std::string> argv = {kitectl_test::KitectlPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        BackgroundProcess process;
        ASSERT_TRUE(process.Start(TwoHostNetwork::In(net_->Workstation(), argv)));
        // discover --listen prints nothing until it ends, so it gets a 2 s pause instead of a line
        // to wait for.
        if (c.ready.empty()) {
            std::this_thread::sleep_for(2s);  // the server asks every second
        } else {
            ASSERT_TRUE(process.WaitForLine(c.ready, 10s)) << process.Output();
        }
        // Measures from the signal to the exit; 1.5 s is far shorter than the 60 s window, so an
        // exit that waited for the window would fail.
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_TRUE(process.Signal(c.signal));
        const RunResult r = process.Wait(10s);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Only the discover --listen case has "--listen" as its second word. That case prints one
        // document at the end, not lines.
        if (c.args[1] == "--listen") {  // one document
            EXPECT_EQ(kitectl_test::Document(r)["boxes"][0]["hardware_address"],
                      "00:00:5C:31:04:39")
                << r.out;
            continue;
        }
        const std::vector<nlohmann::json> lines = Lines(r.out);  // a line an event or server
        ASSERT_FALSE(lines.empty()) << r.out;
        // Provision ends with a "stopped" event that names the signal in full, such as "SIGINT".
        if (c.args[0] == "provision") {
            EXPECT_EQ(lines.back()["event"], "stopped");
            EXPECT_EQ(lines.back()["signal"], std::string("SIG") + sigabbrev_np(c.signal));
        } else {
            // The watch's last line is the server it printed, not an event.
            EXPECT_EQ(lines.back()["hardware_address"], "00:00:5C:31:04:39") << r.out;
        }
    }
}

TEST_F(KitectlRarp, ProvisionGivesTheTablesServersTheirAddressesAndLogsTheOthers) {
    ASSERT_TRUE(StartSim({"03212345", "03612345", "04412345"})) << sim_.Output();
    // A comment line, a blank line, a tab separator and a trailing comment are all allowed; only
    // the two entries count.
    const std::string table = WriteTable(
        "# the servers of the second floor\n"
        "03212345 192.0.2.10\n"
        "\n"
        "03612345\t192.0.2.11   # Token Ring\n");
    const RunResult r =
        InWorkstation({"provision", "--table", table, "--once", "--listen", "20", "--json"}, 40s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<nlohmann::json> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "started");
    // "servers" counts the table's entries, not the boxes heard.
    EXPECT_EQ(lines.front()["servers"], 2);
    EXPECT_EQ(lines.back()["event"], "served");
    for (const char* serial : {"03212345", "03612345"}) {
        const auto answered = Events(lines, "answered", serial);
        // Exactly one "answered" event per table server, even though each box asks more than once.
        ASSERT_EQ(answered.size(), 1U) << serial << "\n" << r.out;
        EXPECT_EQ(answered[0]["interface"], workstation_.name);
        // Checked first, a second before the answer.
        EXPECT_FALSE(Events(lines, "checking", serial).empty());
    }
    EXPECT_EQ(Events(lines, "answered", "03612345")[0]["form"], "token-ring");
    EXPECT_EQ(Events(lines, "answered", "03612345")[0]["address"], "192.0.2.11");
    // The server the table does not name is logged with its serials, and not answered.
    bool logged = false;
    // Other "not-answered" lines may appear, so only the one for 04412345's hardware address is
    // checked.
    for (const nlohmann::json& line : Events(lines, "not-answered")) {
        if (line["hardware_address"] != "00:00:5C:43:53:B9") continue;
        logged = true;
        EXPECT_EQ(line["reason"], "not-in-table");
        EXPECT_EQ(line["serials"][0], "04412345");
    }
    EXPECT_TRUE(logged) << r.out;

    // Each server answers at its new address; the third is still without one.
    for (const auto& [address, serial] :
         {std::pair{"192.0.2.10", "03212345"}, std::pair{"192.0.2.11", "03612345"}}) {
        // show at each new address returns that box's serial, proving the address reached the
        // right box.
        const RunResult show = InWorkstation({"show", address, "--json"});
        EXPECT_EQ(show.exitCode, 0) << show.err;
        EXPECT_EQ(kitectl_test::Document(show)["serial"], serial);
    }
    // simctl list still shows 04412345, and still without an address.
    const std::string list = Simctl({"list"}).out;
    EXPECT_NE(list.find("04412345"), std::string::npos);
    EXPECT_NE(list.find("unaddressed"), std::string::npos) << list;
    // The addresses are held on the print server's interface.
    const RunResult addresses =
        RunProgram({"ip", "-n", net_->PrintServer(), "-4", "-o", "addr", "show"}, 10s);
    // Each answered box's address appears on the print server's interface as a /32.
    EXPECT_NE(addresses.out.find("192.0.2.10/32"), std::string::npos) << addresses.out;
    EXPECT_NE(addresses.out.find("192.0.2.11/32"), std::string::npos) << addresses.out;
}

// A box provisioned across the cable answers from the workstation's side though the print
// server's side has no address of its own: each box holds its address with its subnet
// mask. Its line's gateway and mask are set once it answers there, and it joins the host
// file once; a box that forgets its address leaves the others answering.
TEST_F(KitectlRarp, AProvisionedBoxAnswersFromTheOtherSideOfTheCable) {
    // Flushing the print server's veth leaves that side without an address of its own, so the
    // boxes are reachable only through the address each one holds.
    ASSERT_EQ(RunProgram(
                  {"ip", "-n", net_->PrintServer(), "addr", "flush", "dev", printServer_.name}, 10s)
                  .exitCode,
              0);
    ASSERT_TRUE(StartSim({"03212345", "03612345"})) << sim_.Output();
    const std::string hosts = dir_.File("floor.ini");
    // The host file starts with one name, which must stay first after provision adds to it.
    std::ofstream(hosts) << "ps-old\n";
    const std::string table = WriteTable(
        "03212345 192.0.2.10 gateway=192.0.2.1\n"
        "03612345 192.0.2.11 mask=255.255.0.0 gateway=192.0.2.1\n");
    // The same arguments are reused for the second run at the end, against a rewritten table.
    const std::vector<std::string> provision = {
        "provision", "--table",   table, "--once",         "--listen", "30",
        "--json",    "--timeout", "2",   "--add-to-hosts", hosts};
    const RunResult r = InWorkstation(provision, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<nlohmann::json> lines = Lines(r.out);
    for (const char* serial : {"03212345", "03612345"}) {
        const auto done = Events(lines, "provisioned", serial);
        ASSERT_EQ(done.size(), 1U) << r.out;
        EXPECT_EQ(done[0]["added_to_hosts"], true);
        EXPECT_EQ(done[0]["hosts_file"], hosts);
        // The gateway is the first setting reported for both boxes.
        EXPECT_EQ(
            done[0]["settings"][0],
            nlohmann::json({{"setting", "gateway"}, {"value", "192.0.2.1"}, {"status", "done"}}));
    }
    // Only the box given a mask has a second setting, and its status is "done".
    EXPECT_EQ(Events(lines, "provisioned", "03612345")[0]["settings"][1],
              nlohmann::json({{"setting", "mask"}, {"value", "255.255.0.0"}, {"status", "done"}}));
    EXPECT_EQ(lines.back()["event"], "served");
    // The order in which the two boxes are added may vary, so only the names after "ps-old" are
    // sorted before comparing.
    std::vector<std::string> names = device::host_file::Read(hosts);
    ASSERT_EQ(names.size(), 3U);
    EXPECT_EQ(names[0], "ps-old");
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names[1], "192.0.2.10");
    EXPECT_EQ(names[2], "192.0.2.11");

    // Both answer from the workstation's side, with the gateway set.
    const RunResult show = InWorkstation({"show", "192.0.2.10", "--json", "--timeout", "3"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(kitectl_test::Document(show)["settings"]["gateway"], "192.0.2.1");
    const auto routes = [&] {
        return RunProgram({"ip", "-n", net_->PrintServer(), "-4", "route", "show"}, 10s).out;
    };
    EXPECT_NE(routes().find("192.0.2.0/24 dev " + printServer_.name), std::string::npos)
        << routes();
    // The new mask takes effect when the box restarts.
    const RunResult restart =
        InWorkstation({"restart", "192.0.2.11", "--wait", "--timeout", "3"}, 60s);
    ASSERT_EQ(restart.exitCode, 0) << restart.err;
    EXPECT_NE(routes().find("192.0.0.0/16 dev " + printServer_.name), std::string::npos)
        << routes();
    // One box forgets its address: the other answers still, over its own subnet's route.
    EXPECT_EQ(Simctl({"unaddress", "03212345"}).exitCode, 0);
    EXPECT_EQ(InWorkstation({"show", "192.0.2.11", "--timeout", "3"}).exitCode, 0);
    // The /24 route leaves with the box that held it.
    EXPECT_EQ(routes().find("192.0.2.0/24"), std::string::npos) << routes();

    // Provisioned again, it is in the host file already: not added twice.
    std::ofstream(table) << "03212345 192.0.2.10 gateway=192.0.2.1\n";
    // 03212345 now has no address and asks again; the run serves it once more from the one-line
    // table.
    const RunResult again = InWorkstation(provision, 60s);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    const auto repeated = Events(Lines(again.out), "provisioned", "03212345");
    ASSERT_EQ(repeated.size(), 1U) << again.out;
    // The name is already in the host file, so it is not added a second time and the file keeps
    // three names.
    EXPECT_EQ(repeated[0]["added_to_hosts"], false);
    EXPECT_EQ(device::host_file::Read(hosts).size(), 3U);
}

TEST_F(KitectlRarp, ProvisionRefusesAnAddressInUseNamingWhoHoldsIt) {
    // 192.0.2.12 is held by the print server's host itself, 192.0.2.1 by the workstation
    // that runs provision.
    ASSERT_EQ(RunProgram({"ip", "-n", net_->PrintServer(), "addr", "add", "192.0.2.12/32", "dev",
                          printServer_.name},
                         10s)
                  .exitCode,
              0);
    ASSERT_TRUE(StartSim({"03212345", "03612345"})) << sim_.Output();
    // Each box is given an address that is already held: one by the print server's host and one by
    // the workstation.
    const std::string table = WriteTable("03212345 192.0.2.12\n03612345 192.0.2.1\n");
    const RunResult r =
        InWorkstation({"provision", "--table", table, "--once", "--listen", "4.5"}, 30s);
    // Without --json the output is text, and exit code 3 reports table servers left unanswered
    // when the window ran out.
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    // The refusal names the holder's hardware address, in upper case, which is why VethOf
    // upper-cases it.
    EXPECT_NE(r.out.find(" not answered: 03212345 (00:00:5C:31:04:39, Ethernet form) on " +
                         workstation_.name + ": address 192.0.2.12 is in use by " +
                         printServer_.hardwareAddress + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" not answered: 03612345 (00:00:3A:37:1E:B9, Token Ring form) on " +
                         workstation_.name + ": address 192.0.2.1 is in use by " +
                         workstation_.hardwareAddress + " (this host)\n"),
              std::string::npos)
        << r.out;
    // No box was answered at all.
    EXPECT_EQ(r.out.find(" answered "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--listen ran out; 2 servers of the table not answered\n"),
              std::string::npos);
    const std::string list = Simctl({"list"}).out;
    // The list shows at least two lines and no box in the "serving" state.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n') >= 2, true);
    EXPECT_EQ(list.find("serving"), std::string::npos) << list;
}

TEST_F(KitectlRarp, ProvisionPausesAfterAnAnswerAndReadsItsTableAgainOnHangup) {
    ASSERT_TRUE(StartSim({"03212345", "04412345"})) << sim_.Output();
    const std::string table = WriteTable("03212345 192.0.2.10\n");
    BackgroundProcess provision;
    // Without --once, provision keeps running until it is signalled.
    ASSERT_TRUE(provision.Start(TwoHostNetwork::In(
        net_->Workstation(),
        {kitectl_test::KitectlPath(), "provision", "--table", table, "--listen", "40", "--json"})));
    // The matched prefix depends on the output putting "address" before "event" in each line.
    ASSERT_TRUE(provision.WaitForLine("{\"address\":\"192.0.2.10\",\"event\":\"answered\"", 10s))
        << provision.Output();
    // Answered less than a minute ago: the server that forgets its address and asks at
    // once is not answered again.
    EXPECT_EQ(Simctl({"unaddress", "03212345"}).exitCode, 0);
    // The "answered_at" line is the not-answered event with reason "answered-recently", checked
    // after the run.
    ASSERT_TRUE(provision.WaitForLine("{\"address\":\"192.0.2.10\",\"answered_at\"", 10s))
        << provision.Output();
    // A table that cannot be read leaves the one in force; a good one is taken.
    std::ofstream(table) << "04412345 192.0.2.10\n04412345 192.0.2.13\n";
    // The first table gives serial 04412345 on two lines, so the re-read fails and an error line
    // is printed.
    ASSERT_TRUE(provision.Signal(SIGHUP));
    ASSERT_TRUE(provision.WaitForLine("{\"error\":", 10s)) << provision.Output();
    std::ofstream(table) << "03212345 192.0.2.10\n04412345 192.0.2.13\n";
    // The second table keeps 03212345's entry and adds 04412345, which has been asking all along
    // and is answered at 192.0.2.13.
    ASSERT_TRUE(provision.Signal(SIGHUP));
    ASSERT_TRUE(provision.WaitForLine("{\"event\":\"table-read\"", 10s)) << provision.Output();
    ASSERT_TRUE(provision.WaitForLine("{\"address\":\"192.0.2.13\",\"event\":\"answered\"", 20s))
        << provision.Output();
    ASSERT_TRUE(provision.Signal(SIGTERM));
    const RunResult r = provision.Wait(10s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<nlohmann::json> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "stopped");
    EXPECT_EQ(lines.back()["signal"], "SIGTERM");
    // Exactly one "table-kept" event, for the one bad re-read.
    const auto kept = Events(lines, "table-kept");
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_NE(kept[0]["error"].get<std::string>().find("lines 1 and 2 both give serial 04412345"),
              std::string::npos);
    const auto recent = Events(lines, "not-answered", "03212345");
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent[0]["reason"], "answered-recently");
    // The box first left out by the table now answers at the address given by the re-read table.
    const RunResult show = InWorkstation({"show", "192.0.2.13", "--json"});
    EXPECT_EQ(kitectl_test::Document(show)["serial"], "04412345");
}

// Needs no network: the table is read before any socket is made.
TEST(KitectlProvisionTable, ABadTableStopsTheStartNamingTheLine) {
    // No fixture and no namespaces: each case fails before any socket is opened.
    TempDir dir;
    const struct {
        std::string table;
        std::string error;
    } cases[] = {
        {"03212345 192.0.2.10\n\n03212345 192.0.2.11\n", "lines 1 and 3 both give serial 03212345"},
        {"03212345 192.0.2.10\n# two servers, one address\n03612345 192.0.2.10\n",
         "lines 1 and 3 both give address 192.0.2.10"},
        {"03212345 192.0.2.10\n03612345 0xC0.0.2.10\n",
         "lines 1 and 2 both give address 192.0.2.10"},
        {"03212345 192.0.2.10\n19989561 192.0.2.11\n",
         "lines 1 and 2: serials 03212345 and 19989561 have the same hardware address "
         "00:00:5C:31:04:39, so both would take the same reply"},
        {"03212345 192.0.2.255\n", "line 1: invalid address '192.0.2.255'"},
        {"# header\n03212345 192.0.2\n", "line 2: invalid address '192.0.2'"},
        {"03212345 0.0.0.0\n", "line 1: invalid address '0.0.0.0'"},
        {"0321234 192.0.2.10\n", "line 1: serial number '0321234' is not eight digits"},
        {"03212345\n", "line 1: SERIAL ADDRESS [gateway=G] [mask=M] expected, not '03212345'"},
        {"03212345 192.0.2.10 extra\n", "line 1: 'extra' is no gateway=G or mask=M"},
        {"03212345 192.0.2.10 gateway=192.0.2.1 color=red\n",
         "line 1: 'color=red' is no gateway=G or mask=M"},
        {"03212345 192.0.2.10 mask=255.255.0.0 mask=255.255.0.0\n", "line 1: mask given twice"},
        {"# header\n03212345 192.0.2.10 gateway=192.0.2\n", "line 2: invalid gateway '192.0.2'"},
        // A line of 900 KB is named by its number, with the start of what was wrong.
        {"03212345 192.0.2.10\n" + std::string(900000, 'x') + "\n",
         "line 2: SERIAL ADDRESS [gateway=G] [mask=M] expected, not '" + std::string(37, 'x') +
             "...'"},
        {"03212345 " + std::string(900000, '9') + "\n",
         "line 1: invalid address '" + std::string(37, '9') + "...'"},
        {"03212345 192.0.2.10 mask=" + std::string(900000, '2') + "\n",
         "line 1: invalid mask '" + std::string(37, '2') + "...'"},
        {"03212345 192.0.2.1\x1b[0m\n", "line 1: invalid address '192.0.2.1?[0m'"},
        {std::string("03212345\0 192.0.2.10\n", 21),
         "line 1: serial number '03212345?' is not eight digits"},
        {std::string("03212345 192.0.2.10\0x\n", 22), "line 1: invalid address '192.0.2.10?x'"},
    };
    // Every case overwrites the same file, and the expected error names that path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string path = dir.File("table");
        std::ofstream(path) << c.table;
        // Without --json, the error goes to stderr as a single line.
        const RunResult r = Kitectl({"provision", "--table", path});
        EXPECT_EQ(r.exitCode, 2);
        // Nothing is written to stdout when the table is refused.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kitectl: provision: the table '" + path + "', " + c.error + "\n");
    }
    // A directory given as the table is refused as not a regular file.
    const RunResult directory = Kitectl({"provision", "--table", dir.Path()});
    EXPECT_EQ(directory.exitCode, 2);
    EXPECT_EQ(directory.err, "kitectl: provision: cannot read the table '" + dir.Path() +
                                 "': not a regular file\n");
    std::ofstream(dir.File("table")) << "03212345 192.0.2.10\n";
    // --add-to-hosts is checked at start-up too: a directory is refused in the same way.
    const RunResult hosts =
        Kitectl({"provision", "--table", dir.File("table"), "--add-to-hosts", dir.Path()});
    EXPECT_EQ(hosts.exitCode, 2);
    EXPECT_EQ(hosts.err, "kitectl: provision: --add-to-hosts: the host file '" + dir.Path() +
                             "': not a regular file\n");
    // A host file whose parent directory does not exist fails with the system's error text.
    const RunResult nowhere = Kitectl(
        {"provision", "--table", dir.File("table"), "--add-to-hosts", "/nonexistent/floor.ini"});
    EXPECT_EQ(nowhere.exitCode, 2);
    EXPECT_EQ(nowhere.err,
              "kitectl: provision: --add-to-hosts: the host file "
              "'/nonexistent/floor.ini': cannot make it in '/nonexistent': No such "
              "file or directory\n");
    // With --json, a missing table is still exit code 2, but it is reported on stdout as an
    // "error" event of kind "usage".
    const RunResult json = Kitectl({"provision", "--table", dir.File("missing"), "--json"});
    EXPECT_EQ(json.exitCode, 2);
    const nlohmann::json line = kitectl_test::Document(json);
    EXPECT_EQ(line["event"], "error");
    EXPECT_EQ(line["kind"], "usage");
}

TEST_F(KitectlRarp, WithoutCapNetRawDiscoverAndProvisionSaySoInOneLine) {
    // A user of its own, without capabilities, in the workstation's namespace.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    const std::string table = WriteTable("03212345 192.0.2.10\n");
    ASSERT_EQ(::chmod(table.c_str(), 0644), 0);
    // setpriv runs kitectl as nobody with no groups, and with empty inheritable and bounding
    // capability sets, inside the workstation's namespace.
    const std::vector<std::string> unprivileged = {"ip",
                                                   "netns",
                                                   "exec",
                                                   net_->Workstation(),
                                                   "setpriv",
                                                   "--reuid=nobody",
                                                   "--regid=nogroup",
                                                   "--clear-groups",
                                                   "--inh-caps=-all",
                                                   "--bounding-set=-all"};
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"discover", "--listen", "1"},
         "kitectl: discover: needs CAP_NET_RAW to listen for RARP requests (run it as root or "
         "give it the capability)\n"},
        {{"provision", "--table", table},
         "kitectl: provision: needs CAP_NET_RAW to listen for RARP requests (run it as root or "
         "give it the capability)\n"},
    };
    for (const auto& c : cases) {
        // Exit code 5, one line on stderr, and nothing on stdout, for both discover and provision.
        const RunResult r = Kitectl(c.args, 10s, unprivileged);
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
