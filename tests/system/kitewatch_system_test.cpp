// kitewatch against corvane-sim with real clients: a fleet holding a dead address, a
// silent server (a listener that never answers), a refused address,
// a port off line, a port out of paper and jobs in hand. /metrics and /probe give the
// readings (promtool finds nothing to say), /api/fleet is kitectl fleet's document,
// cancel goes only from the page's own origin with --allow-actions; a table of bad input
// and load (slow and idle clients, headers over 8 KiB, web configurations, TLS through
// openssl); the host file changed, vanished and back; the default address is loopback
// only; SIGTERM ends it within a second. Loopback addresses 127.3.180.x (and 127.3.182.x
// to 127.3.184.x as clients).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <type_traits>

#include "device/fleet_poll.h"
#include "tests/support/two_host_network.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitewatch_test::Get;
using kitewatch_test::HttpAnswer;
using kitewatch_test::Kitewatch;
using kitewatch_test::Series;
using test_support::RunProgram;
using test_support::RunResult;

constexpr const char* kHere = "127.3.180.1";
// The jobs a queue lists are counted from the reply as the fleet engine reads it: whole,
// or (until it reads replies whole) its first receive of 199 bytes, where the listing of
// LPT1 of 127.3.180.2 is cut after its first job.
constexpr bool kWholeReplies =
    !std::is_same_v<decltype(device::PortAnswer{}.reply), device::ReplyBuffer>;
// The whole-reply check is decided at compile time: kWholeReplies is true when PortAnswer's reply
// member has any type other than ReplyBuffer. The count is a double so it compares directly with a
// value read by Series; the JSON checks below cast it to a size.
constexpr double kListedOnLpt1 = kWholeReplies ? 2 : 1;
constexpr const char* kDevices =
    "03212345 127.3.180.2 offline=com2 job=lpt1:report.ps:anna:ws7:250000 "
    "job=lpt1:second.ps:bob:ws8:1200\n"
    "04412345 127.3.180.3 paper-out=lpt1 job=com1:held.txt:carl:ws9:100\n"
    "06212345 127.3.180.4\n";
// A served server each, a dead address, the silent one, a refused address. (Names are
// looked up only in namespaces with hosts files of their own, never here: a lookup could
// leave the machine.)
constexpr const char* kHosts =
    "127.3.180.2\n127.3.180.3\n127.3.180.4\n127.3.180.9\n127.3.180.77\n300.1.1.1\n";

// Series text for one server's corvane_up, matched exactly against the /metrics text, so the label
// must be spelled as kitewatch writes it.
std::string Up(const std::string& server) {
    return "corvane_up{server=\"" + server + "\"}";
}
std::string PortSeries(const std::string& name, const std::string& server, const char* port,
                       const char* state = nullptr) {
    std::string series = name + "{server=\"" + server + "\",port=\"" + port + "\"";
    if (state != nullptr) series += std::string(",state=\"") + state + "\"";
    return series + "}";
}

// What promtool says of a text (empty when nothing); a failure when it is missing.
std::string Promtool(const std::string& text, const std::string& file) {
    // promtool reads the metrics from standard input, so the text is written to a file first and
    // redirected in.
    std::ofstream(file) << text;
    // The file path is passed as sh's $0 rather than pasted into the script, so no quoting is
    // needed. 2>&1 puts promtool's complaints into out.
    const RunResult r = RunProgram({"sh", "-c", "promtool check metrics < \"$0\" 2>&1", file}, 30s);
    // 127 is the shell's "command not found". It is turned into a non-empty message, so the
    // caller's comparison with "" fails and says why.
    if (r.exitCode == 127) return "promtool is not installed";
    // The result is empty only when promtool printed nothing and exited 0; otherwise "exit N" is
    // appended to whatever it printed.
    return r.out + (r.exitCode == 0 ? "" : "exit " + std::to_string(r.exitCode));
}

