// The record of changes, read back from a real journald: each command runs in a private
// mount namespace (unshare -m) with tmpfs over /run/systemd, /run/log and /var/log/journal
// and a systemd-journald of its own, and what it wrote is read with journalctl -o json.
// set (done and refused), cancel, restart, config apply and kitewatch's cancel (a web
// user, and a client without one) each write their entries; commands that only read
// write none. Where no journal socket is, an entry goes to /dev/log as RFC 5424 (that
// journald's own syslog socket, standing in for the system logger). Loopback addresses
// 127.3.91.x, kitewatch on port 19691.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::RunProgram;
using test_support::RunResult;

constexpr const char* kSetting = "37b12ac699ba467ea8cacda99e5f9276";
constexpr const char* kRestart = "4f8739e4ec44420d8f28b75f14e75ec4";
constexpr const char* kJobRemoval = "faa556f0576b4b5ba20ecbae159b5b11";

// The start of the script: the namespace's own journal, and its journald running.
// With `Sockets::kSyslog` and `kBoth`, /dev/log (on a /dev of the namespace's own) is its
// syslog socket; with `kSyslog` the native socket is taken away once journald listens.
enum class Sockets { kJournal, kSyslog, kBoth };

std::string JournalStart(const std::string& scratch, Sockets sockets) {
    std::string script =
        "set -u\n"
        "mount -t tmpfs tmpfs /run/systemd && mkdir -p /run/log && mount -t tmpfs tmpfs /run/log "
        "|| exit 90\n"
        "[ ! -d /var/log/journal ] || mount -t tmpfs tmpfs /var/log/journal || exit 90\n";
    if (sockets != Sockets::kJournal) {
        script += "mkdir -p " + scratch + "/dev && mount --bind /dev " + scratch +
                  "/dev && mount -t tmpfs tmpfs /dev || exit 90\n"
                  "for n in null zero random urandom full; do : > /dev/$n; mount --bind " +
                  scratch +
                  "/dev/$n /dev/$n || exit 90; done\n"
                  "ln -s /run/systemd/journal/dev-log /dev/log\n";
    }
    script +=
        "/lib/systemd/systemd-journald > /dev/null 2>&1 & J=$!\n"
        "i=0; while [ ! -S /run/systemd/journal/socket ] && [ $i -lt 200 ]; do sleep 0.05; "
        "i=$((i+1)); done\n"
        "[ -S /run/systemd/journal/socket ] || { kill $J; exit 91; }\n";
    if (sockets == Sockets::kSyslog) script += "rm /run/systemd/journal/socket\n";
    return script;
}

// Runs each step (a shell command) in the namespace, then prints the journal as JSON.
// The entries that carry a CORVANE_ field or the RFC 5424 element, in order.
std::vector<nlohmann::json> Entries(const std::string& scratch, Sockets sockets,
                                    const std::vector<std::string>& steps, std::string* out) {
    std::string script = JournalStart(scratch, sockets);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        script += steps[i] + " || echo '### failed: step " + std::to_string(i + 1) + "'\n";
    }
    script += "sleep 0.3\necho '### journal'\njournalctl -o json --no-pager\nkill $J; wait $J\n";
    const RunResult r =
        RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, 120s);
    *out = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << *out;
    std::vector<nlohmann::json> entries;
    const std::size_t journal = r.out.find("### journal\n");
    EXPECT_NE(journal, std::string::npos) << *out;
    if (journal == std::string::npos) return entries;
    std::istringstream lines(r.out.substr(journal + 12));
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue;
        if (entry.contains("CORVANE_COMMAND") ||
            entry.value("MESSAGE", "").find("corvane@32473") != std::string::npos) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::string Quoted(const std::string& word) {
    return "'" + word + "'";
}

class ChangeRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        if (RunProgram({"unshare", "-m", "true"}, 10s).exitCode != 0) {
            if (test_support::InContinuousIntegration()) FAIL() << "unshare -m is needed";
            GTEST_SKIP() << "no private mount namespace here";
        }
        std::ofstream(dir_.File("devices.conf"))
            << "03212345 127.3.91.2 job=lpt1:report.ps:anna:ws1:1000 "
               "job=lpt2:memo.txt:bob:ws2:1000 job=com1:plan.pdf:cleo:ws3:1000\n"
               "03612345 127.3.91.3\n";
        ASSERT_TRUE(sim_.Start({"--devices", dir_.File("devices.conf"), "--admin",
                                dir_.File("admin"), "--print-rate", "0", "--quiet"}))
            << sim_.Output();
        std::ofstream(dir_.File("hosts")) << "127.3.91.2\n127.3.91.3\n";
    }
    // The number the queue of `port` lists its job in hand under, which a cancel names
    // (as the page does); asked before the namespace's steps, whose cancels come later.
    static std::string JobNumber(const std::string& port) {
        const RunResult r =
            RunProgram({kitectl_test::KitectlPath(), "queue", "127.3.91.2", "--json"}, 20s);
        const nlohmann::json queue = nlohmann::json::parse(r.out, nullptr, false);
        if (queue.is_object() && queue["queues"].is_array()) {
            for (const nlohmann::json& q : queue["queues"]) {
                std::string name = q.value("port", "");
                for (char& c : name) c = static_cast<char>(std::tolower(c));
                if (name == port && q["jobs"].is_array() && !q["jobs"].empty()) {
                    return q["jobs"][0].value("number", "");
                }
            }
        }
        ADD_FAILURE() << "no job listed on " << port << ": " << r.out << r.err;
        return "";
    }
    std::string Kitectl(const std::string& words) const {
        return Quoted(kitectl_test::KitectlPath()) + " " + words + " > /dev/null";
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
};

TEST_F(ChangeRecord, EachChangeIsOneJournalEntryWithItsFieldsAndReadsWriteNone) {
    std::ofstream(dir_.File("site.yaml")) << "servers:\n  127.3.91.3: {parallel_speed: S4}\n";
    const RunResult hash = RunProgram({"htpasswd", "-nbBC", "10", "ops", "secret"}, 20s);
    ASSERT_EQ(hash.exitCode, 0);
    std::ofstream(dir_.File("web.yml"))
        << "basic_auth_users:\n  ops: " << hash.out.substr(hash.out.find(':') + 1) << "\n";
    const std::string hosts = dir_.File("hosts");
    const std::string kitewatch = Quoted(test_support::BinaryDirectory() + "/kitewatch");
    // kitewatch's cancel: its poll seen first, then the removal from the page's origin.
    const auto webCancel = [&](const std::string& port, const std::string& extra,
                               const std::string& user) {
        const std::string url = "http://127.3.91.20:19691";
        return kitewatch + " --hosts " + hosts + " --listen 127.3.91.20:19691 --allow-actions " +
               extra + " > /dev/null 2>&1 & W=$!\n" + "i=0; until curl -sf " + user + " " + url +
               "/api/fleet 2>/dev/null | grep -q 03212345; do sleep 0.1; i=$((i+1)); "
               "[ $i -lt 100 ] || break; done\n"
               "curl -sf " +
               user + " --interface 127.3.91.30 -H 'Origin: " + url +
               "' -d 'host=127.3.91.2&port=" + port + "&job=" + JobNumber(port) + "' " + url +
               "/api/cancel > /dev/null; R=$?\nkill $W; wait $W; [ $R = 0 ]";
    };
    std::string out;
    const std::vector<nlohmann::json> entries =
        Entries(dir_.Path(), Sockets::kJournal,
                {Kitectl("set 127.3.91.2 --speed S2"),
                 Kitectl("set 127.3.91.2 --mask 255.0.255.0 --speed S1") + "; [ $? = 1 ]",
                 Kitectl("cancel 127.3.91.2 LPT1 --yes"), Kitectl("restart 127.3.91.3"),
                 "sleep 6",  // back from its restart
                 Kitectl("config apply " + dir_.File("site.yaml") + " --hosts " + hosts + " --yes"),
                 Kitectl("show 127.3.91.2"), Kitectl("fleet --hosts " + hosts),
                 Kitectl("config plan " + dir_.File("site.yaml") + " --hosts " + hosts),
                 Kitectl("config export --hosts " + hosts), Kitectl("queue 127.3.91.2"),
                 webCancel("lpt2", "", ""),
                 webCancel("com1", "--web-config " + dir_.File("web.yml"), "-u ops:secret")},
                &out);
    EXPECT_EQ(out.find("### failed"), std::string::npos) << out;
    const struct {
        const char* id;
        const char* command;
        const char* server;
        const char* serial;
        const char* field;
        const char* old;
        const char* now;
        const char* result;
        const char* who;  // the operator; empty: the login user
    } expected[] = {
        {kSetting, "set", "127.3.91.2", "03212345", "parallel_speed", "S3", "S2", "done", ""},
        {kSetting, "set", "127.3.91.2", "03212345", "subnet_mask", "255.255.255.0", "255.0.255.0",
         "refused (status 2)", ""},
        {kJobRemoval, "cancel", "127.3.91.2", "03212345", "ports.LPT1.job",
         "report.ps (user anna, host ws1)", "", "done", ""},
        {kRestart, "restart", "127.3.91.3", "", "restart", "", "", "done", ""},
        {kSetting, "config apply", "127.3.91.3", "03612345", "parallel_speed", "S3", "S4", "done",
         ""},
        {kJobRemoval, "cancel", "127.3.91.2", "03212345", "ports.LPT2.job",
         "memo.txt (user bob, host ws2)", "", "done", "127.3.91.30"},
        {kJobRemoval, "cancel", "127.3.91.2", "03212345", "ports.COM1.job",
         "plan.pdf (user cleo, host ws3)", "", "done", "ops"},
    };
    ASSERT_EQ(entries.size(), std::size(expected)) << out;
    const std::string login = entries[0].value("CORVANE_OPERATOR", "");
    EXPECT_FALSE(login.empty());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const nlohmann::json& entry = entries[i];
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry.value("MESSAGE_ID", ""), e.id);
        EXPECT_EQ(entry.value("CORVANE_COMMAND", ""), e.command);
        EXPECT_EQ(entry.value("CORVANE_SERVER", ""), e.server);
        EXPECT_EQ(entry.value("CORVANE_SERIAL", ""), e.serial);
        EXPECT_EQ(entry.value("CORVANE_FIELD", ""), e.field);
        EXPECT_EQ(entry.value("CORVANE_OLD", ""), e.old);
        EXPECT_EQ(entry.value("CORVANE_NEW", ""), e.now);
        EXPECT_EQ(entry.value("CORVANE_RESULT", ""), e.result);
        EXPECT_EQ(entry.value("CORVANE_OPERATOR", ""), *e.who != '\0' ? e.who : login);
        EXPECT_EQ(entry.value("SYSLOG_IDENTIFIER", ""), i < 5 ? "kitectl" : "kitewatch");
    }
    EXPECT_EQ(entries[1].value("PRIORITY", ""), "4");  // a refusal warns
}

