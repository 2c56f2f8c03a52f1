#include "device/queue_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using device::QueueCondition;
using device::QueueDisplay;
using device::QueueState;
using device::ReadQueueReply;
using device::ReadQueueState;

std::vector<std::string> Items(const QueueDisplay& d) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < d.itemCount; ++i) items.emplace_back(d.items[i].data());
    return items;
}

std::vector<std::string> Job(const std::string& file, const std::string& user,
                             const std::string& host, const std::string& time) {
    return {"File: " + file, "User: " + user, "Host: " + host, "Time: " + time, "Delete Print Job"};
}

struct Case {
    std::string reply;
    std::string edit;
    std::vector<std::string> items;
};

TEST(QueueReply, RecognisedBeginningsAndWhatTheyShow) {
    const std::string skipped19 = "(0123456789abcdef) ";  // 19 characters, never read
    const Case cases[] = {
        {"It is printing file report.ps from host ws7 for user anna at 10:42", "Printing ...",
         Job("report.ps", "anna", "ws7", "10:42")},
        {"It is offline " + skipped19 + "a.txt from host h for user u at t", "Off Line ...",
         Job("a.txt", "u", "h", "t")},
        {"It is paper_out " + skipped19 + "b.txt from host h for user u at t", "Paper Out ...",
         Job("b.txt", "u", "h", "t")},
        {"Waiting for NOVELL job from server", "Ready for jobs", {}},
        {"No entries", "Ready for jobs", {}},
        {"No entries in queue lpt1", "Ready for jobs", {}},
        // Letter case matters: not recognised, shown as it stands.
        {"it is printing file x from host h for user u at t",
         "it is printing file x from host h for user u at t",
         {}},
        {"NO ENTRIES", "NO ENTRIES", {}},
        {"lpt1: queue disabled", "lpt1: queue disabled", {}},
        {"It is offline; no entries", "It is offline; no entries", {}},
        {"", "", {}},
        // The file name runs to the first " from " of the whole receive, past a line feed.
        {"It is printing file f\nRank 1 from host h for user u at t", "Printing ...",
         Job("f\nRank 1", "u", "h", "t")},
        // A time in several words yields its first word only.
        {"It is printing file f from host h for user u at Tue Mar 3 10:42:00", "Printing ...",
         Job("f", "u", "h", "Tue")},
        // The file name ends at its first " from "; the tail does not go on with "host".
        {"It is printing file notes from home from host h for user u at t", "Printing ...",
         Job("notes", "", "", "")},
        // The scan stops at the first mismatch: later fields stay empty.
        {"It is printing file f from host h for usr u at t", "Printing ...", Job("f", "", "h", "")},
        {"It is printing file f from host h for user u", "Printing ...", Job("f", "u", "h", "")},
        // White space in the pattern matches any run, including tabs and none.
        {"It is printing file f from   host\th  for user\tu at  t", "Printing ...",
         Job("f", "u", "h", "t")},
        // Values are cut to 33 characters.
        {"It is printing file " + std::string(40, 'F') + " from host " + std::string(40, 'H') +
             " for user " + std::string(40, 'U') + " at " + std::string(40, 'T'),
         "Printing ...",
         Job(std::string(33, 'F'), std::string(33, 'U'), std::string(33, 'H'),
             std::string(33, 'T'))},
        // No " from " at all: the rest of the text is the file name.
        {"It is printing file lonely.txt", "Printing ...", Job("lonely.txt", "", "", "")},
        // A " from " before the file name's start (in the skipped characters) or a reply
        // shorter than the start: an empty file name, never a read outside the text.
        {"It is offline  from host h for user u at t", "Off Line ...", Job("", "u", "h", "t")},
        {"It is offline ", "Off Line ...", Job("", "", "", "")},
        {"It is paper_out x", "Paper Out ...", Job("", "", "", "")},
    };
    for (const Case& c : cases) {
        const QueueDisplay d = ReadQueueReply(c.reply.c_str());
        EXPECT_STREQ(d.editText.data(), c.edit.c_str()) << c.reply;
        EXPECT_EQ(Items(d), c.items) << c.reply;
    }
}

