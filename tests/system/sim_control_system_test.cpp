// corvane-sim's control protocol on TCP 1111, over loopback: every command, the
// refusals, restarts with and without a new address, and the state kept across a
// SIGKILL. Each test has loopback addresses 127.3.N.x of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using sim_test::AddressRequest;
using sim_test::Exchange;
using sim_test::Record;
using sim_test::Request;

// Command numbers passed to Request and AddressRequest. Every reply echoes byte 8 of its request
// and carries a status in byte 9, as the loop below checks.
constexpr std::uint8_t kSetIp = 1, kSetMask = 3, kSetGateway = 5, kSetBaud = 10, kRestart = 15,
                       kSetSpeed = 21, kGetSettings = 22, kGetIdentity = 23, kSetPostScript = 24,
                       kSetReport = 26;

// The first eight bytes of a record, which an identity reply fills with the device's serial
// digits, e.g. "03212345". The record must hold at least eight bytes.
std::string Serial(const Record& r) {
    return std::string(r.begin(), r.begin() + 8);
}
// Builds a dotted quad from the four bytes starting at offset. In a settings reply the checks
// below find the address at 92, the mask at 100 and the gateway at 108. offset + 3 must lie inside
// the record.
std::string AddressAt(const Record& r, std::size_t offset) {
    return std::to_string(r[offset]) + "." + std::to_string(r[offset + 1]) + "." +
           std::to_string(r[offset + 2]) + "." + std::to_string(r[offset + 3]);
}

// Two devices in one simulator, each at its own loopback address, so that one can be refused an
// address because the other already holds it.
TEST(SimControlSystem, EveryCommandAndRefusalOverTheWire) {
    sim_test::SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--device", "03212345@127.3.1.2", "--device", "04412345@127.3.1.3", "--quiet"}));
    const std::string a = "127.3.1.2";

    const auto identity = Exchange(a, Request(kGetIdentity));
    ASSERT_TRUE(identity);
    EXPECT_EQ(Serial(*identity), "03212345");
    // A status of 0 means the command was accepted.
    EXPECT_EQ((*identity)[9], 0);
    EXPECT_EQ(Serial(*Exchange("127.3.1.3", Request(kGetIdentity))), "04412345");

    struct Step {
        const char* what;
        Record request;
        std::uint8_t status;
    };
    // Each request paired with the status it must get: 0 accepted, 5 for an address the other
    // device holds, 2 for a value or port out of range, 1 for an unknown command. The new address
    // is accepted only as pending, so every later step can still be sent to a.
    const Step steps[] = {
        {"mask", AddressRequest(kSetMask, 20, "255.255.0.0"), 0},
        {"gateway", AddressRequest(kSetGateway, 28, "127.3.1.1"), 0},
        {"COM2 baud", Request(kSetBaud, 2, 38400), 0},
        {"speed", Request(kSetSpeed, 1, 3), 0},
        {"PostScript COM1", Request(kSetPostScript, 3, 1), 0},
        {"Report LPT2 off", Request(kSetReport, 2, 64), 0},
        {"new address", AddressRequest(kSetIp, 12, "127.3.1.9"), 0},
        {"address of the other device", AddressRequest(kSetIp, 12, "127.3.1.3"), 5},
        {"baud not in the table", Request(kSetBaud, 1, 14400), 2},
        {"speed code 5", Request(kSetSpeed, 1, 5), 2},
        {"port 5", Request(kSetReport, 5, 64), 2},
        {"unknown command", Request(99), 1},
    };
    for (const Step& s : steps) {
        const auto reply = Exchange(a, s.request);
        ASSERT_TRUE(reply) << s.what;
        EXPECT_EQ((*reply)[9], s.status) << s.what;
        // The reply echoes byte 8 of its request, whether it is refused or not.
        EXPECT_EQ((*reply)[8], s.request[8]) << s.what;
    }
    const auto settings = Exchange(a, Request(kGetSettings));
    ASSERT_TRUE(settings);
    // The address was accepted but not taken: offset 92 keeps the starting address until a
    // restart.
    EXPECT_EQ(AddressAt(*settings, 92), "127.3.1.2") << "the new address waits for a restart";
    EXPECT_EQ(AddressAt(*settings, 100), "255.255.0.0");
    EXPECT_EQ(AddressAt(*settings, 108), "127.3.1.1");
    // Speed code 3, set on port 1 in the steps, appears at byte 65.
    EXPECT_EQ((*settings)[65], 3);
    // Bytes 70 to 72 follow ports 1 to 3. The report request with value 64 leaves 0x40 on port 2,
    // PostScript leaves 0x01 on port 3, and port 1 is untouched.
    EXPECT_EQ((*settings)[70], 0x00);
    EXPECT_EQ((*settings)[71], 0x40);
    EXPECT_EQ((*settings)[72], 0x01);
    // From byte 132 on there is one baud code per port: port 1 keeps 6, and port 2's 38400 is
    // stored as code 8.
    EXPECT_EQ((*settings)[132], 6);
    EXPECT_EQ((*settings)[133], 8);

    // A model without COM ports refuses baud rates; several records on one connection.
    std::string two;
    // Both records are sent back to back on one connection, so the simulator must answer each one
    // in turn.
    for (const Record& r : {Request(kSetBaud, 1, 9600), Request(kGetIdentity)}) {
        two.append(r.begin(), r.end());
    }
    // 280 bytes are awaited: two replies of 140 bytes each, the size of a single reply in the
    // deadline test.
    const auto both = sim_test::ControlExchange("127.3.1.3", two, 280);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 280U);
    EXPECT_EQ((*both)[9], 0) << "04412345 has COM1";
    // On this model port 2 is refused with status 2, unlike port 1 just above.
    const auto noCom2 = Exchange("127.3.1.3", Request(kSetBaud, 2, 9600));
    EXPECT_EQ((*noCom2)[9], 2);
}

