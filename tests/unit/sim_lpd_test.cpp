/*
 * Checks the simulator's LPD side: the long and short state replies and job table built from a
 * Port's queue, which jobs a removal picks, the parsers for control files, command lines and file
 * announcements, and LpdHandler, which takes bytes in chunks of any size, appends its answer to an
 * output string and returns a HandlerStep saying whether to go on, close after flushing or close
 * at once. MakeJob fixes host and time so the expected text can be written out in full. The
 * fixture's FakeFleet holds one device, serial 03212345, whose lpt1 and lpt2 queues take jobs
 * while lpt3 is refused. Throughout, one zero byte accepts a line or file and a byte 1 refuses it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device/queue_reply.h"
#include "sim/device_model.h"
#include "sim/lpd_handler.h"
#include "sim/lpd_protocol.h"
#include "tests/unit/sim_fake_fleet.h"

namespace {

using namespace std::chrono_literals;
using sim::Port;
using sim::PrintJob;

// Every job comes from ws1 at the same received time, so the state line's tail is always the file,
// ws1, the user and ClockText(1700000000); size stays at its default, which the table shows as 0
// bytes.
PrintJob MakeJob(std::uint32_t number, const char* user, const char* file = "report.txt") {
    PrintJob j;
    j.number = number;
    j.user = user;
    j.host = "ws1";
    j.file = file;
    j.received = 1700000000;
    return j;
}

// The offline line has "It is offline " (14 characters) and the file at offset 33, the paper_out
// line "It is paper_out " (16) and the file at 35: in both, 19 characters follow the state word,
// so the file name sits at a fixed distance from it.
TEST(SimLpdState, LongStateFirstLinesKeepTheirFileOffsets) {
    Port port;
    port.present = true;
    // An empty queue yields a single line, not a table header.
    EXPECT_EQ(sim::LongStateReply(port), "No entries\n");
    port.offline = true;
    EXPECT_EQ(sim::LongStateReply(port), "It is offline; no entries\n");
    port.offline = false;
    port.queue.push_back(MakeJob(7, "alice"));
    port.queue.push_back(MakeJob(8, "bob"));
    const std::string tail =
        "report.txt from host ws1 for user alice at " + sim::ClockText(1700000000) + "\n";
    // Renders again on each call, so every check sees the flags as set just before; the + 1 keeps
    // the newline in the compared line.
    const auto firstLine = [&port] {
        const std::string reply = sim::LongStateReply(port);
        return reply.substr(0, reply.find('\n') + 1);
    };
    EXPECT_EQ(firstLine(), "It is printing file " + tail);
    port.offline = true;
    const std::string offline = firstLine();
    EXPECT_EQ(offline.substr(0, 14), "It is offline ");
    EXPECT_EQ(offline.substr(33), tail);
    port.offline = false;
    port.paperOut = true;
    const std::string paper = firstLine();
    EXPECT_EQ(paper.substr(0, 16), "It is paper_out ");
    EXPECT_EQ(paper.substr(35), tail);
    // A reader that splits the line on spaces gets the time as one field.
    EXPECT_EQ(sim::ClockText(1700000000).find(' '), std::string::npos) << "the time is one word";
    const std::string brief = sim::ShortStateReply(port, "lpt1");
    // The short reply still counts both jobs while the port is out of paper.
    EXPECT_EQ(brief.substr(0, brief.find('\n') + 1), "lpt1: paper_out, 2 jobs\n");
}

// The job in hand ranks "active" and the rest 1st, 2nd and so on; a value wider than its column
// pushes the later columns right with a single space instead of being cut.
TEST(SimLpdState, StateRepliesListEveryJobAfterTheFirstLine) {
    Port port;
    port.present = true;
    port.queue = {MakeJob(7, "alice"), MakeJob(8, "bob", "memo.txt"),
                  MakeJob(123456, "a-rather-long-user-name", "quarterly figures.ps")};
    port.queue[0].size = 2048;
    port.queue[1].size = 512;
    const std::string table =
        "Rank   Owner      Job  File                                 Total Size\n"
        "active alice      7    report.txt                           2048 bytes\n"
        "1st    bob        8    memo.txt                             512 bytes\n"
        "2nd    a-rather-long-user-name 123456 quarterly figures.ps                 0 bytes\n";
    const std::string tail =
        "report.txt from host ws1 for user alice at " + sim::ClockText(1700000000) + "\n";
    EXPECT_EQ(sim::LongStateReply(port), "It is printing file " + tail + table);
    EXPECT_EQ(sim::ShortStateReply(port, "lpt1"), "lpt1: printing report.txt, 3 jobs\n" + table);
    // A port that holds its job prints none: every job waits its rank.
    port.paperOut = true;
    const std::string held = sim::JobTable(port);
    EXPECT_NE(held.find("\n1st    alice      7 "), std::string::npos) << held;
    EXPECT_NE(held.find("\n3rd    a-rather"), std::string::npos) << held;

    // A full queue of the longest names: ranks read as a daemon's, the reply bounded.
    port.paperOut = false;
    port.queue.clear();
    // Worst case for size: kMaxJobsPerQueue jobs whose user and file both have the longest allowed
    // length.
    const std::string longest(sim::kMaxJobText, 'x');
    for (std::uint32_t i = 0; i < sim::kMaxJobsPerQueue; ++i) {
        port.queue.push_back(MakeJob(i, longest.c_str(), longest.c_str()));
    }
    const std::string full = sim::LongStateReply(port);
    // 11th to 13th take "th" although they end in 1 to 3, while 21st to 23rd follow the usual
    // endings.
    for (const char* rank :
         {"\n11th ", "\n12th ", "\n13th ", "\n21st ", "\n22nd ", "\n23rd ", "\n99th "}) {
        EXPECT_NE(full.find(rank), std::string::npos) << rank;
    }
    // One first line, one header and one row per job: 102 newlines means 100 rows, the first
    // "active" and the last ranked 99th.
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 2 + 100);
    EXPECT_LT(full.size(), 40000U);
}

// The device-side reader sees only the first 198 characters, so the state word, the job in hand
// and the start of the table must all fit within them for each condition.
TEST(SimLpdState, KitebayStillReadsTheJobInHandFromTheFirstReceive) {
    Port port;
    port.present = true;
    port.queue = {MakeJob(7, "alice"), MakeJob(8, "bob", "memo.txt")};
    // Each case pairs the port's two flags with the condition the reader should report.
    struct Case {
        bool offline;
        bool paperOut;
        device::QueueCondition condition;
    };
    const Case cases[] = {{false, false, device::QueueCondition::kPrinting},
                          {true, false, device::QueueCondition::kOffLine},
                          {false, true, device::QueueCondition::kPaperOut}};
    for (const Case& c : cases) {
        port.offline = c.offline;
        port.paperOut = c.paperOut;
        // kitebay takes the first receive of at most 199 bytes, as text of at most 198.
        const std::string firstReceive = sim::LongStateReply(port).substr(0, 198);
        ASSERT_GT(firstReceive.find("\nRank "), 0U) << "the table is in the first receive";
        const device::QueueState state = device::ReadQueueState(firstReceive.c_str());
        EXPECT_EQ(state.condition, c.condition);
        EXPECT_TRUE(state.jobInHand);
        EXPECT_EQ(state.file, "report.txt");
        EXPECT_EQ(state.user, "alice");
        EXPECT_EQ(state.host, "ws1");
        EXPECT_EQ(state.time, sim::ClockText(1700000000));
        // The display reader turns the same text into kJobItemCount items, the first naming the
        // file.
        const device::QueueDisplay shown = device::ReadQueueReply(firstReceive.c_str());
        EXPECT_EQ(shown.itemCount, device::kJobItemCount);
        EXPECT_STREQ(shown.items[0].data(), "File: report.txt");
    }
}

// The first operand is the asking agent; later operands are job numbers or user names, and the
// result lists queue indices. With no agent, or the agent alone, only the job in hand is picked,
// and only if it is the agent's, except for root. "-" takes all the agent's own jobs, "all" lets
// root take every job, and a number too large to read matches none.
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

// H gives the host, P the user and N the shown name, with J and then the first data file as
// fallbacks; l and f lines list data files once each in order, U lines add none, and control
// characters become '?'.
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
    // The job number is read from the digits after the "cf" and letter prefix, at most six of
    // them, so "1234567" yields 123456; no digits or a "df" name yields none.
    EXPECT_EQ(sim::JobNumberFromControlName("cfA123ws1"), 123U);
    EXPECT_EQ(sim::JobNumberFromControlName("cfA1234567host"), 123456U);
    EXPECT_FALSE(sim::JobNumberFromControlName("cfAhost"));
    EXPECT_FALSE(sim::JobNumberFromControlName("dfA123"));
    // The first byte is the command code, the first word the queue and the remaining words the
    // operands; a line with no queue is rejected.
    const auto line = sim::ParseLpdLine("\x05lpt1 root 12 bob");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->code, 5);
    EXPECT_EQ(line->queue, "lpt1");
    EXPECT_EQ(line->operands, (std::vector<std::string>{"root", "12", "bob"}));
    EXPECT_FALSE(sim::ParseLpdLine("\x04"));
    // An announcement needs a count, all digits and small enough to read, then a name.
    EXPECT_FALSE(sim::ParseFileAnnouncement("12"));
    EXPECT_FALSE(sim::ParseFileAnnouncement("1x name"));
    EXPECT_FALSE(sim::ParseFileAnnouncement("9999999999999 name"));
}

class LpdHandlerTest : public ::testing::Test {
  protected:
    // Serial 03212345 decides which ports this one device has, and so which queues accept jobs.
    LpdHandlerTest() { fleet.devices.push_back(sim::MakeDevice("03212345")); }
    // Checks the step returned for each chunk and hands back only what this chunk produced.
    std::string Feed(sim::LpdHandler& s, const std::string& bytes,
                     sim::HandlerStep expected = sim::HandlerStep::kContinue) {
        std::string out;
        EXPECT_EQ(s.Feed(bytes, out), expected);
        return out;
    }
    std::deque<PrintJob>& Queue() { return fleet.devices[0].port(sim::PortId::kLpt2).queue; }
    sim_test::FakeFleet fleet;
};

// Both state commands answer in full and ask to close after flushing; four newlines are the first
// line, the header and the two job rows.
TEST_F(LpdHandlerTest, StateRepliesLeaveWholeInOneAnswer) {
    Queue() = {MakeJob(7, "alice"), MakeJob(8, "bob")};
    const Port& lpt2 = fleet.devices[0].port(sim::PortId::kLpt2);
    for (const char* request : {"\x04lpt2\n", "\x03lpt2\n"}) {
        sim::LpdHandler s(fleet, 0, 30s);
        const std::string reply = Feed(s, request, sim::HandlerStep::kCloseAfterFlush);
        EXPECT_EQ(reply,
                  request[0] == 4 ? sim::LongStateReply(lpt2) : sim::ShortStateReply(lpt2, "lpt2"));
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 4);
    }
}

// Command 2 opens a receive on lpt2; within it, subcommand 2 announces the control file and 3 a
// data file, each as "count name". The announcement gets one zero byte, the body plus its trailing
// zero byte another, and the job enters the queue only once the control file and every data file
// it names have arrived, in either order. Number 42 comes from cfA042ws1 and size 5 from the data
// body.
TEST_F(LpdHandlerTest, ReceivesAJobControlFileFirstOrLast) {
    const std::string control = "Hws1\nPalice\nNnotes.txt\nldfA042ws1\n";
    for (const bool dataFirst : {false, true}) {
        SCOPED_TRACE(dataFirst ? "data first" : "control first");
        Queue().clear();
        sim::LpdHandler s(fleet, 0, 30s);
        EXPECT_EQ(Feed(s, "\x02lpt2\n"), std::string(1, '\0'));
        const std::string c = "\x02" + std::to_string(control.size()) + " cfA042ws1\n";
        const std::string d =
            "\x03"
            "5 dfA042ws1\n";
        if (dataFirst) {
            EXPECT_EQ(Feed(s, d), std::string(1, '\0'));
            EXPECT_EQ(Feed(s, std::string("hello") + '\0'), std::string(1, '\0'));
            EXPECT_TRUE(Queue().empty());
            // Announcement and body arrive in one chunk, so the answer holds both
            // acknowledgements.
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

// Each block uses a fresh handler; the last check confirms no block left a job in the lpt2 queue.
TEST_F(LpdHandlerTest, BrokenOrAbortedJobsAreDropped) {
    {
        sim::LpdHandler s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        Feed(s,
             "\x03"
             "3 dfA1h\nabc");
        // A body must be followed by a zero byte; anything else ends the connection at once.
        Feed(s, "X", sim::HandlerStep::kCloseNow);  // not the zero byte
    }
    {
        sim::LpdHandler s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        Feed(s,
             "\x03"
             "3 dfA1h\nabc");
        Feed(s, std::string(1, '\0'));
        // Subcommand 1 discards the data files received so far, so the later control file names a
        // file that is no longer held and no job forms.
        Feed(s, "\x01\n");  // abort
        Feed(s,
             "\x02"
             "7 cfA1h\nldfA1h\n" +
                 std::string(1, '\0'));
        EXPECT_TRUE(Queue().empty()) << "the data file went with the abort";
    }
    {
        sim::LpdHandler s(fleet, 0, 30s);
        // The device has no lpt3, so the receive is refused and the connection closes once the
        // refusal is sent.
        EXPECT_EQ(Feed(s, "\x02lpt3\n", sim::HandlerStep::kCloseAfterFlush), "\x01");
    }
    {
        sim::LpdHandler s(fleet, 0, 30s);
        Feed(s, "\x02lpt2\n");
        // A bad announcement length is refused with a byte 1 but the connection stays open, as the
        // second announcement still gets its answer.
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
        sim::LpdHandler s(fleet, 0, 30s);
        // A line of kMaxLpdLine bytes without a newline closes the connection rather than waiting
        // for more.
        Feed(s, std::string(sim::kMaxLpdLine, 'x'), sim::HandlerStep::kCloseNow);
    }
    {
        sim::LpdHandler s(fleet, 0, 30s);
        // An unknown command code closes the connection at once.
        Feed(s, "\x09lpt1\n", sim::HandlerStep::kCloseNow);
    }
    EXPECT_TRUE(Queue().empty());
}

TEST_F(LpdHandlerTest, UnsavedJobIsRefusedAndRemovalReported) {
    // With commits failing, the control file's body completes a job that cannot be saved: the
    // announcement gets its zero byte and the body a byte 1, and nothing stays queued.
    fleet.failCommits = true;
    {
        sim::LpdHandler s(fleet, 0, 30s);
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
    sim::LpdHandler s(fleet, 0, 30s);
    // Removal without an agent takes the job in hand and reports its number and file.
    EXPECT_EQ(Feed(s, "\x05lpt2\n", sim::HandlerStep::kCloseAfterFlush),
              "lpt2: job 5 (report.txt) removed\n");
    EXPECT_TRUE(Queue().empty());
}

}  // namespace

namespace {

// In the first line, host and user have every space turned to '_'. In the file name, each word
// "from" gets '_' in place of the space after it, or one appended at the end, so no name can form
// " from host". An empty name shows as "-". The stored job keeps its original name, and the reader
// recovers exactly ReportedFile and ReportedWord of the names.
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
        // A name ending where the server's words begin, or no name at all.
        {"x from", "ws1", "bob", "x from_ from host ws1 for user bob"},
        {"from x", "ws1", "bob", "from_x from host ws1 for user bob"},
        {"from", "ws1", "bob", "from_ from host ws1 for user bob"},
        {"", "ws1", "bob", "- from host ws1 for user bob"},
        {"f", "", "bob", "f from host - for user bob"},
        {"f", "ws1", "", "f from host ws1 for user -"},
    };
    for (const Case& c : cases) {
        PrintJob job = MakeJob(1, c.user, c.file);
        job.host = c.host;
        port.queue = {job};
        const std::string reply = sim::LongStateReply(port);
        const std::string line = reply.substr(0, reply.find('\n') + 1);
        EXPECT_EQ(line, std::string("It is printing file ") + c.shown + " at " +
                            sim::ClockText(job.received) + "\n")
            << c.file;
        EXPECT_EQ(port.queue.front().file, c.file) << "the job keeps its name";
        // kitebay reads back exactly the names shown.
        const device::QueueState read = device::ReadQueueState(line.c_str());
        EXPECT_EQ(read.file, sim::ReportedFile(c.file)) << c.file;
        EXPECT_EQ(read.host, sim::ReportedWord(c.host)) << c.host;
        EXPECT_EQ(read.user, sim::ReportedWord(c.user)) << c.user;
        EXPECT_EQ(read.time, sim::ClockText(job.received));
    }
    const std::string brief = sim::ShortStateReply(port, "lpt1");
    // With one job the short reply says "1 job", in the singular.
    EXPECT_EQ(brief.substr(0, brief.find('\n') + 1), "lpt1: printing f, 1 job\n");
}

// One connection may hold at most kMaxDataFilesPerJob data file names. A new name beyond that is
// refused with a byte 1 while the connection stays open, and a name already held is accepted
// again.
TEST_F(LpdHandlerTest, OneConnectionHoldsBoundedNamesAndJobs) {
    // Data files of one job: 52 taken, the next refused, the connection goes on.
    sim::LpdHandler s(fleet, 0, 30s);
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
    // Sixty distinct data files is more than the limit, so the announcement is accepted but the
    // body is refused.
    for (int i = 0; i < 60; ++i) control += "ldf" + std::to_string(i) + "h\n";
    EXPECT_EQ(Feed(s, "\x02" + std::to_string(control.size()) + " cfA1h\n"), std::string(1, '\0'));
    EXPECT_EQ(Feed(s, control + '\0'), std::string(1, '\1'));
    EXPECT_TRUE(fleet.devices[0].port(sim::PortId::kLpt1).queue.empty());

    // A full queue refuses the next job at its last file, and keeps what it has.
    auto& queue = fleet.devices[0].port(sim::PortId::kLpt1).queue;
    // Filling lpt1 to kMaxJobsPerQueue: the control file is still accepted, and the refusal comes
    // only when the last data file would complete the job.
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
