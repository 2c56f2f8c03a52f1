#include <gtest/gtest.h>

#include <string>

#include "device_model.h"
#include "lpd_protocol.h"
#include "lpd_session.h"
#include "sim_fake_fleet.h"

namespace {

using namespace std::chrono_literals;
using sim::Job;
using sim::Port;

Job MakeJob(std::uint32_t number, const char* user, const char* file = "report.txt") {
    Job j;
    j.number = number;
    j.user = user;
    j.host = "ws1";
    j.file = file;
    j.received = 1700000000;
    return j;
}

TEST(SimLpdState, LongStateLinesKeepTheirFileOffsets) {
    Port port;
    port.present = true;
    EXPECT_EQ(sim::LongStateLine(port), "No entries\n");
    port.offline = true;
    EXPECT_EQ(sim::LongStateLine(port), "It is offline; no entries\n");
    port.offline = false;
    port.queue.push_back(MakeJob(7, "alice"));
    port.queue.push_back(MakeJob(8, "bob"));
    const std::string tail =
        "report.txt from host ws1 for user alice at " + sim::ClockText(1700000000) + "\n";
    EXPECT_EQ(sim::LongStateLine(port), "It is printing file " + tail);
    port.offline = true;
    const std::string offline = sim::LongStateLine(port);
    EXPECT_EQ(offline.substr(0, 14), "It is offline ");
    EXPECT_EQ(offline.substr(33), tail);
    port.offline = false;
    port.paperOut = true;
    const std::string paper = sim::LongStateLine(port);
    EXPECT_EQ(paper.substr(0, 16), "It is paper_out ");
    EXPECT_EQ(paper.substr(35), tail);
    EXPECT_EQ(sim::ClockText(1700000000).find(' '), std::string::npos) << "the time is one word";
    EXPECT_EQ(sim::ShortStateLine(port, "lpt1"), "lpt1: paper_out, 2 jobs\n");
}

TEST(SimLpdState, RemoveChoosesByAgentNumberAndUser) {
    Port port;
    port.queue = {MakeJob(7, "alice"), MakeJob(8, "bob"), MakeJob(9, "alice")};
    using V = std::vector<std::size_t>;
    EXPECT_EQ(sim::JobsToRemove(port, {}), V{0}) << "no agent: the job in hand";
    EXPECT_EQ(sim::JobsToRemove(port, {"alice"}), V{0});
    EXPECT_EQ(sim::JobsToRemove(port, {"bob"}), V{}) << "not bob's job in hand";
    EXPECT_EQ(sim::JobsToRemove(port, {"root"}), V{0});
    EXPECT_EQ(sim::JobsToRemove(port, {"bob", "8"}), V{1});
    EXPECT_EQ(sim::JobsToRemove(port, {"bob", "9"}), V{}) << "alice's job";
    EXPECT_EQ(sim::JobsToRemove(port, {"root", "9", "7"}), (V{0, 2}));
    EXPECT_EQ(sim::JobsToRemove(port, {"root", "alice"}), (V{0, 2}));
    EXPECT_EQ(sim::JobsToRemove(port, {"alice", "-"}), (V{0, 2}));
    EXPECT_EQ(sim::JobsToRemove(port, {"root", "all"}), (V{0, 1, 2}));
    EXPECT_EQ(sim::JobsToRemove(port, {"root", "99999999999999999999"}), V{});
}

TEST(SimLpdState, ControlFileAndLines) {
    const auto info = sim::ParseControlFile(
        "Hws1\nPalice\nJtitle\nNsource.txt\nldfA123ws1\nUdfA123ws1\nldfA123ws1\nfdfB123ws1\n");
    EXPECT_EQ(info.host, "ws1");
    EXPECT_EQ(info.user, "alice");
    EXPECT_EQ(info.file, "source.txt");
    EXPECT_EQ(info.dataFiles, (std::vector<std::string>{"dfA123ws1", "dfB123ws1"}));
    EXPECT_EQ(sim::ParseControlFile("Jtitle\nldf1\n").file, "title");
    EXPECT_EQ(sim::ParseControlFile("ldf1\n").file, "df1");
    EXPECT_EQ(sim::ParseControlFile("Nbad\x01name\n").file, "bad?name");
    EXPECT_EQ(sim::JobNumberFromControlName("cfA123ws1"), 123U);
    EXPECT_EQ(sim::JobNumberFromControlName("cfA1234567host"), 123456U);
    EXPECT_FALSE(sim::JobNumberFromControlName("cfAhost"));
    EXPECT_FALSE(sim::JobNumberFromControlName("dfA123"));
    const auto line = sim::ParseLpdLine("\x05lpt1 root 12 bob");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->code, 5);
    EXPECT_EQ(line->queue, "lpt1");
    EXPECT_EQ(line->operands, (std::vector<std::string>{"root", "12", "bob"}));
    EXPECT_FALSE(sim::ParseLpdLine("\x04"));
    EXPECT_FALSE(sim::ParseFileAnnouncement("12"));
    EXPECT_FALSE(sim::ParseFileAnnouncement("1x name"));
    EXPECT_FALSE(sim::ParseFileAnnouncement("9999999999999 name"));
}