// The record deadline is cut to 300 ms so that the test waits only briefly.
TEST(SimControlSystem, ShortRecordIsRefusedAfterTheRecordDeadline) {
    sim_test::SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--device", "03212345@127.3.2.2", "--record-timeout-ms", "300", "--quiet"}));
    const Record set = Request(kSetSpeed, 1, 4);
    const auto start = std::chrono::steady_clock::now();
    // Only the first 100 bytes of a whole record are sent, and the exchange then waits for an
    // answer.
    const auto reply =
        sim_test::ControlExchange("127.3.2.2", std::string(set.begin(), set.begin() + 100));
    ASSERT_TRUE(reply);
    // The reply is still a full 140 bytes, with status 3 for the short record.
    ASSERT_EQ(reply->size(), 140U);
    EXPECT_EQ((*reply)[9], 3);
    // A lower bound of 250 ms leaves 50 ms of slack below the 300 ms deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    // The cut record asked for speed 4, but the speed still reads 0, its starting value.
    EXPECT_EQ((*Exchange("127.3.2.2", Request(kGetSettings)))[65], 0) << "nothing changed";
}

TEST(SimControlSystem, RestartKeepsOrMovesTheAddress) {
    sim_test::TempDir dir;
    sim_test::SimProcess sim;
    // A one-second restart time keeps both waits below short.
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.3.2", "--restart-seconds", "1", "--state",
                           dir.File("state"), "--quiet"}));
    // Without a new address: away, then back at the same address.
    const auto restart = Exchange("127.3.3.2", Request(kRestart));
    ASSERT_TRUE(restart);
    EXPECT_EQ((*restart)[9], 0);
    // Eventually polls until the control port stops accepting, within 2 s of the acknowledged
    // restart.
    EXPECT_TRUE(sim_test::Eventually([] { return !sim_test::Accepts("127.3.3.2", 1111); }, 2s));
    // Checked just after the control port went away: the print port 515 is down as well.
    EXPECT_FALSE(sim_test::Accepts("127.3.3.2", 515)) << "the whole device is away";
    EXPECT_TRUE(sim_test::Eventually([] { return sim_test::Accepts("127.3.3.2", 1111); }, 5s));

    // With a new address: back there, and no longer at the old one.
    EXPECT_EQ((*Exchange("127.3.3.2", AddressRequest(kSetIp, 12, "127.3.3.7")))[9], 0);
    // The old address keeps serving after the set; only the restart below moves it.
    EXPECT_TRUE(sim_test::Accepts("127.3.3.2", 1111)) << "the new address waits for a restart";
    EXPECT_EQ((*Exchange("127.3.3.2", Request(kRestart)))[9], 0);
    EXPECT_TRUE(sim_test::Eventually([] { return sim_test::Accepts("127.3.3.7", 1111); }, 5s));
    EXPECT_FALSE(sim_test::Accepts("127.3.3.2", 1111));
    const auto settings = Exchange("127.3.3.7", Request(kGetSettings));
    ASSERT_TRUE(settings);
    EXPECT_EQ(AddressAt(*settings, 92), "127.3.3.7");
    // The print port moved along with the control port.
    EXPECT_TRUE(sim_test::Accepts("127.3.3.7", 515));
}

