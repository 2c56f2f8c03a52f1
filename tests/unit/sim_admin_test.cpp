// The admin commands' table: the dispatch takes a command by its word and its number of
// arguments and finds the device that SERIAL names, or answers why not (the words that
// fit no command named with the command's usage, as corvane-simctl names them before it
// sends); both help texts list every command of the table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/admin_commands.h"
#include "sim/admin_handler.h"
#include "sim/simctl/command_line.h"

namespace {

using sim::AdminWords;

// A fleet of two devices that answers every command with its name and the device.
class NamingFleet : public sim::AdministeredFleet {
  public:
    [[nodiscard]] std::optional<std::size_t> FindDevice(const std::string& serial) const override {
        if (serial == "03212345") return 0;
        if (serial == "04412345") return 1;
        return std::nullopt;
    }
    std::string ListDevices(const AdminWords& /*w*/, std::size_t d) override {
        return Named("list", d);
    }
    std::string ShowDevice(const AdminWords& /*w*/, std::size_t d) override {
        return Named("show", d);
    }
    std::string SetOffline(const AdminWords& /*w*/, std::size_t d) override {
        return Named("offline", d);
    }
    std::string SetPaperOut(const AdminWords& /*w*/, std::size_t d) override {
        return Named("paper-out", d);
    }
    std::string AddJob(const AdminWords& /*w*/, std::size_t d) override {
        return Named("add-job", d);
    }
    std::string ClearQueue(const AdminWords& /*w*/, std::size_t d) override {
        return Named("clear", d);
    }
    std::string StopDevice(const AdminWords& /*w*/, std::size_t d) override {
        return Named("stop", d);
    }
    std::string StartDevice(const AdminWords& /*w*/, std::size_t d) override {
        return Named("start", d);
    }
    std::string UnaddressDevice(const AdminWords& /*w*/, std::size_t d) override {
        return Named("unaddress", d);
    }
    std::string SetPrintRate(const AdminWords& /*w*/, std::size_t d) override {
        return Named("print-rate", d);
    }

  private:
    static std::string Named(const char* command, std::size_t device) {
        return std::string(command) + " " + std::to_string(device) + "\nok\n";
    }
};

TEST(SimAdminCommands, DispatchTakesWordCountAndDevice) {
    struct Case {
        AdminWords words;
        std::string answer;
    };
    const std::string commands =
        "(list, show, offline, paper-out, add-job, clear, stop, start, unaddress, print-rate or "
        "help)\n";
    const Case cases[] = {
        {{"list"}, "list 0\nok\n"},
        {{"print-rate", "0"}, "print-rate 0\nok\n"},
        {{"show", "04412345"}, "show 1\nok\n"},
        {{"offline", "04412345", "com1", "on"}, "offline 1\nok\n"},
        {{"paper-out", "03212345", "lpt1", "off"}, "paper-out 0\nok\n"},
        {{"add-job", "04412345", "com1", "f", "u", "h", "9"}, "add-job 1\nok\n"},
        {{"clear", "04412345", "com1"}, "clear 1\nok\n"},
        {{"stop", "04412345"}, "stop 1\nok\n"},
        {{"start", "04412345"}, "start 1\nok\n"},
        {{"unaddress", "04412345"}, "unaddress 1\nok\n"},
        // Words that fit no command are named with the command's usage, before any device
        // is looked for.
        {{}, "error: no command " + commands},
        {{"show"}, "error: show: SERIAL missing (usage: show SERIAL)\n"},
        {{"print-rate"}, "error: print-rate: N missing (usage: print-rate N)\n"},
        {{"frobnicate"}, "error: unknown command 'frobnicate' " + commands},
        {{"frobnicate", "03212345"}, "error: unknown command 'frobnicate' " + commands},
        {{"fr\x1b[2Job"}, "error: unknown command 'fr?[2Job' " + commands},
        {{"show", "99999999"}, "error: no device 99999999\n"},
        {{"list", "extra"}, "error: list: unexpected 'extra' (usage: list)\n"},
        {{"list", "03212345"}, "error: list: unexpected '03212345' (usage: list)\n"},
        {{"stop", "03212345", "now"}, "error: stop: unexpected 'now' (usage: stop SERIAL)\n"},
        {{"offline", "99999999", "com1"},
         "error: offline: on|off missing (usage: offline SERIAL PORT on|off)\n"},
        {{"offline", "99999999", "com1", "On"},
         "error: offline: on or off, not 'On' (usage: offline SERIAL PORT on|off)\n"},
    };
    NamingFleet fleet;
    for (const Case& c : cases) {
        const std::string answer = sim::RunAdminCommand(fleet, c.words);
        EXPECT_EQ(answer, c.answer) << (c.words.empty() ? "" : c.words.front());
        // corvane-simctl's check, before it sends: the same words, for what the table tells.
        const auto checked = sim::CheckAdminWords(c.words);
        EXPECT_EQ(checked.has_value(), c.answer.rfind("error: ", 0) == 0 &&
                                           c.answer.find("no device") == std::string::npos);
        if (checked) {
            EXPECT_EQ("error: " + *checked + "\n", c.answer);
        }
    }
}

TEST(SimAdminCommands, BothHelpTextsListEveryCommandOfTheTable) {
    NamingFleet fleet;
    const std::string help = sim::RunAdminCommand(fleet, {"help", "whatever", "follows"});
    const std::string simctl = sim::SimctlUsageText();
    std::string expected;
    for (const sim::AdminCommand& command : sim::AdminCommands()) {
        const std::string usage =
            command.usage.empty() ? std::string(command.word)
                                  : std::string(command.word) + " " + std::string(command.usage);
        expected += usage + "\n";
        EXPECT_NE(simctl.find(usage), std::string::npos) << usage;
    }
    EXPECT_EQ(help, expected + "ok\n");
    // corvane-simctl's lists them under its heading, every line indented, none too wide.
    const std::string summary = sim::AdminCommandSummary("  ", 80);
    EXPECT_NE(simctl.find("\nCommands (see corvane-sim(1)):\n" + summary + "\n"), std::string::npos)
        << simctl;
    std::size_t start = 0;
    while (start < summary.size()) {
        const std::size_t end = summary.find('\n', start);
        const std::string line = summary.substr(start, end - start);
        EXPECT_LE(line.size(), 80U) << line;
        EXPECT_EQ(line.rfind("  ", 0), 0U) << line;
        start = end + 1;
    }
}

TEST(SimAdminHandler, LinesAreDecodedAndAnsweredOneByOne) {
    NamingFleet fleet;
    sim::AdminHandler handler(fleet);
    std::string out;
    EXPECT_EQ(handler.Feed("show 0441", out), sim::HandlerStep::kContinue);
    EXPECT_EQ(out, "") << "half a line waits for the rest";
    EXPECT_EQ(handler.Feed("2345\r\n\nst%61rt\t04412345\nshow %zz\n", out),
              sim::HandlerStep::kContinue);
    EXPECT_EQ(out, "show 1\nok\nstart 1\nok\nerror: bad percent encoding\n");
    out.clear();
    EXPECT_EQ(handler.Feed(std::string(sim::AdminHandler::kMaxLine + 1, 'x'), out),
              sim::HandlerStep::kCloseAfterFlush);
    EXPECT_EQ(out, "error: line too long\n");
}

}  // namespace