class KitewatchSim : public ::testing::Test {
  protected:
    // Order matters: the simulator needs its device file before it starts, and the host file is
    // written before any test starts kitewatch over it.
    void SetUp() override {
        std::ofstream(dir_.File("devices.conf")) << kDevices;
        ASSERT_TRUE(sim_.Start({"--devices", dir_.File("devices.conf"), "--admin", Admin(),
                                "--print-rate", "0", "--quiet"}))
            << sim_.Output();
        ASSERT_TRUE(silentControl_.Listening() && silentDaemon_.Listening());
        std::ofstream(Hosts()) << kHosts;
    }
    std::string Admin() const { return dir_.File("admin"); }
    std::string Hosts() const { return dir_.File("corvane.ini"); }
    // kitewatch on kHere:port over the host file, polling every second.
    void StartWatch(int port, std::vector<std::string> extra = {},
                    const std::vector<std::string>& headers = {}) {
        // The fixed options come first and the caller's extra options are appended after them. A
        // one-second interval with a half-second timeout lets several polls happen within a test.
        std::vector<std::string> args{
            "--hosts",    Hosts(), "--listen",  std::string(kHere) + ":" + std::to_string(port),
            "--interval", "1",     "--timeout", "0.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(watch_.Start(args)) << watch_.Output();
        // Returns only once the first poll is in, so every reading a test checks exists. The
        // headers are needed when a web configuration demands basic authentication for the poll
        // check itself.
        ASSERT_TRUE(kitewatch_test::WaitForPoll(kHere, port, 1, 15s, headers));
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
    kitectl_test::SilentListener silentControl_{"127.3.180.77", 1111};
    kitectl_test::SilentListener silentDaemon_{"127.3.180.77", 515};
    // Shared by the tests that use StartWatch. Tests that read kitewatch's stderr or exit code
    // call Stop themselves.
    Kitewatch watch_;
};

TEST_F(KitewatchSim, MetricsAndProbeGiveTheFleetsReadings) {
    StartWatch(19611);
    HttpAnswer metrics = Get(kHere, 19611, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    // The Prometheus text exposition format, version 0.0.4.
    EXPECT_EQ(metrics.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& text = metrics.body;
    struct Expected {
        std::string series;
        double value;
    };
    const Expected expected[] = {
        {Up("127.3.180.2"), 1},
        {Up("127.3.180.3"), 1},
        {Up("127.3.180.4"), 1},
        {Up("127.3.180.9"), 0},
        {Up("127.3.180.77"), 0},
        {"corvane_target_valid{server=\"300.1.1.1\"}", 0},
        {"corvane_target_valid{server=\"127.3.180.77\"}", 1},
        {"corvane_info{server=\"127.3.180.3\",serial=\"04412345\",model=\"44\","
         "address=\"127.3.180.3\"}",
         1},
        {PortSeries("corvane_port_state", "127.3.180.2", "lpt1", "printing"), 1},
        {PortSeries("corvane_port_state", "127.3.180.2", "lpt1", "ready"), 0},
        {PortSeries("corvane_port_state", "127.3.180.2", "com2", "offline"), 1},
        {PortSeries("corvane_port_state", "127.3.180.3", "lpt1", "paper_out"), 1},
        {PortSeries("corvane_port_state", "127.3.180.3", "lpt1", "other"), 0},
        {PortSeries("corvane_port_state", "127.3.180.4", "lpt2", "ready"), 1},
        {PortSeries("corvane_port_jobs", "127.3.180.2", "lpt1"), kListedOnLpt1},
        {PortSeries("corvane_port_jobs", "127.3.180.3", "com1"), 1},
        {PortSeries("corvane_port_jobs", "127.3.180.3", "lpt1"), 0},
        {PortSeries("corvane_port_job_in_hand", "127.3.180.2", "lpt1"), 1},
        {PortSeries("corvane_port_up", "127.3.180.4", "com1"), 1},
        {"kitewatch_servers", 6},
        {"kitewatch_hosts_file_ok", 1},
        {"kitewatch_build_info{version=\"" CORVANE_VERSION "\"}", 1},
    };
    // Any missing series stops the loop and prints the whole text for diagnosis.
    for (const Expected& e : expected) {
        const std::optional<double> value = Series(text, e.series);
        ASSERT_TRUE(value.has_value()) << e.series << " missing in\n" << text;
        EXPECT_EQ(*value, e.value) << e.series;
    }
    // Only the ports the model has; no readings of a server that did not answer.
    EXPECT_FALSE(Series(text, PortSeries("corvane_port_up", "127.3.180.4", "com2")));
    // No response time is given for a server that never answered, while an answering one has a
    // positive time.
    EXPECT_FALSE(Series(text, "corvane_response_seconds{server=\"127.3.180.77\"}"));
    EXPECT_GT(*Series(text, "corvane_response_seconds{server=\"127.3.180.2\"}"), 0);
    // An empty string means promtool accepted the text and had no lint remark.
    EXPECT_EQ(Promtool(text, dir_.File("metrics.txt")), "");

    // A probe answers about one target only, so its series carry no server label. The target is
    // the scrape's own instance.
    HttpAnswer probe = Get(kHere, 19611, "/probe?target=127.3.180.3");
    ASSERT_EQ(probe.status, 200);
    EXPECT_EQ(probe.body.find("server="), std::string::npos);
    EXPECT_EQ(Series(probe.body, "corvane_up"), 1.0);
    EXPECT_EQ(Series(probe.body, "corvane_port_state{port=\"lpt1\",state=\"paper_out\"}"), 1.0);
    EXPECT_EQ(Series(probe.body, "corvane_port_jobs{port=\"com1\"}"), 1.0);
    EXPECT_TRUE(Series(probe.body, "corvane_probe_duration_seconds"));
    EXPECT_EQ(Promtool(probe.body, dir_.File("probe.txt")), "");
    // A target that is down still gets a 200 answer, with corvane_up 0, so the scrape itself
    // succeeds while reporting the target down.
    for (const char* down : {"127.3.180.9", "127.3.180.77"}) {
        HttpAnswer answer = Get(kHere, 19611, std::string("/probe?target=") + down);
        EXPECT_EQ(answer.status, 200) << down;
        EXPECT_EQ(Series(answer.body, "corvane_up"), 0.0) << down << answer.body;
    }
}

TEST_F(KitewatchSim, ApiFleetIsKitectlFleetsDocumentAndApiServerOneServer) {
    StartWatch(19612);
    HttpAnswer fleet = Get(kHere, 19612, "/api/fleet");
    ASSERT_EQ(fleet.status, 200);
    EXPECT_EQ(fleet.headers.at("content-type"), "application/json");
    nlohmann::json mine = nlohmann::json::parse(fleet.body, nullptr, false);
    ASSERT_TRUE(mine.is_object()) << fleet.body;
    // kitectl polls the same host file on its own with the same timeout, so the two documents come
    // from separate polls.
    const RunResult r =
        kitectl_test::Kitectl({"fleet", "--hosts", Hosts(), "--json", "--timeout", "0.5"});
    nlohmann::json theirs = kitectl_test::Document(r);
    ASSERT_TRUE(theirs.is_object()) << r.out;
    // The same objects, but for the times of the answers.
    for (nlohmann::json* document : {&mine, &theirs}) {
        // Response times differ between two separate polls, so they are erased from both documents
        // before comparing.
        for (nlohmann::json& server : (*document)["servers"]) server.erase("response_ms");
        (*document)["summary"].erase("seconds");
    }
    EXPECT_EQ(mine["servers"], theirs["servers"]);
    EXPECT_EQ(mine["summary"], theirs["summary"]);
    // kitewatch's document also carries poll and hosts_file_ok, which are checked separately
    // below, so only the keys shared with kitectl are compared here.
    for (const char* key : {"command", "ok", "exit_code", "error", "hosts_file"}) {
        EXPECT_EQ(mine[key], theirs[key]) << key;
    }
    // At least one poll, because StartWatch waited for the first one.
    EXPECT_GE(mine["poll"]["number"].get<int>(), 1);
    EXPECT_EQ(mine["hosts_file_ok"], true);

    // Each server's state in the words of kitectl fleet's table, which the page takes from
    // /api/config rather than wording them again.
    const nlohmann::json states =
        nlohmann::json::parse(Get(kHere, 19612, "/api/config").body, nullptr, false)["states"];
    const RunResult table =
        kitectl_test::Kitectl({"fleet", "--hosts", Hosts(), "--timeout", "0.5"});
    for (const nlohmann::json& server : mine["servers"]) {
        const std::string host = server["host"];
        const nlohmann::json& state = states["servers"][server["state"].get<std::string>()];
        ASSERT_TRUE(state.is_object()) << server["state"];
        const std::size_t row = table.out.find("\n" + host + " ");
        ASSERT_NE(row, std::string::npos) << host << table.out;
        // The row runs from just after its newline up to the next newline.
        const std::string line = table.out.substr(row + 1, table.out.find('\n', row + 1) - row - 1);
        // The state words must appear as a column, with two spaces before them, and must be
        // exactly the words /api/config gives for that state.
        EXPECT_NE(line.find("  " + state["words"].get<std::string>()), std::string::npos)
            << line << " / " << state;
        // A state counts as answering exactly when the server's object carries a serial.
        EXPECT_EQ(state["answering"], server.contains("serial")) << host;
    }
    EXPECT_EQ(states["servers"]["not-identified"]["words"], "not identified");
    EXPECT_EQ(states["queues"]["off-line"]["words"], "off line");

    // One server's full record: its ports, settings, queues and history.
    HttpAnswer one = Get(kHere, 19612, "/api/server?host=127.3.180.2");
    ASSERT_EQ(one.status, 200);
    const nlohmann::json server = nlohmann::json::parse(one.body, nullptr, false);
    ASSERT_TRUE(server.is_object()) << one.body;
    EXPECT_EQ(server["serial"], "03212345");
    // The ports are listed in the order LPT1, LPT2, COM1, COM2, so queue 0 is LPT1 and queue 3 is
    // COM2.
    EXPECT_EQ(server["ports"], nlohmann::json({"LPT1", "LPT2", "COM1", "COM2"}));
    EXPECT_EQ(server["settings"]["ports"].size(), 4U);
    ASSERT_EQ(server["queues"].size(), 4U);
    // How many jobs of LPT1 appear depends on whether replies are read whole; see kListedOnLpt1.
    EXPECT_EQ(server["queues"][0]["jobs"].size(), static_cast<std::size_t>(kListedOnLpt1))
        << one.body;
    EXPECT_EQ(server["queues"][0]["job_count"], kListedOnLpt1);
    // The second job's file name is present only when the whole reply is read.
    if (kWholeReplies) {
        EXPECT_EQ(server["queues"][0]["jobs"][0]["file"], "report.ps") << one.body;
        EXPECT_EQ(server["queues"][0]["jobs"][1]["file"], "second.ps") << one.body;
    }
    // COM2 is off line in kDevices.
    EXPECT_EQ(server["queues"][3]["state"], "off-line");
    // The last history entry of an answering server has a number as its second element, while the
    // silent server's is null.
    ASSERT_FALSE(server["history"].empty());
    EXPECT_TRUE(server["history"].back()[1].is_number());
    // A name that is not in the fleet is not found.
    EXPECT_EQ(Get(kHere, 19612, "/api/server?host=nobody").status, 404);
    const nlohmann::json silent = nlohmann::json::parse(
        Get(kHere, 19612, "/api/server?host=127.3.180.77").body, nullptr, false);
    EXPECT_EQ(silent["state"], "not-identified");
    EXPECT_TRUE(silent["history"].back()[1].is_null());
}

TEST_F(KitewatchSim, BadInputGetsItsAnswerAndTheServiceGoesOn) {
    StartWatch(19613);
    // One Host header, ending in CRLF, is reused by every request that needs one.
    const std::string host = std::string("Host: ") + kHere + ":19613\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"unknown path", "GET /nope HTTP/1.1\r\n" + host + "\r\n", 404, "not found"},
        {"probe without target", "GET /probe HTTP/1.1\r\n" + host + "\r\n", 400, "no target"},
        {"probe of a refused address", "GET /probe?target=300.1.1.1 HTTP/1.1\r\n" + host + "\r\n",
         400, "invalid address"},
        {"probe of no name", "GET /probe?target=a%0Ab HTTP/1.1\r\n" + host + "\r\n", 400,
         "no host name"},
        {"server without host", "GET /api/server HTTP/1.1\r\n" + host + "\r\n", 400, "host=NAME"},
        {"cancel without --allow-actions",
         "POST /api/cancel HTTP/1.1\r\n" + host + "Origin: http://" + kHere +
             ":19613\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
             "26\r\n\r\nhost=127.3.180.2&port=lpt1",
         403, "--allow-actions"},
        {"another method", "DELETE /metrics HTTP/1.1\r\n" + host + "\r\n", 405, "GET"},
        {"request line over 8 KiB",
         "GET /metrics?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 431, "8 KiB"},
        {"headers over 8 KiB",
         "GET /metrics HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431,
         "8 KiB"},
        {"not HTTP", "HELLO\r\n\r\n", 400, "malformed"},
        {"a body too large",
         "POST /api/cancel HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413, "large"},
    };
    for (const Case& c : cases) {
        // The raw request is sent as written, and the answer is awaited for up to five seconds.
        HttpAnswer answer = kitewatch_test::Exchange(kHere, 19613, c.request, 5s);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.name << ": " << answer.body;
        // Every answer carries the page's protections.
        EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff") << c.name;
        EXPECT_NE(answer.headers["content-security-policy"].find("script-src 'self'"),
                  std::string::npos)
            << c.name;
        // A fresh request after every bad one shows that the service goes on.
        EXPECT_EQ(Get(kHere, 19613, "/metrics").status, 200) << "after " << c.name;
    }
    // The page: the table of the last poll in it, kept live by a script of its own, no
    // inline script.
    HttpAnswer page = Get(kHere, 19613, "/");
    ASSERT_EQ(page.status, 200);
    // The first page already holds the last poll's table, with each host linking to its #server=
    // anchor.
    EXPECT_NE(page.body.find("<tr><td class=\"host\"><a href=\"#server="), std::string::npos);
    EXPECT_NE(page.body.find("src=\"/assets/kitewatch.js\""), std::string::npos);
    // No inline script, in keeping with the script-src 'self' policy checked above.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(Get(kHere, 19613, "/assets/kitewatch.js").headers["content-type"],
              "text/javascript; charset=utf-8");
    // Server-sent events: one "poll" at once and one after each poll.
    HttpAnswer events =
        kitewatch_test::Exchange(kHere, 19613, "GET /events HTTP/1.1\r\n" + host + "\r\n", 2500ms);
    // The stream is read for 2.5 seconds at a one-second interval: one event at once plus one
    // after each poll, for example at about 0, 1 and 2 seconds, gives at least three.
    EXPECT_EQ(events.headers["content-type"], "text/event-stream");
    std::size_t polls = 0;
    // Each search starts one byte past the last match, so every event is counted once.
    for (std::size_t at = events.body.find("event: poll\n"); at != std::string::npos;
         at = events.body.find("event: poll\n", at + 1)) {
        ++polls;
    }
    EXPECT_GE(polls, 3U) << events.body;
}

TEST_F(KitewatchSim, ProbeEndsWithinThePrometheusScrapeTimeout) {
    // No --timeout is given, so the probe's time limit comes from the scrape-timeout header alone.
    ASSERT_TRUE(watch_.Start(
        {"--hosts", Hosts(), "--listen", std::string(kHere) + ":19614", "--interval", "30"}));
    const auto start = std::chrono::steady_clock::now();
    HttpAnswer answer = Get(kHere, 19614, "/probe?target=127.3.180.77",
                            {"X-Prometheus-Scrape-Timeout-Seconds: 1.2"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Series(answer.body, "corvane_up"), 0.0) << answer.body;
    // The probe must stop within the scrape's 1.2 seconds yet wait on the silent server for more
    // than half a second, not give up at once.
    EXPECT_LT(seconds, 1.2);
    EXPECT_GT(seconds, 0.5);
}

TEST_F(KitewatchSim, CancelOnlyFromItsOwnPageAndWithActionsAllowed) {
    StartWatch(19615, {"--allow-actions"});
    // Content-Length is computed from the body. An empty origin leaves the Origin header out,
    // which is the "no origin at all" case.
    const auto cancel = [](const std::string& origin, const std::string& body,
                           const std::string& type = "application/x-www-form-urlencoded") {
        std::string request = std::string("POST /api/cancel HTTP/1.1\r\nHost: ") + kHere +
                              ":19615\r\nContent-Type: " + type + "\r\n";
        if (!origin.empty()) request += "Origin: " + origin + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return kitewatch_test::Exchange(kHere, 19615, request, 5s);
    };
    // The origin the page itself would send: the scheme plus kitewatch's own listen address.
    const std::string own = std::string("http://") + kHere + ":19615";
    // Asks the simulator through kitectl rather than kitewatch, so whether a job is in hand is
    // judged independently of what is being tested.
    const auto jobInHand = [] {
        const nlohmann::json queue = kitectl_test::Document(
            kitectl_test::Kitectl({"queue", "127.3.180.3", "com1", "--json"}));
        return !queue["queues"][0]["job"].is_null();
    };
    ASSERT_TRUE(jobInHand());
    struct Case {
        const char* name;
        HttpAnswer answer;
        int status;
        const char* says;
    };
    // The job in hand on COM1 as /api/server lists it.
    const nlohmann::json server = nlohmann::json::parse(
        Get(kHere, 19615, "/api/server?host=127.3.180.3").body, nullptr, false);
    std::string job;
    // The job number comes from kitewatch's own listing, as the page would take it.
    for (const nlohmann::json& queue : server["queues"]) {
        if (queue["port"] == "COM1") job = queue["jobs"][0]["number"].get<std::string>();
    }
    ASSERT_FALSE(job.empty()) << server.dump();
    const std::string form = "host=127.3.180.3&port=com1&job=" + job;
    const Case refused[] = {
        {"another origin", cancel("http://evil.example", form), 403, "does not come from"},
        {"no origin at all", cancel("", form), 403, "does not come from"},
        {"a server not in the fleet", cancel(own, "host=127.3.180.99&port=com1&job=1"), 404,
         "no server"},
        {"a server not answering", cancel(own, "host=127.3.180.9&port=lpt1&job=1"), 409,
         "did not answer"},
        {"a port the model lacks", cancel(own, "host=127.3.180.3&port=lpt2&job=1"), 400,
         "no port LPT2"},
        {"no port", cancel(own, "{\"host\":\"127.3.180.3\",\"job\":\"1\"}", "application/json"),
         400, "\\\"port\\\""},
        {"no job", cancel(own, "host=127.3.180.3&port=com1"), 400, "job expected"},
    };
    // Every refusal is a JSON answer with ok false, and it leaves the job in hand.
    for (const Case& c : refused) {
        EXPECT_EQ(c.answer.status, c.status) << c.name << ": " << c.answer.body;
        EXPECT_NE(c.answer.body.find(c.says), std::string::npos) << c.name << ": " << c.answer.body;
        EXPECT_NE(c.answer.body.find("\"ok\":false"), std::string::npos) << c.name;
        EXPECT_TRUE(jobInHand()) << c.name;
    }
    // JSON is accepted with an upper-case port and the job as a number, not a string.
    HttpAnswer done =
        cancel(own, "{\"host\":\"127.3.180.3\",\"port\":\"COM1\",\"job\":" + job + "}",
               "application/json");
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_NE(done.body.find("removed the job in hand, job " + job + ", held.txt"),
              std::string::npos)
        << done.body;
    EXPECT_FALSE(jobInHand());
    // Cancelling the same job again is a conflict, since it is gone.
    HttpAnswer again = cancel(own, form);
    EXPECT_EQ(again.status, 409);
    EXPECT_NE(again.body.find("no longer in hand"), std::string::npos) << again.body;
}

// Configurations of the exporters' format: users with bcrypt hashes, TLS from a
// certificate made here, and what must stop the start.
TEST_F(KitewatchSim, WebConfigurationAuthenticatesServesTlsAndRefusesWhatItCannotKeep) {
    // A missing tool fails the test in continuous integration and skips it elsewhere.
    for (const char* tool : {"htpasswd", "openssl"}) {
        if (!kitewatch_test::Have(tool)) {
            if (test_support::InContinuousIntegration()) FAIL() << tool << " is not installed";
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    const RunResult hash = RunProgram({"htpasswd", "-nbB", "alice", "s3cret"}, 30s);
    ASSERT_EQ(hash.exitCode, 0) << hash.err;
    // htpasswd -nbB prints "user:hash"; the bcrypt hash is everything after the first colon.
    const std::string line = hash.out.substr(0, hash.out.find('\n'));
    const std::string bcrypt = line.substr(line.find(':') + 1);
    // A self-signed certificate carrying kHere as an IP subject name, so a client checking it
    // against that address accepts it.
    const RunResult cert = RunProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
         "/CN=kitewatch test", "-addext", std::string("subjectAltName=IP:") + kHere, "-keyout",
         dir_.File("server.key"), "-out", dir_.File("server.crt")},
        60s);
    ASSERT_EQ(cert.exitCode, 0) << cert.err;

    // Starts that must fail, naming the file and the fault.
    struct Refused {
        const char* name;
        std::string text;
        const char* says;
    };
    const Refused refused[] = {
        {"unknown key", "basic_auth_users:\n  alice: " + bcrypt + "\ncolour: red\n",
         "unknown key 'colour'"},
        {"missing certificate",
         "tls_server_config:\n  cert_file: nothere.crt\n  key_file: server.key\n", "cert_file"},
        {"not bcrypt", "basic_auth_users:\n  alice: s3cret\n", "not a bcrypt hash"},
        {"client certificates without their authority",
         "tls_server_config:\n  cert_file: server.crt\n  key_file: "
         "server.key\n  client_auth_type: RequireAndVerifyClientCert\n",
         "client_ca_file missing"},
        {"key of another kind",
         "tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n",
         "not a certificate"},
    };
    // Every refused start must exit with 3 and name both the file and the fault, rather than begin
    // serving.
    for (const Refused& r : refused) {
        const std::string file = dir_.File("refused.yml");
        std::ofstream(file) << r.text;
        const RunResult run =
            RunProgram({kitewatch_test::KitewatchPath(), "--hosts", Hosts(), "--listen",
                        std::string(kHere) + ":19616", "--web-config", file},
                       10s);
        EXPECT_EQ(run.exitCode, 3) << r.name << ": " << run.err;
        EXPECT_NE(run.err.find(file), std::string::npos) << r.name << ": " << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << r.name << ": " << run.err;
    }
    // No --listen is given here, because the start must fail on the web configuration before any
    // listening.
    const RunResult directory = RunProgram(
        {kitewatch_test::KitewatchPath(), "--hosts", Hosts(), "--web-config", dir_.Path()}, 10s);
    EXPECT_EQ(directory.exitCode, 3);
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;

    // Users: every path needs them.
    std::ofstream(dir_.File("users.yml")) << "basic_auth_users:\n  alice: " << bcrypt << "\n";
    const std::string right = "Authorization: Basic YWxpY2U6czNjcmV0";  // alice:s3cret
    // The authorization header is passed so that waiting for the first poll gets past
    // authentication.
    StartWatch(19617, {"--web-config", dir_.File("users.yml")}, {right});
    const std::string wrong = "Authorization: Basic YWxpY2U6d3Jvbmc=";  // alice:wrong
    struct Asked {
        const char* path;
        std::vector<std::string> headers;
        int status;
    };
    // Authentication comes before routing: an unknown path without credentials gets 401, and with
    // credentials gets 404.
    const Asked asked[] = {
        {"/metrics", {}, 401},
        {"/metrics", {wrong}, 401},
        {"/metrics", {right}, 200},
        {"/api/fleet", {}, 401},
        {"/api/fleet", {right}, 200},
        {"/nope", {}, 401},
        {"/nope", {right}, 404},
        {"/", {wrong}, 401},
        {"/probe?target=127.3.180.2", {right}, 200},
    };
    for (const Asked& a : asked) {
        HttpAnswer answer = Get(kHere, 19617, a.path, a.headers);
        EXPECT_EQ(answer.status, a.status)
            << a.path << " " << (a.headers.empty() ? "" : a.headers[0]);
        // rfind with position 0 tests that the header starts with "Basic".
        if (a.status == 401) {
            EXPECT_EQ(answer.headers["www-authenticate"].rfind("Basic", 0), 0U) << a.path;
        }
    }
    // Stopped before the TLS instance starts.
    watch_.Stop();

    // TLS from the configured certificate, checked by openssl against it.
    std::ofstream(dir_.File("tls.yml"))
        << "tls_server_config:\n  cert_file: server.crt\n  key_file: " << dir_.File("server.key")
        << "\n";
    Kitewatch tls;
    ASSERT_TRUE(
        tls.Start({"--hosts", Hosts(), "--listen", std::string(kHere) + ":19618", "--interval", "1",
                   "--timeout", "0.5", "--web-config", dir_.File("tls.yml")}));
    EXPECT_NE(tls.Output().find("https://"), std::string::npos) << tls.Output();
    // -verify_return_error makes a failed certificate check end the handshake. Connection: close
    // lets s_client finish when the server closes. The address and CA file are passed as $0 and
    // $1.
    const RunResult client = RunProgram(
        {"sh", "-c",
         "printf 'GET /metrics HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | "
         "openssl s_client -quiet -connect \"$0\" -CAfile \"$1\" -verify_return_error 2>&1",
         std::string(kHere) + ":19618", dir_.File("server.crt")},
        20s);
    EXPECT_NE(client.out.find("HTTP/1.1 200 OK"), std::string::npos) << client.out;
    EXPECT_NE(client.out.find("kitewatch_build_info"), std::string::npos);
    // Plain HTTP gets no answer from a TLS listener.
    EXPECT_NE(Get(kHere, 19618, "/metrics", {}, 3s).status, 200);
    tls.Stop();
}

// 200 idle connections and clients that send their headers a byte a second: /metrics
// answers within a second all along; more connections than the cap make room.
TEST_F(KitewatchSim, IdleAndSlowClientsDoNotStopMetrics) {
    StartWatch(19619);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const std::string from = "127.3.182." + std::to_string(1 + i / 20);
        const int fd = sim_test::ConnectFrom(from, kHere, 19619);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        const int fd =
            sim_test::ConnectFrom("127.3.183." + std::to_string(1 + i / 10), kHere, 19619);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: slow\r\n\r\n";
    std::atomic<bool> done{false};
    // One byte goes to every slow socket, then the thread waits up to a second in 100 ms steps,
    // checking done so it ends soon after the rounds do. The request is 37 bytes, so at a byte a
    // second it never completes within the rounds, which take roughly 8 × (answer + 0.5 s).
    std::thread trickle([&] {
        for (std::size_t byte = 0; byte < request.size() && !done; ++byte) {
            // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE
            // ending the test.
            for (const int fd : slow) ::send(fd, &request[byte], 1, MSG_NOSIGNAL);
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    double slowest = 0;
    // Eight rounds half a second apart; the slowest answer must take under a second.
    for (int round = 0; round < 8; ++round) {
        const auto start = std::chrono::steady_clock::now();
        HttpAnswer answer = Get(kHere, 19619, "/metrics", {}, 5s);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(answer.status, 200) << "round " << round;
        slowest = std::max(slowest, seconds);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_LT(slowest, 1.0);
    done = true;
    trickle.join();
    // 600 more waiting connections, past the cap of 512: the oldest make room.
    for (int i = 0; i < 600; ++i) {
        const int fd =
            sim_test::ConnectFrom("127.3.184." + std::to_string(1 + i / 30), kHere, 19619);
        if (fd >= 0) idle.push_back(fd);
    }
    HttpAnswer after = Get(kHere, 19619, "/metrics", {}, 5s);
    EXPECT_EQ(after.status, 200);
    for (const int fd : idle) ::close(fd);
    for (const int fd : slow) ::close(fd);
}

TEST_F(KitewatchSim, HostFileChangesAreTakenUpAndAVanishedOneKeepsTheLastFleet) {
    // The host file is written before the start, so the fleet begins with one server.
    std::ofstream(Hosts()) << "127.3.180.2\n";
    StartWatch(19620);
    // Rereads /metrics for up to 5 seconds (50 × 100 ms) until the series has the value.
    const auto metricsHave = [](const std::string& series, double value) {
        for (int i = 0; i < 50; ++i) {
            const std::optional<double> seen = Series(Get(kHere, 19620, "/metrics").body, series);
            if (seen && *seen == value) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    // Rewriting the file is enough for kitewatch to pick up the change; no signal is sent.
    std::ofstream(Hosts()) << "127.3.180.2\n127.3.180.3\n";
    EXPECT_TRUE(metricsHave(Up("127.3.180.3"), 1));
    // With the file gone, the flag drops to 0 while the last fleet's readings stay.
    std::filesystem::remove(Hosts());
    EXPECT_TRUE(metricsHave("kitewatch_hosts_file_ok", 0));
    EXPECT_EQ(Series(Get(kHere, 19620, "/metrics").body, Up("127.3.180.3")), 1.0);
    const nlohmann::json fleet =
        nlohmann::json::parse(Get(kHere, 19620, "/api/fleet").body, nullptr, false);
    EXPECT_EQ(fleet["hosts_file_ok"], false);
    // Both names of the last fleet read are kept.
    EXPECT_EQ(fleet["servers"].size(), 2U);
    // The 1.5-second wait spans at least one one-second poll, so the "not a regular file"
    // complaint is logged before the file returns.
    std::filesystem::create_directory(Hosts());  // unreadable as a host file
    std::this_thread::sleep_for(1500ms);
    std::filesystem::remove(Hosts());
    std::ofstream(Hosts()) << "127.3.180.4\n";
    EXPECT_TRUE(metricsHave("kitewatch_hosts_file_ok", 1));
    EXPECT_TRUE(metricsHave(Up("127.3.180.4"), 1));
    // Stop gives the run's stderr, which holds one line for each trouble with the host file and
    // one for its recovery.
    const RunResult end = watch_.Stop();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_NE(end.err.find("cannot read the host file '" + Hosts() +
                           "': No such file or directory; the last fleet read (2 names) is kept"),
              std::string::npos)
        << end.err;
    EXPECT_NE(end.err.find("not a regular file"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("is read again"), std::string::npos) << end.err;
}

TEST_F(KitewatchSim, SigtermEndsItWithinASecondEvenInAPoll) {
    // Only the silent server is listed, and the five-second timeout keeps the first poll waiting
    // on it while SIGTERM arrives.
    std::ofstream(Hosts()) << "127.3.180.77\n";
    ASSERT_TRUE(watch_.Start(
        {"--hosts", Hosts(), "--listen", std::string(kHere) + ":19621", "--timeout", "5"}));
    std::this_thread::sleep_for(300ms);  // the first poll waits on the silent server
    double seconds = 0;
    // Stop reports how long the process took to end after the signal.
    const RunResult end = watch_.Stop(&seconds);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_LT(seconds, 1.0);
}

TEST(KitewatchCommandLine, HelpVersionAndErrorsNameWhatWasWrong) {
    const std::string path = kitewatch_test::KitewatchPath();
    const RunResult help = RunProgram({path, "--help"}, 10s);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--hosts", "--listen", "--interval", "--timeout", "--web-config",
                               "--allow-actions", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // Help goes to stdout only.
    EXPECT_EQ(help.err, "");
    const RunResult version = RunProgram({path, "--version"}, 10s);
    EXPECT_EQ(version.out, "kitewatch " CORVANE_VERSION "\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    // Usage errors exit with 2 and web-configuration errors with 3. Port 99999 is beyond 65535,
    // and a name such as localhost is refused for --listen. /dev/null alone is rejected with 2 as
    // not a regular file, yet with a bad web configuration the exit is 3, so the web configuration
    // is read before the host file is rejected.
    const Case cases[] = {
        {{"--interval", "0"}, 2, "--interval"},
        {{"--interval", "nan"}, 2, "--interval"},
        {{"--timeout", "x"}, 2, "--timeout"},
        {{"--listen", "localhost:9611"}, 2, "--listen 'localhost:9611'"},
        {{"--listen", "127.0.0.1:99999"}, 2, "port"},
        {{"--colour"}, 2, "--colour"},
        {{"--hosts", "/nonexistent/corvane.ini"}, 2, "cannot read the host file '/nonexistent"},
        {{"--hosts", "/tmp"}, 2, "not a regular file"},
        {{"--hosts", "/dev/null", "--web-config", "/nonexistent.yml"}, 3, "/nonexistent.yml"},
        {{"--hosts", "/dev/null"}, 2, "not a regular file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{path};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(argv, 10s);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
        // Errors go only to stderr.
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // An address it cannot listen on.
    sim_test::TempDir dir;
    std::ofstream(dir.File("corvane.ini")) << "";
    const RunResult busy =
        RunProgram({path, "--hosts", dir.File("corvane.ini"), "--listen", "192.0.2.200:9611"}, 10s);
    EXPECT_EQ(busy.exitCode, 4) << busy.err;
    EXPECT_NE(busy.err.find("cannot listen on 192.0.2.200:9611"), std::string::npos) << busy.err;
}

// Started without --listen, it serves on 127.0.0.1:9611 and nothing else: inside a
// network namespace with an address of its own, that address gets no answer.
TEST(KitewatchDefaults, ListensOnLoopbackOnly) {
    // Skips or fails when the two-namespace network cannot be set up.
    CORVANE_REQUIRE_TWO_HOST_NETWORK(network);
    sim_test::TempDir dir;
    std::ofstream(dir.File("corvane.ini")) << "";
    Kitewatch watch;
    // Runs inside the workstation's namespace with only --hosts given, so the default listen
    // address applies.
    ASSERT_TRUE(watch.Start({"--hosts", dir.File("corvane.ini")},
                            {"ip", "netns", "exec", network->Workstation()}));
    EXPECT_NE(watch.Output().find("http://127.0.0.1:9611/"), std::string::npos);
    int loopback = 0;
    int own = 0;
    // A status of 0 means no answer: within the same namespace, loopback answers and the
    // namespace's own address does not.
    sim_test::InNamespace(network->Workstation(), [&] {
        loopback = Get("127.0.0.1", 9611, "/metrics", {}, 5s).status;
        own =
            Get(test_support::TwoHostNetwork::kWorkstationAddress, 9611, "/metrics", {}, 2s).status;
    });
    int across = 0;
    // From the print server's namespace, the workstation's address gets no answer either.
    sim_test::InNamespace(network->PrintServer(), [&] {
        across =
            Get(test_support::TwoHostNetwork::kWorkstationAddress, 9611, "/metrics", {}, 2s).status;
    });
    EXPECT_EQ(loopback, 200);
    EXPECT_EQ(own, 0);
    EXPECT_EQ(across, 0);
    watch.Stop();
}

}  // namespace