// A stop that cannot be saved is refused, and a restart already under way still ends normally.
TEST(SimControlSystem, StopRefusedForTheStateFileLeavesTheRestartToEnd) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    const std::string state = dir.File("state");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.9.2", "--restart-seconds", "2", "--state",
                           state, "--admin", admin, "--quiet"}));
    EXPECT_EQ((*Exchange("127.3.9.2", Request(kRestart)))[9], 0);
    // A file size limit no longer than the state's empty journal: no change can be saved.
    const rlimit fileSize{22, 22};
    // prlimit sets the limit on the running simulator, after the restart was acknowledged. From
    // then on its writes to the state file fail.
    ASSERT_EQ(::prlimit(sim.Pid(), RLIMIT_FSIZE, &fileSize, nullptr), 0);
    const auto stop = sim_test::Admin(admin, {"stop", "03212345"});
    // The stop must be saved before it is done, so it is refused with exit 1 and a message on
    // stderr.
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_EQ(stop.err, "corvane-simctl: error: state file not written\n");
    // 6 s leaves ample room for the two-second restart to finish.
    EXPECT_TRUE(sim_test::Eventually([] { return sim_test::Accepts("127.3.9.2", 1111); }, 6s))
        << "the restart ends as if no stop had been asked";
    EXPECT_NE(sim_test::Admin(admin, {"list"}).out.find(" state=serving "), std::string::npos);
}

// Every change is acknowledged before the SIGKILL, so each must come back from the state file. The
// second device has no address and must still be listed.
TEST(SimControlSystem, AcknowledgedStateSurvivesSigkill) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    const std::vector<std::string> args{"--device",     "03212345@127.3.4.2",
                                        "--device",     "06212345",
                                        "--state",      dir.File("state"),
                                        "--admin",      admin,
                                        "--print-rate", "0",
                                        "--quiet"};
    {
        // The scope ends the first simulator object before the second starts with the same
        // arguments and files.
        sim_test::SimProcess sim;
        ASSERT_TRUE(sim.Start(args));
        for (const Record& r :
             {Request(kSetBaud, 1, 1200), Request(kSetSpeed, 1, 2), Request(kSetReport, 4, 64),
              Request(kSetPostScript, 1, 1), AddressRequest(kSetMask, 20, "255.255.255.128"),
              AddressRequest(kSetIp, 12, "127.3.4.5")}) {
            // Each change must return status 0; the address change only becomes pending.
            ASSERT_EQ((*Exchange("127.3.4.2", r))[9], 0);
        }
        EXPECT_EQ(sim_test::Admin(admin, {"offline", "03212345", "com1", "on"}).exitCode, 0);
        EXPECT_EQ(sim_test::Admin(admin, {"add-job", "03212345", "lpt2", "big report.ps", "alice",
                                          "ws1", "4096"})
                      .out,
                  "job 100\n");
        // SIGKILL allows nothing to be saved at exit, so whatever comes back below was already
        // written.
        sim.Kill();
    }
    sim_test::SimProcess again;
    ASSERT_TRUE(again.Start(args));
    const auto settings = Exchange("127.3.4.2", Request(kGetSettings));
    ASSERT_TRUE(settings) << "the pending address is not taken without a restart";
    // 1200 baud on port 1 is code 3, and speed 2 shows at 65. Report value 64 on port 4 sets 0x40
    // at byte 73, and PostScript on port 1 sets 0x01 at byte 70.
    EXPECT_EQ((*settings)[132], 3);
    EXPECT_EQ((*settings)[65], 2);
    EXPECT_EQ((*settings)[73], 0x40);
    EXPECT_EQ((*settings)[70], 0x01);
    EXPECT_EQ(AddressAt(*settings, 100), "255.255.255.128");
    // Only 45 bytes are compared, up to the 'w' of host ws1, so the rest of the line is free to
    // vary. value_or turns a failed request into an empty string.
    EXPECT_EQ(sim_test::LpdRequest("127.3.4.2", "\x04lpt2\n").value_or("").substr(0, 45),
              "It is printing file big report.ps from host w");
    EXPECT_EQ(sim_test::LpdRequest("127.3.4.2",
                                   "\x04"
                                   "com1\n"),
              "It is offline; no entries\n");
    const auto list = sim_test::Admin(admin, {"list"});
    // The pending address survives next to the live one.
    EXPECT_NE(list.out.find("03212345 model=32 ports=lpt1,lpt2,com1,com2 state=serving "
                            "address=127.3.4.2 pending=127.3.4.5"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("06212345 model=62 ports=lpt1,lpt2,com1 state=unaddressed"),
              std::string::npos)
        << list.out;
    // The restart takes the pending address.
    EXPECT_EQ((*Exchange("127.3.4.2", Request(kRestart)))[9], 0);
    // Killed right after the restart is acknowledged, before it can end.
    again.Kill();
    sim_test::SimProcess third;
    ASSERT_TRUE(third.Start(args));
    // No Eventually: the third run must come up at the pending address straight away.
    EXPECT_TRUE(sim_test::Accepts("127.3.4.5", 1111)) << "a restart begun is a restart done";
}