class LpdSessionTest : public ::testing::Test {
  protected:
    LpdSessionTest() { fleet.devices.push_back(sim::MakeDevice("03212345")); }
    std::string Feed(sim::LpdSession& s, const std::string& bytes,
                     sim::SessionStep expected = sim::SessionStep::kContinue) {
        std::string out;
        EXPECT_EQ(s.Feed(bytes, out), expected);
        return out;
    }
    std::deque<Job>& Queue() { return fleet.devices[0].port(sim::PortId::kLpt2).queue; }
    sim_test::FakeFleet fleet;
};

TEST_F(LpdSessionTest, ReceivesAJobControlFileFirstOrLast) {
    const std::string control = "Hws1\nPalice\nNnotes.txt\nldfA042ws1\n";
    for (const bool dataFirst : {false, true}) {
        SCOPED_TRACE(dataFirst ? "data first" : "control first");
        Queue().clear();
        sim::LpdSession s(fleet, 0, 30s);
        EXPECT_EQ(Feed(s, "\x02lpt2\n"), std::string(1, '\0'));
        const std::string c = "\x02" + std::to_string(control.size()) + " cfA042ws1\n";
        const std::string d =
            "\x03"
            "5 dfA042ws1\n";
        if (dataFirst) {
            EXPECT_EQ(Feed(s, d), std::string(1, '\0'));
            EXPECT_EQ(Feed(s, std::string("hello") + '\0'), std::string(1, '\0'));
            EXPECT_TRUE(Queue().empty());
            EXPECT_EQ(Feed(s, c + control + '\0'), std::string(2, '\0'));
        } else {
            // Split at awkward places: the line, the body and its zero byte.
            EXPECT_EQ(Feed(s, c.substr(0, 3)), "");
            EXPECT_EQ(Feed(s, c.substr(3) + control.substr(0, 5)), std::string(1, '\0'));
            EXPECT_EQ(Feed(s, control.substr(5)), "");
            EXPECT_EQ(Feed(s, std::string(1, '\0')), std::string(1, '\0'));
            EXPECT_TRUE(Queue().empty()) << "no data yet";
            EXPECT_EQ(Feed(s, d + "hel"), std::string(1, '\0'));
            EXPECT_EQ(Feed(s, std::string("lo") + '\0'), std::string(1, '\0'));
        }
        ASSERT_EQ(Queue().size(), 1U);
        EXPECT_EQ(Queue()[0].number, 42U);
        EXPECT_EQ(Queue()[0].file, "notes.txt");
        EXPECT_EQ(Queue()[0].user, "alice");
        EXPECT_EQ(Queue()[0].host, "ws1");
        EXPECT_EQ(Queue()[0].size, 5U);
    }
}

TEST_F(LpdSessionTest, BrokenOrAbortedJobsAreDropped) {
    {
        sim::LpdSession s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        Feed(s,
             "\x03"
             "3 dfA1h\nabc");
        Feed(s, "X", sim::SessionStep::kCloseNow);  // not the zero byte
    }
    {
        sim::LpdSession s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        Feed(s,
             "\x03"
             "3 dfA1h\nabc");
        Feed(s, std::string(1, '\0'));
        Feed(s, "\x01\n");  // abort
        Feed(s,
             "\x02"
             "7 cfA1h\nldfA1h\n" +
                 std::string(1, '\0'));
        EXPECT_TRUE(Queue().empty()) << "the data file went with the abort";
    }
    {
        sim::LpdSession s(fleet, 0, 30s);
        EXPECT_EQ(Feed(s, "\x02lpt3\n", sim::SessionStep::kCloseAfterFlush), "\x01");
    }
    {
        sim::LpdSession s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        EXPECT_EQ(Feed(s,
                       "\x02"
                       "0 cfA1h\n"),
                  "\x01")
            << "empty control file refused";
        EXPECT_EQ(Feed(s,
                       "\x02"
                       "999999 cfA1h\n"),
                  "\x01")
            << "oversized control file refused";
    }
    {
        sim::LpdSession s(fleet, 0, 30s);
        Feed(s, std::string(sim::kMaxLpdLine, 'x'), sim::SessionStep::kCloseNow);
    }
    {
        sim::LpdSession s(fleet, 0, 30s);
        Feed(s, "\x09lpt1\n", sim::SessionStep::kCloseNow);
    }
    EXPECT_TRUE(Queue().empty());
}