// With no journal socket, and with a journal but no libsystemd to reach it with (an empty
// file where the loader looks first stands in for a missing one).
TEST_F(ChangeRecord, WithoutAJournalAnEntryGoesToTheSystemLoggerInRfc5424) {
    ::mkdir(dir_.File("nolib").c_str(), 0755);
    std::ofstream(dir_.File("nolib/libsystemd.so.0")).flush();
    const std::string noLibrary = "LD_LIBRARY_PATH=" + Quoted(dir_.File("nolib")) + " ";
    struct Case {
        bool noJournalSocket;
        const char* oldSpeed;
        const char* newSpeed;
    };
    for (const Case c : {Case{true, "S3", "S5"}, Case{false, "S5", "S2"}}) {
        SCOPED_TRACE(c.noJournalSocket ? "no journal socket" : "no libsystemd");
        const std::string speeds = std::string(c.oldSpeed) + " -> " + c.newSpeed;
        std::string out;
        const std::vector<nlohmann::json> entries =
            Entries(dir_.Path(), c.noJournalSocket ? Sockets::kSyslog : Sockets::kBoth,
                    {(c.noJournalSocket ? "" : noLibrary) +
                     Kitectl(std::string("set 127.3.91.3 --speed ") + c.newSpeed)},
                    &out);
        ASSERT_EQ(entries.size(), 1U) << out;
        EXPECT_EQ(entries[0].value("_TRANSPORT", ""), "syslog");
        const std::string message =
            entries[0].value("MESSAGE", "") + entries[0].value("SYSLOG_IDENTIFIER", "");
        for (const std::string& part :
             {"[corvane@32473 message_id=\"37b12ac699ba467ea8cacda99e5f9276\" "
              "server=\"127.3.91.3\" serial=\"03612345\" field=\"parallel_speed\" old=\"" +
                  std::string(c.oldSpeed) + "\" new=\"" + c.newSpeed + "\" result=\"done\"",
              "kitectl set: 127.3.91.3 (03612345): setting parallel_speed " + speeds + ": done"}) {
            EXPECT_NE(message.find(part), std::string::npos) << entries[0].dump();
        }
    }
}

}  // namespace