TEST(SimControlSystem, StoppedDeviceAnswersNothingUntilStarted) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.5.2", "--admin", admin, "--quiet"}));
    // A stopped device closes both its control port 1111 and its print port 515; start brings them
    // back.
    EXPECT_EQ(sim_test::Admin(admin, {"stop", "03212345"}).exitCode, 0);
    EXPECT_FALSE(sim_test::Accepts("127.3.5.2", 1111));
    EXPECT_FALSE(sim_test::Accepts("127.3.5.2", 515));
    EXPECT_EQ(sim_test::Admin(admin, {"start", "03212345"}).exitCode, 0);
    EXPECT_TRUE(sim_test::Accepts("127.3.5.2", 1111));
    // Only the simulator knows that the model lacks this port, so the exit code is 1, not the
    // usage error 2.
    const auto bad = sim_test::Admin(admin, {"offline", "03212345", "lpt9", "on"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "corvane-simctl: error: device 03212345 has no port lpt9\n");
    EXPECT_EQ(sim_test::Admin(admin, {"stop", "99999999"}).exitCode, 1);
}

// A 500-byte job at print rate 1000 with a one-second minimum shows as printing at first and is
// gone within the 5 s allowed.
TEST(SimControlSystem, JobsPrintAtTheirRateWhileTheirPortIsReady) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.7.2", "--admin", admin, "--print-rate",
                           "1000", "--min-print-seconds", "1", "--quiet"}));
    for (const char* port : {"lpt1", "com1"}) {
        ASSERT_EQ(sim_test::Admin(admin, {"add-job", "03212345", port, "a.txt", "u", "h", "500"})
                      .exitCode,
                  0);
    }
    // COM1 goes off line after its job was added, so that job is held while LPT1's prints.
    ASSERT_EQ(sim_test::Admin(admin, {"offline", "03212345", "com1", "on"}).exitCode, 0);
    auto state = [](const char* queue) {
        return sim_test::LpdRequest("127.3.7.2", std::string("\x04") + queue + "\n").value_or("");
    };
    // rfind(prefix, 0) == 0 checks that the reply starts with prefix; the time that follows
    // varies.
    EXPECT_EQ(state("lpt1").rfind("It is printing file a.txt from host h for user u at ", 0), 0U);
    EXPECT_TRUE(sim_test::Eventually([&] { return state("lpt1") == "No entries\n"; }, 5s));
    EXPECT_EQ(state("com1").rfind("It is offline and holds the file a.txt from host h", 0), 0U)
        << "an off-line port holds its job";
    // Back on line, the held job prints and the queue empties.
    ASSERT_EQ(sim_test::Admin(admin, {"offline", "03212345", "com1", "off"}).exitCode, 0);
    EXPECT_TRUE(sim_test::Eventually([&] { return state("com1") == "No entries\n"; }, 5s));
}