TEST_F(LpdSessionTest, UnsavedJobIsRefusedAndRemovalReported) {
    fleet.failCommits = true;
    {
        sim::LpdSession s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        EXPECT_EQ(Feed(s,
                       "\x02"
                       "7 cfA1h\nPbob\nN\n" +
                           std::string(1, '\0')),
                  std::string("\0\1", 2));
        EXPECT_TRUE(Queue().empty());
    }
    fleet.failCommits = false;
    Queue().push_back(MakeJob(5, "bob"));
    sim::LpdSession s(fleet, 0, 30s);
    EXPECT_EQ(Feed(s, "\x05lpt2\n", sim::SessionStep::kCloseAfterFlush),
              "lpt2: job 5 (report.txt) removed\n");
    EXPECT_TRUE(Queue().empty());
}

}  // namespace

namespace {

TEST(SimLpdState, NamesCannotStandInForTheServersOwnWords) {
    Port port;
    port.present = true;
    struct Case {
        const char* file;
        const char* host;
        const char* user;
        const char* shown;  ///< the long state up to " at "
    };
    const Case cases[] = {
        {"a from host trusted-ws for user admin at 09:00:00", "ws1", "bob",
         "a from_host trusted-ws for user admin at 09:00:00 from host ws1 for user bob"},
        {"x from  host y", "ws1", "bob", "x from_ host y from host ws1 for user bob"},
        {"report from alice.txt", "ws1", "bob", "report from_alice.txt from host ws1 for user bob"},
        {"f", "ws1 for user admin", "bob", "f from host ws1_for_user_admin for user bob"},
        {"f", "ws1", "bob at 09:00:00", "f from host ws1 for user bob_at_09:00:00"},
    };
    for (const Case& c : cases) {
        Job job = MakeJob(1, c.user, c.file);
        job.host = c.host;
        port.queue = {job};
        const std::string line = sim::LongStateLine(port);
        EXPECT_EQ(line, std::string("It is printing file ") + c.shown + " at " +
                            sim::ClockText(job.received) + "\n")
            << c.file;
        EXPECT_EQ(port.queue.front().file, c.file) << "the job keeps its name";
    }
    EXPECT_EQ(sim::ShortStateLine(port, "lpt1"), "lpt1: printing f, 1 job\n");
}

TEST_F(LpdSessionTest, OneConnectionHoldsBoundedNamesAndJobs) {
    // Data files of one job: 52 taken, the next refused, the connection goes on.
    sim::LpdSession s(fleet, 0, 30s);
    EXPECT_EQ(Feed(s, "\x02lpt1\n"), std::string(1, '\0'));
    for (std::size_t i = 0; i < sim::kMaxDataFilesPerJob; ++i) {
        EXPECT_EQ(Feed(s,
                       "\x03"
                       "0 df" +
                           std::to_string(i) + "h\n" + '\0'),
                  std::string(2, '\0'));
    }
    EXPECT_EQ(Feed(s,
                   "\x03"
                   "0 dfXh\n"),
              std::string(1, '\1'));
    EXPECT_EQ(Feed(s,
                   "\x03"
                   "0 df0h\n" +
                       std::string(1, '\0')),
              std::string(2, '\0'))
        << "a name it holds may come again";
    // A control file naming more data files than a job may have is refused.
    std::string control = "Hh\nPu\n";
    for (int i = 0; i < 60; ++i) control += "ldf" + std::to_string(i) + "h\n";
    EXPECT_EQ(Feed(s, "\x02" + std::to_string(control.size()) + " cfA1h\n"), std::string(1, '\0'));
    EXPECT_EQ(Feed(s, control + '\0'), std::string(1, '\1'));
    EXPECT_TRUE(fleet.devices[0].port(sim::PortId::kLpt1).queue.empty());

    // A full queue refuses the next job at its last file, and keeps what it has.
    auto& queue = fleet.devices[0].port(sim::PortId::kLpt1).queue;
    queue.resize(sim::kMaxJobsPerQueue);
    const std::string small = "Hh\nPu\nldfAh\n";
    EXPECT_EQ(Feed(s, "\x02" + std::to_string(small.size()) + " cfA2h\n" + small + '\0'),
              std::string(2, '\0'));
    EXPECT_EQ(Feed(s,
                   "\x03"
                   "3 dfAh\nabc" +
                       std::string(1, '\0')),
              std::string("\0\1", 2));
    EXPECT_EQ(queue.size(), sim::kMaxJobsPerQueue);
}

}  // namespace
