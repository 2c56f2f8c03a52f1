// kitectl against corvane-sim: what show reports equals what corvane-simctl reports; set
// changes exactly what was asked (nothing when nothing differs) and stops at a refusal,
// which it names; restart --wait finds the server at its new address; queue and cancel;
// fleet over a good, a dead and a silent server and a bad entry, within the time limit,
// its document streamed byte for byte as one held whole, each --watch round's its own;
// a server answering each step just in time costing show and fleet one time limit;
// every monitoring code of check; each document against its schema. Loopback addresses
// 127.3.70.x.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_control_server.h"
#include "tests/support/scripted_server.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitectl_test::Document;
using kitectl_test::Kitectl;
using kitectl_test::kQueueSchema;
using kitectl_test::Schema;
using kitectl_test::SchemaFailures;
using kitectl_test::SimShow;
using kitectl_test::Type;
using test_support::RunResult;

const Schema kIdentitySchema = {{"host", Type::kString},
                                {"address", Type::kString},
                                {"serial", Type::kString},
                                {"model", Type::kString},
                                {"ports", Type::kArray}};

// corvane-sim with a devices file, its admin socket, and kitectl's documents.
class KitectlSim : public ::testing::Test {
  protected:
    void StartSim(const std::string& devices, std::vector<std::string> extra = {}) {
        std::ofstream(dir_.File("devices.conf")) << devices;
        std::vector<std::string> args{
            "--devices", dir_.File("devices.conf"), "--admin", Admin(), "--print-rate", "0",
            "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim_.Start(args)) << sim_.Output();
    }
    std::string Admin() const { return dir_.File("admin"); }
    void Simctl(const std::vector<std::string>& args) {
        ASSERT_EQ(sim_test::Admin(Admin(), args).exitCode, 0);
    }
    // kitectl ARGS --json: the document, its exit status checked.
    nlohmann::json Json(std::vector<std::string> args, int exitCode, const Schema& schema) {
        args.emplace_back("--json");
        const RunResult r = Kitectl(args);
        EXPECT_EQ(r.exitCode, exitCode) << r.out << r.err;
        nlohmann::json document = Document(r);
        EXPECT_FALSE(document.is_discarded()) << r.out;
        EXPECT_EQ(SchemaFailures(document, schema), "") << r.out;
        EXPECT_EQ(document.value("exit_code", -1), exitCode);
        return document;
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
};

// Table text with each run of blanks made one, so that checks do not count columns.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    }
    return out;
}

TEST_F(KitectlSim, ShowEqualsWhatSimctlReports) {
    StartSim(
        "03212345 127.3.70.2 gateway=127.3.70.1 mask=255.255.0.0 speed=3 com1=19200 com2=300 "
        "postscript=lpt2,com1 no-report=com2\n"
        "02512345 127.3.70.3 speed=4 no-report=lpt1\n");
    const Schema schema = [] {
        Schema s = kIdentitySchema;
        s.emplace_back("settings", Type::kObject);
        return s;
    }();
    for (const std::string serial : {"03212345", "02512345"}) {
        SCOPED_TRACE(serial);
        const std::string address = serial == "03212345" ? "127.3.70.2" : "127.3.70.3";
        const nlohmann::json doc = Json({"show", address}, 0, schema);
        const auto sim = SimShow(Admin(), serial);
        EXPECT_EQ(doc["serial"], serial);
        EXPECT_EQ(doc["model"], serial.substr(1, 2));
        const nlohmann::json& s = doc["settings"];
        EXPECT_EQ(s["address"], sim.at("serial.address"));
        EXPECT_EQ(s["mask"], sim.at("serial.mask"));
        EXPECT_EQ(s["gateway"],
                  sim.at("serial.gateway") == "-" ? "0.0.0.0" : sim.at("serial.gateway"));
        EXPECT_EQ(s["speed"], sim.at("serial.speed")) << "corvane-simctl shows S1 to S5 too";
        std::vector<std::string> simPorts;
        for (const char* port : {"lpt1", "lpt2", "com1", "com2"}) {
            if (sim.count(std::string(port) + ".report") != 0) simPorts.emplace_back(port);
        }
        ASSERT_EQ(doc["ports"].size(), simPorts.size());
        ASSERT_EQ(s["ports"].size(), simPorts.size());
        for (std::size_t i = 0; i < simPorts.size(); ++i) {
            const std::string& port = simPorts[i];
            const nlohmann::json& shown = s["ports"][i];
            std::string upper = port;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(doc["ports"][i], upper);
            EXPECT_EQ(shown["port"], upper);
            EXPECT_EQ(shown["report"].get<bool>(), sim.at(port + ".report") == "on") << port;
            EXPECT_EQ(shown["postscript"].get<bool>(), sim.at(port + ".postscript") == "on")
                << port;
            if (port.rfind("com", 0) == 0) {
                EXPECT_EQ(std::to_string(shown["baud"].get<int>()), sim.at("serial." + port));
            } else {
                EXPECT_EQ(shown["speed"], sim.at("serial.speed"));
            }
        }
    }
    // The text for people carries the same values, aligned.
    const RunResult text = Kitectl({"show", "127.3.70.2"});
    EXPECT_EQ(text.exitCode, 0);
    const std::string shown = Squeezed(text.out);
    EXPECT_NE(shown.find("\nserial 03212345\n"), std::string::npos) << text.out;
    EXPECT_NE(shown.find("\nmask 255.255.0.0\n"), std::string::npos) << text.out;
    EXPECT_NE(shown.find("\nLPT2 on on S4\n"), std::string::npos) << text.out;
    EXPECT_NE(shown.find("\nCOM1 on on 19200\n"), std::string::npos) << text.out;
    EXPECT_NE(shown.find("\nCOM2 off off 300\n"), std::string::npos) << text.out;
}

TEST_F(KitectlSim, SetChangesExactlyWhatWasAskedAndStopsAtARefusal) {
    StartSim("03212345 127.3.70.5 gateway=127.3.70.1\n02512345 127.3.70.6\n");
    Schema schema = kIdentitySchema;
    schema.emplace_back("dry_run", Type::kBool);
    schema.emplace_back("changes", Type::kArray);
    const auto before = SimShow(Admin(), "03212345");

    // Two changes asked, one already as asked: two commands, in SET's order.
    nlohmann::json doc = Json({"set", "127.3.70.5", "--baud", "com2=38400", "--postscript",
                               "LPT1=on", "--report", "lpt2=on"},
                              0, schema);
    ASSERT_EQ(doc["changes"].size(), 2U) << doc.dump();
    EXPECT_EQ(doc["changes"][0]["setting"], "postscript");
    EXPECT_EQ(doc["changes"][0]["port"], "LPT1");
    EXPECT_EQ(doc["changes"][0]["command"], 24);
    EXPECT_EQ(doc["changes"][0]["status"], "done");
    EXPECT_EQ(doc["changes"][1]["setting"], "baud");
    EXPECT_EQ(doc["changes"][1]["value"], "38400");
    EXPECT_EQ(doc["changes"][1]["status"], "done");
    EXPECT_EQ(doc["restart_needed"], false);
    auto expected = before;
    expected["lpt1.postscript"] = "on";
    expected["serial.com2"] = "38400";
    const auto after = SimShow(Admin(), "03212345");
    EXPECT_EQ(after, expected);

    // The same again: nothing differs, nothing sent, nothing changed.
    doc = Json({"set", "127.3.70.5", "--baud", "com2=38400", "--postscript", "lpt1=on"}, 0, schema);
    EXPECT_TRUE(doc["changes"].empty());
    EXPECT_EQ(SimShow(Admin(), "03212345"), after);

    // A dry run plans and sends nothing.
    doc = Json({"set", "127.3.70.5", "--speed", "s5", "--report", "com1=off", "--dry-run"}, 0,
               schema);
    ASSERT_EQ(doc["changes"].size(), 2U);
    EXPECT_EQ(doc["changes"][0]["setting"], "speed");
    EXPECT_EQ(doc["changes"][0]["value"], "S5");
    EXPECT_EQ(doc["changes"][0]["status"], "planned");
    EXPECT_EQ(doc["changes"][1]["command"], 26);
    EXPECT_EQ(SimShow(Admin(), "03212345"), after);
    const RunResult plan =
        Kitectl({"set", "127.3.70.5", "--speed", "S5", "--report", "com1=off", "--dry-run"});
    EXPECT_EQ(plan.exitCode, 0);
    EXPECT_NE(Squeezed(plan.out).find("parallel speed S5 command 21\n"), std::string::npos)
        << plan.out;

    // The simulator refuses a mask that is not contiguous: the gateway before it is taken,
    // the option after it never sent, and the refusal is named.
    doc = Json({"set", "127.3.70.5", "--gateway", "127.3.70.9", "--mask", "255.0.255.0", "--report",
                "lpt2=off"},
               1, schema);
    ASSERT_EQ(doc["changes"].size(), 3U);
    EXPECT_EQ(doc["changes"][0]["status"], "done");
    EXPECT_EQ(doc["changes"][1]["status"], "refused");
    EXPECT_EQ(doc["changes"][2]["status"], "not-sent");
    EXPECT_EQ(doc["error"]["kind"], "refused");
    EXPECT_EQ(doc["error"]["status"], 2) << "corvane-sim's status for a bad parameter";
    auto refused = after;
    refused["serial.gateway"] = "127.3.70.9";
    EXPECT_EQ(SimShow(Admin(), "03212345"), refused);
    const RunResult named = Kitectl({"set", "127.3.70.5", "--mask", "255.0.255.0"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err,
              "kitectl: set: 127.3.70.5 refused the subnet mask 255.0.255.0: status 2\n");
    // An address another device holds is refused too, with the simulator's status for it.
    const RunResult taken = Kitectl({"set", "127.3.70.5", "--address", "127.3.70.6"});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_EQ(taken.err, "kitectl: set: 127.3.70.5 refused the address 127.3.70.6: status 5\n");

    // A port the model lacks is refused by name before any setting is sent, every such
    // port named, and said so: not even the gateway, which the model has, is sent.
    const auto small = SimShow(Admin(), "02512345");
    const RunResult absent =
        Kitectl({"set", "127.3.70.6", "--gateway", "127.3.70.1", "--postscript", "lpt2=on",
                 "--baud", "com1=9600", "--report", "com2=on", "--baud", "com2=300"});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_EQ(absent.err,
              "kitectl: set: 02512345 (model 25) at 127.3.70.6 has no port COM1 or COM2 (it has "
              "LPT1 LPT2): nothing was sent\n");
    EXPECT_EQ(SimShow(Admin(), "02512345"), small);
    const nlohmann::json refusal =
        kitectl_test::Document(Kitectl({"set", "127.3.70.6", "--baud", "com1=9600", "--json"}));
    EXPECT_EQ(refusal["error"]["kind"], "absent-port");
    EXPECT_EQ(refusal["error"]["absent_ports"], nlohmann::json::array({"COM1"}));
    EXPECT_EQ(refusal["changes"], nlohmann::json::array());
}

// A server that reads the settings but closes the connection on a change sent to it gave
// no answer to that change: it is said so (no answer, exit 3), not taken for a refusal,
// and the document's error carries no status.
TEST(KitectlSet, AChangeLeftWithoutAReplyIsNoAnswerNotARefusal) {
    test_support::FakeControlServer server;
    ASSERT_TRUE(server.Listening());
    server.SetResponder([&server](const test_support::ControlBytes& request) {
        if (request[8] == 22 || request[8] == 23) return server.DeviceReply(request);
        return test_support::ReplyPlan{{}, {}, true};
    });
    const RunResult r = Kitectl({"set", server.Address(), "--speed", "S5", "--report", "lpt2=off"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "kitectl: set: no answer from " + server.Address() +
                         " to the parallel speed S5 (the connection was closed); the settings "
                         "after it were not sent\n");
    const RunResult j = Kitectl({"set", server.Address(), "--speed", "S5", "--json"});
    const nlohmann::json doc = Document(j);
    EXPECT_EQ(doc["error"]["kind"], "no-answer");
    EXPECT_TRUE(doc["error"]["status"].is_null()) << j.out;
}

TEST_F(KitectlSim, RestartWaitFindsTheServerAtItsNewAddress) {
    StartSim("04512345 127.3.70.8\n", {"--restart-seconds", "2"});
    EXPECT_EQ(Kitectl({"set", "127.3.70.8", "--address", "127.3.70.18"}).exitCode, 0);
    const nlohmann::json doc =
        Json({"restart", "127.3.70.8", "--wait", "--new-address", "127.3.70.18"}, 0,
             {{"host", Type::kString},
              {"address", Type::kString},
              {"waited", Type::kBool},
              {"serial", Type::kString},
              {"new_address", Type::kString},
              {"seconds", Type::kNumber}});
    EXPECT_EQ(doc["serial"], "04512345");
    EXPECT_GE(doc["seconds"].get<double>(), 1.5);
    EXPECT_EQ(SimShow(Admin(), "04512345").at("serial.address"), "127.3.70.18");
    EXPECT_EQ(Kitectl({"show", "127.3.70.18"}).exitCode, 0);

    // Nobody at the old address any more: no answer.
    const RunResult gone = Kitectl({"restart", "127.3.70.8", "--timeout", "1"});
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_EQ(gone.err, "kitectl: restart: no answer from 127.3.70.8 (Connection refused)\n");
}

TEST_F(KitectlSim, QueueShowsEachPortAndCancelRemovesTheJobInHand) {
    StartSim("03512345 127.3.70.10\n02512345 127.3.70.11\n");
    Simctl({"add-job", "03512345", "lpt1", "quarterly report.ps", "alice", "ws-finance", "900"});
    Simctl({"add-job", "03512345", "lpt2", "labels.prn", "carol", "ws-stores", "100"});
    Simctl({"offline", "03512345", "lpt2", "on"});
    Simctl({"add-job", "03512345", "com1", "drawing.plt", "dave", "ws-design", "100"});
    Simctl({"paper-out", "03512345", "com1", "on"});
    Schema schema = kIdentitySchema;
    schema.emplace_back("queues", Type::kArray);

    nlohmann::json doc = Json({"queue", "127.3.70.10"}, 0, schema);
    ASSERT_EQ(doc["queues"].size(), 4U);
    const char* states[] = {"printing", "off-line", "out-of-paper", "ready"};
    const char* files[] = {"quarterly", "labels.prn", "drawing.plt", nullptr};
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& q = doc["queues"][i];
        for (const auto& [key, type] : kQueueSchema) EXPECT_TRUE(q.contains(key)) << key;
        EXPECT_EQ(q["state"], states[i]) << q.dump();
        if (files[i] != nullptr) {
            // The file name runs to " from ": a blank inside it is kept.
            EXPECT_EQ(q["job"]["file"], i == 0 ? "quarterly report.ps" : files[i]);
        } else {
            EXPECT_TRUE(q["job"].is_null());
        }
    }
    EXPECT_EQ(doc["queues"][0]["job"]["user"], "alice");
    EXPECT_EQ(doc["queues"][0]["job"]["host"], "ws-finance");

    const RunResult text = Kitectl({"queue", "127.3.70.10", "lpt2"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out.find("LPT1"), std::string::npos) << text.out;
    EXPECT_NE(Squeezed(text.out).find("LPT2 off line labels.prn carol ws-stores"),
              std::string::npos)
        << text.out;

    // Without a terminal (as here) cancel does not ask.
    doc = Json({"cancel", "127.3.70.10", "lpt1"}, 0,
               {{"port", Type::kString}, {"removed", Type::kObjectOrNull}});
    EXPECT_EQ(doc["removed"]["file"], "quarterly report.ps");
    EXPECT_EQ(SimShow(Admin(), "03512345").at("lpt1.jobs"), "0");
    doc = Json({"cancel", "127.3.70.10", "LPT1", "--yes"}, 0, {{"removed", Type::kObjectOrNull}});
    EXPECT_TRUE(doc["removed"].is_null());
    EXPECT_NE(Squeezed(Kitectl({"queue", "127.3.70.10", "lpt1"}).out).find("LPT1 ready"),
              std::string::npos);
    // The off-line port's job goes too; the other queues stay.
    EXPECT_EQ(Kitectl({"cancel", "127.3.70.10", "lpt2", "--yes"}).exitCode, 0);
    const auto sim = SimShow(Admin(), "03512345");
    EXPECT_EQ(sim.at("lpt2.jobs"), "0");
    EXPECT_EQ(sim.at("com1.jobs"), "1");

    const RunResult absent = Kitectl({"cancel", "127.3.70.11", "com1", "--yes"});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_EQ(absent.err,
              "kitectl: cancel: 02512345 at 127.3.70.11 has no port COM1 (it has LPT1 LPT2)\n");
}

// kitectl(1) explains every queue state that queue prints, in text and JSON: the four
// that corvane-sim gives, "other" (a daemon that answers in words of its own) and no
// answer (a daemon that answers nothing), each an entry "TEXT (STATE)" of QUEUE STATES.
TEST_F(KitectlSim, EveryQueueStateItPrintsIsExplainedInTheManualPage) {
    StartSim("03512345 127.3.70.50\n");
    Simctl({"add-job", "03512345", "lpt1", "a.ps", "anna", "ws1", "100"});
    Simctl({"offline", "03512345", "lpt2", "on"});
    Simctl({"paper-out", "03512345", "com1", "on"});
    std::vector<std::pair<std::string, std::string>> seen;  // text, JSON state
    const auto ask = [&seen](const std::vector<std::string>& args) {
        std::vector<std::string> json = args;
        json.emplace_back("--json");
        const nlohmann::json doc = Document(Kitectl(json));
        ASSERT_TRUE(doc.contains("queues")) << doc.dump();
        const RunResult text = Kitectl(args);
        for (const nlohmann::json& queue : doc["queues"]) {
            const std::string port = queue["port"];
            const std::size_t at = text.out.find("\n" + port + " ");
            ASSERT_NE(at, std::string::npos) << text.out;
            // The STATE column: up to two blanks or more, or the line's end.
            const std::size_t from = text.out.find_first_not_of(' ', at + 1 + port.size());
            const std::size_t to = std::min(text.out.find("  ", from), text.out.find('\n', from));
            seen.emplace_back(text.out.substr(from, to - from), queue["state"]);
        }
    };
    ask({"queue", "127.3.70.50"});
    test_support::FakeControlServer other("127.3.70.51");
    test_support::ScriptedServer otherDaemon("127.3.70.51", 515, 64, [](const std::string&) {
        return test_support::ScriptedServer::Answer{"lpt1: unknown queue\n"};
    });
    ASSERT_TRUE(other.Listening() && otherDaemon.Listening());
    ask({"queue", "127.3.70.51", "lpt1"});
    test_support::FakeControlServer silent("127.3.70.52");
    kitectl_test::SilentListener silentDaemon("127.3.70.52", 515);
    ASSERT_TRUE(silent.Listening() && silentDaemon.Listening());
    ask({"queue", "127.3.70.52", "lpt1", "--timeout", "0.5"});

    const RunResult page =
        test_support::RunProgram({"env", "MANWIDTH=200", "man", "-l",
                                  std::string(CORVANE_SOURCE_DIR) + "/kitectl/kitectl.1"},
                                 20s);
    ASSERT_EQ(page.exitCode, 0) << page.err;
    const std::size_t begin = page.out.find("\nQUEUE STATES\n");
    ASSERT_NE(begin, std::string::npos) << "kitectl(1) has no QUEUE STATES";
    const std::string states = page.out.substr(begin, page.out.find("\nOPTIONS\n") - begin);
    const std::map<std::string, std::string> entries = {
        {"ready", "ready (ready)"},
        {"printing", "printing (printing)"},
        {"off-line", "off line (off-line)"},
        {"out-of-paper", "out of paper (out-of-paper)"},
        {"other", "the reply's text (other)"},
        {"no-answer", "no answer (REASON) (no-answer)"},
    };
    std::set<std::string> states_seen;
    for (const auto& [shown, state] : seen) {
        SCOPED_TRACE(shown + " / " + state);
        states_seen.insert(state);
        ASSERT_EQ(entries.count(state), 1U) << "a state the manual page does not know";
        EXPECT_NE(states.find("\n       " + entries.at(state) + "\n"), std::string::npos) << states;
        if (state == "other") {
            EXPECT_EQ(shown, "lpt1: unknown queue");
        } else if (state == "no-answer") {
            EXPECT_EQ(shown, "no answer (timed out)");
        } else {
            EXPECT_EQ(entries.at(state).rfind(shown + " (", 0), 0U)
                << "text and manual differ: " << shown;
        }
    }
    EXPECT_EQ(states_seen.size(), entries.size()) << "every state was met";
}

// The whole queue state reply is read: a listing longer than one receive of the dialog
// counts every job, and an off-line port with no job has none in hand.
TEST_F(KitectlSim, QueueCountsEveryListedJobAndAnOffLinePortWithNoJob) {
    StartSim("03512345 127.3.70.12\n");
    for (const char* file : {"first quarter.ps", "second.ps", "third.ps"}) {
        Simctl({"add-job", "03512345", "lpt1", file, "alice", "ws-finance", "900"});
    }
    Simctl({"offline", "03512345", "lpt2", "on"});
    Schema schema = kIdentitySchema;
    schema.emplace_back("queues", Type::kArray);

    const nlohmann::json doc = Json({"queue", "127.3.70.12"}, 0, schema);
    ASSERT_EQ(doc["queues"].size(), 4U);
    const nlohmann::json& busy = doc["queues"][0];
    EXPECT_EQ(busy["state"], "printing");
    EXPECT_EQ(busy["job"]["file"], "first quarter.ps");
    EXPECT_EQ(busy["job_count"], 3);
    EXPECT_EQ(busy["cut"], false);
    ASSERT_EQ(busy["jobs"].size(), 3U);
    const char* ranks[] = {"active", "1st", "2nd"};
    const char* files[] = {"first quarter.ps", "second.ps", "third.ps"};
    for (std::size_t i = 0; i < 3; ++i) {
        const nlohmann::json& job = busy["jobs"][i];
        EXPECT_EQ(job["rank"], ranks[i]) << job.dump();
        EXPECT_EQ(job["owner"], "alice") << job.dump();
        EXPECT_EQ(job["file"], files[i]) << job.dump();
        EXPECT_EQ(job["size"], "900 bytes") << job.dump();
        EXPECT_FALSE(job["number"].get<std::string>().empty()) << job.dump();
    }
    const nlohmann::json& idle = doc["queues"][1];
    EXPECT_EQ(idle["state"], "off-line");
    EXPECT_TRUE(idle["job"].is_null()) << idle.dump();
    EXPECT_EQ(idle["job_count"], 0);
    EXPECT_TRUE(idle["jobs"].empty());
    EXPECT_EQ(doc["queues"][3]["state"], "ready");
    EXPECT_EQ(doc["queues"][3]["job_count"], 0);

    // In text the JOBS column ends each port's line.
    const std::string text = Squeezed(Kitectl({"queue", "127.3.70.12"}).out);
    const auto line = [&text](const std::string& start) {
        const std::size_t at = text.find("\n" + start);
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    EXPECT_TRUE(line("PORT STATE").ends_with(" JOBS")) << text;
    EXPECT_TRUE(line("LPT1 printing first quarter.ps alice ws-finance ").ends_with(" 3")) << text;
    EXPECT_EQ(line("LPT2 "), "LPT2 off line 0") << text;
}

// --timeout bounds everything asked of one server: a server that answers every step just
// inside the limit (identity, settings, each queue state) ends show and fleet within
// the limit, not after the sum of its steps. A control responder and a line printer
// daemon that each answer 0.9 s after a request; --timeout 1.2.
TEST_F(KitectlSim, TimeoutBoundsAllThatIsAskedOfOneServer) {
    static constexpr auto kStep = 900ms;
    constexpr auto kLimit = 1200ms;
    constexpr auto kMargin = 450ms;
    struct SlowServer {
        explicit SlowServer(const std::string& address)
            : control(address), daemon(address, 515, 6, [](const std::string&) {
                  std::this_thread::sleep_for(kStep);
                  return test_support::ScriptedServer::Answer{"No entries\n"};
              }) {
            control.SetResponder([this](const test_support::ControlBytes& request) {
                test_support::ReplyPlan plan = control.DeviceReply(request);
                plan.delay = kStep;
                return plan;
            });
        }
        test_support::FakeControlServer control;
        test_support::ScriptedServer daemon;
    };
    // One each, so that neither waits for the other's leftover answers.
    SlowServer shown("127.3.70.60");
    SlowServer polled("127.3.70.61");
    ASSERT_TRUE(shown.control.Listening() && shown.daemon.Listening());
    ASSERT_TRUE(polled.control.Listening() && polled.daemon.Listening());
    const auto timed = [](const std::vector<std::string>& args) {
        const auto start = std::chrono::steady_clock::now();
        RunResult r = Kitectl(args);
        return std::make_pair(r, std::chrono::steady_clock::now() - start);
    };

    const auto [show, showTook] = timed({"show", "127.3.70.60", "--timeout", "1.2"});
    EXPECT_LT(showTook, kLimit + kMargin);
    EXPECT_EQ(show.exitCode, 3);
    EXPECT_EQ(show.err, "kitectl: show: 127.3.70.60 did not answer the settings command\n");

    const std::string hosts = dir_.File("slow.ini");
    std::ofstream(hosts) << "127.3.70.61\n";
    const auto [fleet, fleetTook] = timed({"fleet", "--hosts", hosts, "--timeout", "1.2"});
    EXPECT_LT(fleetTook, kLimit + kMargin);
    EXPECT_EQ(fleet.exitCode, 3);
    EXPECT_NE(fleet.out.find("03512345"), std::string::npos) << fleet.out;  // identified
}

TEST_F(KitectlSim, FleetReportsEachServerCorrectlyWithinTheTimeLimit) {
    StartSim("03212345 127.3.70.20\n");
    Simctl({"add-job", "03212345", "com2", "memo.txt", "bob", "ws-sales", "100"});
    Simctl({"offline", "03212345", "com2", "on"});
    kitectl_test::SilentListener silent("127.3.70.22", 1111);
    ASSERT_TRUE(silent.Listening());
    const std::string hosts = dir_.File("corvane.ini");
    std::ofstream(hosts) << "127.3.70.20\n127.3.70.21\n127.3.70.22 127.3.70.999\n";

    const auto start = std::chrono::steady_clock::now();
    const nlohmann::json doc = Json(
        {"fleet", "--hosts", hosts, "--timeout", "1"}, 3,
        {{"hosts_file", Type::kString}, {"servers", Type::kArray}, {"summary", Type::kObject}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2500ms) << "the silent server cost more than one time limit";
    ASSERT_EQ(doc["servers"].size(), 4U);
    const nlohmann::json& good = doc["servers"][0];
    EXPECT_EQ(good["state"], "ok");
    EXPECT_EQ(good["answered"], true);
    EXPECT_EQ(good["serial"], "03212345");
    EXPECT_EQ(good["settings"]["address"], "127.3.70.20");
    EXPECT_TRUE(good["response_ms"].is_number());
    ASSERT_EQ(good["queues"].size(), 4U);
    EXPECT_EQ(good["queues"][0]["state"], "ready");
    EXPECT_EQ(good["queues"][3]["state"], "off-line");
    EXPECT_EQ(good["queues"][3]["job"]["file"], "memo.txt");
    EXPECT_EQ(doc["servers"][1]["state"], "no-answer");
    EXPECT_EQ(doc["servers"][1]["error"], "Connection refused");
    EXPECT_EQ(doc["servers"][2]["state"], "not-identified");
    EXPECT_EQ(doc["servers"][2]["error"], "timed out");
    EXPECT_EQ(doc["servers"][3]["state"], "invalid-address");
    EXPECT_EQ(doc["summary"]["answering"], 1);
    EXPECT_EQ(doc["summary"]["not_answering"], 3);
    // A server's queues read as `queue` reads them.
    EXPECT_EQ(good["queues"], Json({"queue", "127.3.70.20"}, 0, {})["queues"]);
    // Written as it is made, the document is byte for byte the one held whole would be.
    const RunResult streamed = Kitectl({"fleet", "--hosts", hosts, "--timeout", "1", "--json"});
    EXPECT_EQ(streamed.out, Document(streamed).dump(2) + "\n");

    const RunResult text = Kitectl({"fleet", "--hosts", hosts, "--timeout", "1"});
    EXPECT_EQ(text.exitCode, 3);
    const std::string table = Squeezed(text.out);
    EXPECT_NE(table.find("\n127.3.70.20 127.3.70.20 ok 03212345 32 ready ready ready off line\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(table.find("\n127.3.70.21 127.3.70.21 no answer (Connection refused)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(table.find("\n127.3.70.22 127.3.70.22 not identified (timed out)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(table.find("\n127.3.70.999 - invalid address\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.err, "kitectl: fleet: 3 of 4 servers did not answer fully\n");

    // --watch asks round after round, one document a line, until interrupted.
    std::ofstream(hosts) << "127.3.70.20\n";
    test_support::BackgroundProcess watch;
    ASSERT_TRUE(watch.Start(
        {kitectl_test::KitectlPath(), "fleet", "--hosts", hosts, "--watch", "1", "--json"}));
    ASSERT_TRUE(watch.WaitForLine("{\"command\":\"fleet\"", 10s)) << watch.Output();
    ASSERT_TRUE(watch.WaitForLine("{\"command\":\"fleet\"", 10s)) << watch.Output();
    watch.Signal(SIGINT);
    const RunResult ended = watch.Wait(10s);
    EXPECT_EQ(ended.exitCode, 0);
    // SIGTERM ends a pause at once, however long it had left.
    test_support::BackgroundProcess paused;
    ASSERT_TRUE(paused.Start(
        {kitectl_test::KitectlPath(), "fleet", "--hosts", hosts, "--watch", "3600", "--json"}));
    ASSERT_TRUE(paused.WaitForLine("{\"command\":\"fleet\"", 10s)) << paused.Output();
    const auto signalled = std::chrono::steady_clock::now();
    paused.Signal(SIGTERM);
    EXPECT_EQ(paused.Wait(10s).exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);

    // A round in which a server does not answer says so, as a run of its own would.
    std::ofstream(hosts) << "127.3.70.20\n127.3.70.21\n";
    test_support::BackgroundProcess failing;
    ASSERT_TRUE(failing.Start(
        {kitectl_test::KitectlPath(), "fleet", "--hosts", hosts, "--watch", "1", "--json"}));
    ASSERT_TRUE(failing.WaitForLine("{\"command\":\"fleet\"", 10s)) << failing.Output();
    failing.Signal(SIGINT);
    const RunResult rounds = failing.Wait(10s);
    const std::string line = rounds.out.substr(0, rounds.out.find('\n'));
    const nlohmann::json round = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(round.is_object()) << rounds.out;
    EXPECT_EQ(line, round.dump());
    EXPECT_EQ(round["exit_code"], 3);
    EXPECT_EQ(round["ok"], false);
    EXPECT_EQ(round["error"]["kind"], "no-answer");
    EXPECT_EQ(round["error"]["message"], "1 of 2 servers did not answer fully");
    EXPECT_EQ(round["summary"]["not_answering"], 1);
    EXPECT_EQ(Kitectl({"fleet", "--hosts", dir_.File("missing.ini")}).exitCode, 2);
}

TEST_F(KitectlSim, CheckGivesEachMonitoringCode) {
    StartSim("02512345 127.3.70.30\n03212345 127.3.70.31\n");
    Simctl({"add-job", "03212345", "lpt1", "report.ps", "anna", "ws7", "100"});
    kitectl_test::SilentListener silent("127.3.70.33", 1111);
    ASSERT_TRUE(silent.Listening());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string line;  // the beginning of the status line
    };
    const Case cases[] = {
        {{"127.3.70.30"},
         0,
         "CORVANE OK - 127.3.70.30 02512345: LPT1 ready, LPT2 ready, response "},
        {{"127.3.70.31", "--warn-jobs", "1"},
         0,
         "CORVANE OK - 127.3.70.31 03212345: LPT1 printing"},
        {{"127.3.70.31", "--warn-jobs", "0"},
         1,
         "CORVANE WARNING - 127.3.70.31 03212345: LPT1 printing"},
        {{"127.3.70.32", "--timeout", "1"},
         2,
         "CORVANE CRITICAL - 127.3.70.32: no answer from 127.3.70.32 (Connection refused)"},
        {{"127.3.70.33", "--timeout", "1"},
         2,
         "CORVANE CRITICAL - 127.3.70.33: identity not answered"},
        {{"127.3.70.300"}, 3, "CORVANE UNKNOWN - invalid address '127.3.70.300'"},
        {{}, 3, "CORVANE UNKNOWN - a HOST is needed (HOST, -H HOST or --hosts FILE)"},
        {{"127.3.70.30", "--warn-jobs", "many"},
         3,
         "CORVANE UNKNOWN - --warn-jobs 'many': the end is not a decimal number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Kitectl(args);
        EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.line, 0), 0U) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    const RunResult perf = Kitectl({"check", "127.3.70.31", "--warn-jobs", "0"});
    EXPECT_NE(perf.out.find(" jobs=1;;;0 lpt1_jobs=1;0;;0 lpt2_jobs=0;0;;0 com1_jobs=0;0;;0 "
                            "com2_jobs=0;0;;0\n"),
              std::string::npos)
        << perf.out;

    // An off-line port warns, with or without a job in hand.
    Simctl({"offline", "02512345", "lpt2", "on"});
    const nlohmann::json doc = Json({"check", "127.3.70.30"}, 1,
                                    {{"status", Type::kString},
                                     {"line", Type::kString},
                                     {"queues", Type::kArray},
                                     {"jobs", Type::kNumber}});
    EXPECT_EQ(doc["status"], "WARNING");
    EXPECT_EQ(doc["ok"], false);
    Json({"check", "127.3.70.34", "--timeout", "0.5"}, 2,
         {{"status", Type::kString}, {"line", Type::kString}});
}

}  // namespace