// Both programs must follow the same conventions: --help on stdout with exit 0, --version, and an
// unknown option reported on stderr with nothing on stdout.
TEST(SimControlSystem, CommandLinesAreConventional) {
    const std::string simctl = test_support::BinaryDirectory() + "/corvane-simctl";
    for (const std::string& program : {sim_test::SimBinary(), simctl}) {
        // The program name is the part after the last slash. With no slash, rfind gives npos, and
        // npos + 1 wraps to 0, which selects the whole string.
        const std::string name = program.substr(program.rfind('/') + 1);
        const auto help = test_support::RunProgram({program, "--help"}, 10s);
        EXPECT_EQ(help.exitCode, 0) << name;
        EXPECT_EQ(help.out.rfind("Usage: " + name + " [", 0), 0U) << help.out;
        EXPECT_EQ(help.err, "");
        const auto version = test_support::RunProgram({program, "--version"}, 10s);
        EXPECT_EQ(version.exitCode, 0);
        // CORVANE_VERSION must be a string literal, joined at compile time with the space and the
        // newline around it.
        EXPECT_EQ(version.out, name + " " CORVANE_VERSION "\n");
        // Given as --colour=red, the error must name only the part before '='.
        const auto wrong = test_support::RunProgram({program, "--colour=red", "list"}, 10s);
        EXPECT_NE(wrong.exitCode, 0);
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err, name + ": unknown option '--colour' (try --help)\n");
    }
    // Both forms of a value; the admin interface shows speeds as kitebay does.
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    // The joined --device=VALUE form, where the other tests pass the option and its value as two
    // words.
    ASSERT_TRUE(sim.Start({"--device=03212345@127.3.8.2", "--admin", admin, "--quiet"}));
    // Codes sent to the device, paired with the names the admin interface must show. The names are
    // not in code order: 0 shows as S3 and 3 as S4.
    const std::pair<std::uint32_t, const char*> speeds[] = {
        {0, "S3"}, {1, "S1"}, {2, "S2"}, {3, "S4"}, {4, "S5"}};
    for (const auto& [code, shown] : speeds) {
        ASSERT_EQ((*Exchange("127.3.8.2", Request(kSetSpeed, 1, code)))[9], 0);
        const auto show =
            test_support::RunProgram({simctl, "--admin=" + admin, "show", "03212345"}, 10s);
        EXPECT_EQ(show.exitCode, 0) << show.err;
        EXPECT_NE(show.out.find(std::string(" speed=") + shown + " "), std::string::npos)
            << code << ": " << show.out;
    }
    // Options with no command after them give exit 2, the same as a bad command line.
    const auto noCommand = test_support::RunProgram({simctl, "--admin", admin}, 10s);
    EXPECT_EQ(noCommand.exitCode, 2);
    EXPECT_EQ(noCommand.err, "corvane-simctl: no command given (try --help)\n");
}

// corvane-simctl checks a command line against the admin commands' table before it sends
// anything: a wrong one exits 2, as its manual page says, naming the command, what is
// wrong (the words missing, by name) and its usage. What only the simulator can tell (no
// such device, no such port) is its answer: exit 1.
TEST(SimControlSystem, SimctlRefusesAWrongCommandLineWithItsUsage) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.11.2", "--admin", admin, "--quiet"}));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // The usage suffix shared by the two offline cases.
    const std::string offline = " (usage: offline SERIAL PORT on|off)\n";
    // The exit-2 cases are command-line errors found before anything is sent. The two exit-1 cases
    // are answers from the simulator.
    const Case cases[] = {
        {{"offline", "03212345", "com1"}, 2, "offline: on|off missing" + offline},
        {{"offline", "03212345"}, 2, "offline: PORT on|off missing" + offline},
        {{"paper-out", "03212345", "lpt1", "yes"},
         2,
         "paper-out: on or off, not 'yes' (usage: paper-out SERIAL PORT on|off)\n"},
        {{"add-job", "03212345", "lpt1", "a.ps", "anna"},
         2,
         "add-job: HOST SIZE missing (usage: add-job SERIAL PORT FILE USER HOST SIZE)\n"},
        {{"show"}, 2, "show: SERIAL missing (usage: show SERIAL)\n"},
        {{"stop", "03212345", "now"}, 2, "stop: unexpected 'now' (usage: stop SERIAL)\n"},
        {{"list", "all", "of them"}, 2, "list: unexpected 'all' 'of them' (usage: list)\n"},
        {{"frobnicate", "03212345"},
         2,
         "unknown command 'frobnicate' (list, show, offline, paper-out, add-job, clear, stop, "
         "start, unaddress, print-rate or help)\n"},
        {{"offline", "99999999", "com1", "on"}, 1, "error: no device 99999999\n"},
        {{"offline", "03212345", "lpt9", "on"}, 1, "error: device 03212345 has no port lpt9\n"},
    };
    // SCOPED_TRACE tags each failure with its command word. No case may write anything to stdout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto r = sim_test::Admin(admin, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, "corvane-simctl: " + c.err);
        EXPECT_EQ(r.out, "");
    }
    // None of the refused commands changed COM1: it still shows its defaults and no jobs.
    const auto show = sim_test::Admin(admin, {"show", "03212345"});
    EXPECT_NE(show.out.find("com1 report=on postscript=off offline=off paper-out=off jobs=0"),
              std::string::npos)
        << show.out;
}