TEST(QueueReply, ReadsNoMoreThan198Characters) {
    // A text longer than a reply can be (as from an unterminated buffer) is read to 198.
    const std::string longText(300, 'z');
    const QueueDisplay d = ReadQueueReply(longText.c_str());
    EXPECT_EQ(std::string(d.editText.data()), std::string(198, 'z'));
}

TEST(QueueReply, StateNamesTheConditionAndTheWholeFields) {
    const std::string skipped19 = "(0123456789abcdef) ";
    const std::string longFile(40, 'F');
    struct StateCase {
        std::string reply;
        QueueCondition condition;
        bool job;
        std::vector<std::string> fields;  // file, user, host, time
    };
    const StateCase cases[] = {
        {"It is printing file " + longFile + " from host ws7 for user anna at 10:42",
         QueueCondition::kPrinting,
         true,
         {longFile, "anna", "ws7", "10:42"}},
        {"It is offline " + skipped19 + "a.txt from host h for user u at t",
         QueueCondition::kOffLine,
         true,
         {"a.txt", "u", "h", "t"}},
        {"It is paper_out " + skipped19 + "b.txt from host h for user u at t",
         QueueCondition::kPaperOut,
         true,
         {"b.txt", "u", "h", "t"}},
        {"Waiting for NOVELL job from server", QueueCondition::kReady, false, {"", "", "", ""}},
        {"No entries", QueueCondition::kReady, false, {"", "", "", ""}},
        {"lpt1: queue disabled", QueueCondition::kOther, false, {"", "", "", ""}},
        // A port off line or out of paper with no job is that all the same.
        {"It is offline; no entries", QueueCondition::kOffLine, false, {"", "", "", ""}},
        {"It is paper_out; no entries", QueueCondition::kPaperOut, false, {"", "", "", ""}},
        {"It is offline", QueueCondition::kOther, false, {"", "", "", ""}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.reply);
        const QueueState state = ReadQueueState(c.reply.c_str());
        EXPECT_EQ(state.condition, c.condition);
        EXPECT_EQ(state.jobInHand, c.job);
        EXPECT_EQ(state.text, c.reply);
        EXPECT_EQ((std::vector<std::string>{std::string(state.file), std::string(state.user),
                                            std::string(state.host), std::string(state.time)}),
                  c.fields);
    }
}

TEST(QueueReply, WholeReplyCountsTheJobsItLists) {
    const std::string first = "It is printing file a.ps from host ws1 for user anna at 09:26:53";
    const std::string heading =
        "Rank   Owner      Job  File                                 Total Size";
    struct Case {
        std::string reply;
        std::size_t jobs;
        std::vector<std::string> lastJob;  // rank, owner, number, file, size
    };
    const Case cases[] = {
        {first + "\n" + heading +
             "\nactive anna       42   a.ps                                 250000 bytes\n"
             "1st    bob        43   memo from may.txt                    1200 bytes\n"
             "2nd    carol      44   x                                    9 bytes\n",
         3,
         {"2nd", "carol", "44", "x", "9 bytes"}},
        // Blank lines are no jobs; a name longer than its column pushes the line along.
        {first + "\n" + heading + "\n\nactive anna 42 memo from may.txt 1200 bytes\n\n",
         1,
         {"active", "anna", "42", "memo from may.txt", "1200 bytes"}},
        // Without a listing the job in hand counts, and nothing without one.
        {first + "\n", 1, {}},
        {"It is offline; no entries\n", 0, {}},
        {"No entries", 0, {}},
        // Lines before the heading are not jobs.
        {first + "\nsomething else\n", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const QueueState state = ReadQueueState(c.reply);
        EXPECT_EQ(state.text, c.reply.substr(0, c.reply.find('\n')));
        EXPECT_EQ(state.JobCount(), c.jobs);
        if (c.lastJob.empty()) continue;
        ASSERT_FALSE(state.jobs.empty());
        const device::ListedJob& last = state.jobs.back();
        EXPECT_EQ((std::vector<std::string>{std::string(last.rank), std::string(last.owner),
                                            std::string(last.number), std::string(last.file),
                                            std::string(last.size)}),
                  c.lastJob);
    }
}

}  // namespace