// A user who may not use the simulator's admin socket is told whose it is and how to
// use it, not only "Permission denied".
TEST(SimControlSystem, SimctlSaysWhoMayUseAnAdminSocketItCannotReach) {
    if (::geteuid() != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << "needs root";
        GTEST_SKIP() << "acting as another user needs root";
    }
    // The socket in a directory that anybody may enter, and corvane-simctl where anybody
    // may run it.
    sim_test::TempDir dir;
    // The temporary directory is opened to 0755 so that user 65534 can reach both the socket path
    // and the copied program.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string simctl = dir.File("corvane-simctl");
    std::filesystem::copy_file(test_support::BinaryDirectory() + "/corvane-simctl", simctl);
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.11.3", "--admin", admin, "--quiet"}));
    // setpriv switches to uid and gid 65534 with no supplementary groups before running the copy.
    const auto r = test_support::RunProgram({"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", simctl, "--admin", admin, "list"},
                                            10s);
    // Exit 2, with the sudo hint added after the system's error text.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "corvane-simctl: cannot reach the simulator at " + admin +
                         ": Permission denied; the simulator runs as root, and only root may use "
                         "its admin socket (sudo corvane-simctl ...)\n");
}

// Each case runs the simulator directly and expects it to exit at startup with its message on
// stderr.
TEST(SimControlSystem, StartupErrorsAreClear) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // 16777216 is 2^24, so its low 24 bits match those of 00000000, and the expected message gives
    // both serials one hardware address. The short serial exits 1; the clashes exit 2.
    const Case cases[] = {
        {{"--device", "03212345@127.3.6.2", "--device", "03212345@127.3.6.3"},
         2,
         "corvane-sim: serial number 03212345 is given twice\n"},
        {{"--device", "03212345@127.3.6.2", "--device", "04412345@127.3.6.2"},
         2,
         "corvane-sim: devices 03212345 and 04412345 both use address 127.3.6.2\n"},
        {{"--device", "00000000", "--device", "16777216"},
         2,
         "corvane-sim: devices 00000000 and 16777216 have the same hardware address "
         "00:00:5C:00:00:00\n"},
        {{"--device", "0321234@127.3.6.2"},
         1,
         "corvane-sim: --device 0321234@127.3.6.2: serial number '0321234' is not 8 digits\n"},
    };
    for (const Case& c : cases) {
        // argv holds the simulator's path first, then the case's arguments.
        std::vector<std::string> argv{sim_test::SimBinary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test_support::RunProgram(argv, 10s);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
    }
    // Two simulators cannot serve the same address: the second says why.
    sim_test::SimProcess first;
    // The first simulator holds TCP 1111 on 127.3.6.4. The second, run without --quiet, must exit
    // 2 naming that address and port.
    ASSERT_TRUE(first.Start({"--device", "03212345@127.3.6.4", "--quiet"}));
    const auto second =
        test_support::RunProgram({sim_test::SimBinary(), "--device", "04412345@127.3.6.4"}, 10s);
    EXPECT_EQ(second.exitCode, 2);
    // find rather than equality, so stderr may hold other lines besides this message.
    EXPECT_NE(second.err.find("cannot listen at 127.3.6.4 TCP port 1111: Address already in use"),
              std::string::npos)
        << second.err;
}

}  // namespace
