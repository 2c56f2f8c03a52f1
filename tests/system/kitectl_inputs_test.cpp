// kitectl's command line: help and version; a table of bad inputs, each refused with a
// message naming what was wrong and the usage status before anything is sent (listeners
// on the server's ports see no connection); a host file read only when it is a regular
// file of bounded size; host names looked up as kitebay looks them up, inside a network
// namespace whose hosts file the test writes, and within the time limit behind a name
// server that drops queries; a server's text in a JSON document with nothing a terminal
// would act on. Loopback address 127.3.70.40.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fake_control_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/two_host_network.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitectl_test::Document;
using kitectl_test::Kitectl;
using test_support::RunResult;
using test_support::TwoHostNetwork;

TEST(KitectlCommandLine, HelpAndVersion) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"show", "--help"},
                                               {"set", "--help"},
                                               {"restart", "--help"},
                                               {"queue", "--help"},
                                               {"cancel", "--help"},
                                               {"assign", "-h"},
                                               {"fleet", "--help"},
                                               {"check", "--help"}}) {
        const RunResult r = Kitectl(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_NE(r.out.find("Usage: kitectl"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const RunResult version = Kitectl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("kitectl ") + CORVANE_VERSION + "\n");
}

TEST(KitectlCommandLine, BadInputsAreRefusedBeforeAnythingIsSent) {
    const std::string host = "127.3.70.40";
    kitectl_test::SilentListener control(host, 1111);
    kitectl_test::SilentListener daemon(host, 515);
    ASSERT_TRUE(control.Listening() && daemon.Listening());
    struct Case {
        std::vector<std::string> args;
        std::string error;  // what standard error must hold
        int code;
    };
    const Case cases[] = {
        {{"set", host, "--report", "lpt3=on"}, "unknown port 'lpt3' (LPT1, LPT2, COM1 or COM2)", 2},
        {{"set", host, "--postscript", "lpt1"}, "PORT=on or PORT=off expected", 2},
        {{"set", host, "--postscript", "lpt1=yes"}, "on or off expected, not 'yes'", 2},
        {{"set", host, "--report", "lpt1=on", "--report", "LPT1=off"}, "LPT1 given twice", 2},
        {{"set", host, "--speed", "S9"}, "invalid speed 'S9' (S1, S2, S3, S4 or S5)", 2},
        {{"set", host, "--speed", "S"}, "invalid speed 'S'", 2},
        {{"set", host, "--baud", "com1=1234"}, "invalid baud rate '1234' (300, 600, 1200", 2},
        {{"set", host, "--baud", "com1=+9600"}, "invalid baud rate '+9600'", 2},
        {{"set", host, "--baud", "lpt1=9600"}, "--baud LPT1: a parallel port", 2},
        {{"set", host, "--address", "1.2.3.256"}, "invalid address '1.2.3.256'", 2},
        {{"set", host, "--address", ""}, "invalid address ''", 2},
        {{"set", host, "--gateway", "10.0.0"}, "invalid gateway '10.0.0'", 2},
        {{"set", host, "--mask", "255.255.255.255"}, "invalid mask '255.255.255.255'", 2},
        {{"set", host}, "nothing to set", 2},
        {{"set", "1.2.3.4.5", "--speed", "S1"}, "invalid address '1.2.3.4.5'", 2},
        {{"show", "127.003.060.0400"}, "invalid address '127.003.060.0400'", 2},
        {{"show"}, "HOST is required", 2},
        {{"show", host, "extra"}, "unexpected argument 'extra'", 2},
        {{"queue", host, "LPT3"}, "unknown port 'LPT3'", 2},
        {{"cancel", host}, "PORT is required", 2},
        {{"cancel", host, "prn"}, "unknown port 'prn'", 2},
        {{"restart", host, "--new-address", "127.3.70.41"}, "only tells --wait where to wait", 2},
        {{"restart", host, "--wait", "--new-address", "printer"}, "--new-address: invalid", 2},
        {{"assign", "1234567", "192.0.2.45"}, "invalid serial number '1234567' (eight digits)", 2},
        {{"assign", "12345678", "192.0.2.255"}, "invalid address '192.0.2.255'", 2},
        {{"assign", "12345678"}, "ADDRESS is required", 2},
        {{"fleet", "--watch", "0"}, "--watch: a number of seconds from 1 to 86400, not '0'", 2},
        {{"show", host, "--timeout", "0"}, "--timeout", 2},
        {{"frobnicate"}, "unknown command 'frobnicate' (show, set, restart", 2},
        {{}, "no command given (show, set, restart", 2},
        {{"check", host, "--warn-jobs", "-1"}, "--warn-jobs '-1': the start is above the end", 3},
        {{"check"}, "a HOST is needed (HOST, -H HOST or --hosts FILE)", 3},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const RunResult r = Kitectl(c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("kitectl: ", 0), 0U) << r.err;
        if (c.code == 2) {
            EXPECT_EQ(r.out, "");
        }

        // The same with --json: one document naming the error.
        std::vector<std::string> json = c.args;
        json.emplace_back("--json");
        const RunResult j = Kitectl(json);
        EXPECT_EQ(j.exitCode, c.code);
        const nlohmann::json doc = Document(j);
        ASSERT_TRUE(doc.is_object()) << j.out;
        EXPECT_EQ(doc["ok"], false);
        EXPECT_EQ(doc["exit_code"], c.code);
        EXPECT_EQ(doc["error"]["kind"], "usage");
        EXPECT_NE(doc["error"]["message"].get<std::string>().find(c.error), std::string::npos);
    }
    EXPECT_FALSE(control.Pending()) << "a refused command line connected to the control port";
    EXPECT_FALSE(daemon.Pending()) << "a refused command line connected to the daemon";
}

// Every number option takes a finite decimal number in its range, and anything else is
// refused while the command line is read, before anything is sent (the listeners see no
// connection), naming the option and what it takes. In range, the command goes on: it
// reaches an address where nothing listens, or a host file that is not there.
TEST(KitectlCommandLine, NumberOptionsTakeAFiniteNumberInTheirRange) {
    const std::string silent = "127.3.70.42";  // refused values must never reach it
    const std::string nobody = "127.3.70.43";  // accepted ones find nothing listening
    kitectl_test::SilentListener control(silent, 1111);
    kitectl_test::SilentListener daemon(silent, 515);
    ASSERT_TRUE(control.Listening() && daemon.Listening());
    sim_test::TempDir dir;
    const std::string hosts = dir.File("hosts.ini");
    std::ofstream(hosts) << silent << "\n";
    const std::string missing = dir.File("missing.ini");

    struct Option {
        std::string command;
        std::vector<std::string> refusedLine;  // the command line without the option
        std::vector<std::string> acceptedLine;
        std::string name;
        std::string takes;
        std::vector<std::string> outOfRange;
        std::vector<std::string> inRange;
        int refusedCode;
        int acceptedCode;    // what the command ends with once it is past its options
        bool first = false;  // given before the command word, as --name=VALUE
    };
    const Option options[] = {
        {"show",
         {"show", silent},
         {"show", nobody},
         "--timeout",
         "a number of seconds from 0.01 to 3600",
         {"0", "0.009", "-1", "3600.5", "1e4"},
         {"0.01", "3600", "2e1", ".5"},
         2,
         3},
        {"show",
         {"show", silent},
         {"show", nobody},
         "--timeout",
         "a number of seconds from 0.01 to 3600",
         {"-0.5"},
         {"1"},
         2,
         3,
         true},
        {"fleet",
         {"fleet", "--hosts", hosts},
         {"fleet", "--hosts", missing},
         "--watch",
         "a number of seconds from 1 to 86400",
         {"0", "0.5", "86401", "-10"},
         {"1", "86400", "2.5"},
         2,
         2},
        {"restart",
         {"restart", silent, "--wait"},
         {"restart", nobody, "--wait"},
         "--wait-limit",
         "a number of seconds from 1 to 3600",
         {"0", "0.99", "3601"},
         {"1", "3600"},
         2,
         3},
    };
    // Not a number, or not a finite one: refused by every number option.
    const std::vector<std::string> notNumbers = {
        "nan",  "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999", "0x1p-3",
        "0x10", "abc", "",     "5s",  " 5",   "1,5",      "5 ",    "1e",     "-"};
    const auto line = [](const Option& option, const std::vector<std::string>& command,
                         const std::string& value) {
        std::vector<std::string> args;
        if (option.first) args.push_back(option.name + "=" + value);
        args.insert(args.end(), command.begin(), command.end());
        if (!option.first) args.insert(args.end(), {option.name, value});
        return args;
    };
    for (const Option& option : options) {
        std::vector<std::string> refused = option.outOfRange;
        refused.insert(refused.end(), notNumbers.begin(), notNumbers.end());
        for (const std::string& value : refused) {
            for (const bool json : {false, true}) {
                std::vector<std::string> args = line(option, option.refusedLine, value);
                if (json) args.emplace_back("--json");
                std::string shown;
                for (const std::string& a : args) shown += "[" + a + "]";
                SCOPED_TRACE(shown);
                const RunResult r = Kitectl(args);
                const std::string message =
                    option.name + ": " + option.takes + ", not '" + value + "'";
                EXPECT_EQ(r.exitCode, option.refusedCode) << r.err;
                EXPECT_EQ(r.err, "kitectl: " + option.command + ": " + message + "\n");
                if (json) {
                    const nlohmann::json doc = Document(r);
                    ASSERT_TRUE(doc.is_object()) << r.out;
                    EXPECT_EQ(doc["error"]["kind"], "usage");
                    EXPECT_EQ(doc["error"]["message"], message);
                } else if (option.refusedCode == 2) {
                    EXPECT_EQ(r.out, "");
                } else {
                    EXPECT_EQ(r.out, "CORVANE UNKNOWN - " + message + "\n");
                }
            }
        }
        for (const std::string& value : option.inRange) {
            std::vector<std::string> args = line(option, option.acceptedLine, value);
            args.emplace_back("--json");
            if (option.name != "--timeout") args.insert(args.end(), {"--timeout", "2"});
            SCOPED_TRACE(option.name + " " + value);
            const RunResult r = Kitectl(args);
            EXPECT_EQ(r.exitCode, option.acceptedCode) << r.err;
            const nlohmann::json doc = Document(r);
            ASSERT_TRUE(doc.is_object()) << r.out;
            EXPECT_EQ(doc.value("/error/message"_json_pointer, std::string()).find(option.name),
                      std::string::npos)
                << r.err;
        }
    }
    EXPECT_FALSE(control.Pending()) << "a refused number reached the control port";
    EXPECT_FALSE(daemon.Pending()) << "a refused number reached the daemon";
}

// A word that names nothing is named as typed, first, with the nearest known word of the
// command in hand (or of kitectl itself) when one is near.
TEST(KitectlCommandLine, AMistypedWordIsNamedAsTypedWithTheNearestKnownWord) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
        int code;
    };
    const Case cases[] = {
        {{"--timout", "2", "show", "ps-hr"},
         "kitectl: show: unknown option '--timout': did you mean --timeout?\n",
         2},
        {{"set", "ps-hr", "--addres", "192.0.2.7"},
         "kitectl: set: unknown option '--addres': did you mean --address?\n",
         2},
        {{"set", "ps-hr", "--post", "lpt1=on"},
         "kitectl: set: unknown option '--post': did you mean --postscript?\n",
         2},
        {{"set", "ps-hr", "--gatway=192.0.2.1"},
         "kitectl: set: unknown option '--gatway': did you mean --gateway?\n",
         2},
        {{"fleet", "--hots", "f.ini"},
         "kitectl: fleet: unknown option '--hots': did you mean --hosts?\n",
         2},
        {{"restart", "ps-hr", "--wait-limt", "5"},
         "kitectl: restart: unknown option '--wait-limt': did you mean --wait-limit?\n",
         2},
        {{"show", "ps-hr", "--JSON"},
         "kitectl: show: unknown option '--JSON': did you mean --json?\n",
         2},
        {{"show", "ps-hr", "--frobnicate"},
         "kitectl: show: unknown option '--frobnicate' (see kitectl show --help)\n",
         2},
        {{"cancel", "ps-hr", "lpt1", "-yq"},
         "kitectl: cancel: unknown option '-q' (see kitectl cancel --help)\n",
         2},
        {{"--wait", "restart", "ps-hr"},
         "kitectl: restart: '--wait' is an option of restart: give it after the command word\n",
         2},
        {{"shwo", "ps-hr"}, "kitectl: unknown command 'shwo': did you mean show?\n", 2},
        {{"show", "ps-hr", "--timeout"}, "kitectl: show: --timeout needs a value: SECONDS\n", 2},
        {{"show", "ps-hr", "--timeout", "--json"},
         "kitectl: show: --timeout needs a value: SECONDS\n",
         2},
        {{"show", "ps-hr", "extra", "more"},
         "kitectl: show: unexpected arguments 'extra' 'more' (see kitectl show --help)\n",
         2},
        {{"check", "ps-hr", "--warn-job", "3"},
         "kitectl: check: unknown option '--warn-job': did you mean --warn-jobs?\n",
         3},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const RunResult r = Kitectl(c.args);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.err, c.error);
    }
}

TEST(KitectlCommandLine, HostFileIsReadOnlyWhenItIsARegularFileOfBoundedSize) {
    sim_test::TempDir dir;
    // A FIFO without a writer would hold the open, /dev/zero the read, forever,
    // /dev/urandom would grow without end; a directory would read as no servers at all.
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.File("large.ini");
    {
        std::ofstream out(large);
        const std::string name = "127.0.0.1\n";
        for (std::size_t size = 0; size <= 16 * 1024 * 1024; size += name.size()) out << name;
    }
    const std::string huge = dir.File("huge.ini");
    std::ofstream(huge) << "127.0.0.1\n";
    ASSERT_EQ(::truncate(huge.c_str(), off_t{100} * 1024 * 1024), 0);
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {dir.Path(), "not a regular file"},  {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"}, {"/dev/urandom", "not a regular file"},
        {large, "larger than 16 MiB"},       {huge, "larger than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = Kitectl({"fleet", "--hosts", c.path}, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err,
                  "kitectl: fleet: cannot read the host file '" + c.path + "': " + c.why + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// Without --hosts, fleet reads ./corvane.ini when there is one, else the packaged
// kitebay's list in $XDG_CONFIG_HOME/corvane (~/.config/corvane by default); with neither,
// it names both places and --hosts.
TEST(KitectlCommandLine, FleetFindsKitebaysHostFileWithoutHosts) {
    sim_test::TempDir dir;
    const std::string home = dir.File("home");
    const std::string config = dir.File("config");
    const std::string work = dir.File("work");
    for (const std::string& made :
         {home, home + "/.config", home + "/.config/corvane", config, config + "/corvane", work}) {
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0) << made;
    }
    // Nothing listens at these addresses: each list is told apart by the host it names.
    const std::string homeList = home + "/.config/corvane/corvane.ini";
    std::ofstream(homeList) << "127.3.70.45\n";
    const std::string configList = config + "/corvane/corvane.ini";
    std::ofstream(configList) << "127.3.70.46\n";
    const auto fleet = [&](const std::vector<std::string>& environment) {
        std::vector<std::string> argv = {"env", "-u", "XDG_CONFIG_HOME"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {kitectl_test::KitectlPath(), "fleet", "--json", "--timeout", "1"});
        test_support::RunOptions options;
        options.workingDirectory = work;
        return test_support::RunProgram(argv, 20s, options);
    };
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string list;  // the file read, as the document names it
        std::string host;  // the host it names
    };
    const Case cases[] = {
        {"from the home directory's configuration", {"HOME=" + home}, homeList, "127.3.70.45"},
        {"XDG_CONFIG_HOME",
         {"HOME=" + home, "XDG_CONFIG_HOME=" + config},
         configList,
         "127.3.70.46"},
        {"XDG_CONFIG_HOME not absolute",
         {"HOME=" + home, "XDG_CONFIG_HOME=config"},
         homeList,
         "127.3.70.45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = fleet(c.environment);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        const nlohmann::json doc = Document(r);
        ASSERT_TRUE(doc.is_object()) << r.out << r.err;
        EXPECT_EQ(doc["hosts_file"], c.list);
        ASSERT_EQ(doc["servers"].size(), 1U);
        EXPECT_EQ(doc["servers"][0]["host"], c.host);
    }
    // A list in the current directory comes first.
    std::ofstream(work + "/corvane.ini") << "127.3.70.47\n";
    RunResult r = fleet({"HOME=" + home});
    nlohmann::json doc = Document(r);
    ASSERT_TRUE(doc.is_object()) << r.out << r.err;
    EXPECT_EQ(doc["hosts_file"], "./corvane.ini");
    EXPECT_EQ(doc["servers"][0]["host"], "127.3.70.47");
    ASSERT_EQ(::unlink((work + "/corvane.ini").c_str()), 0);

    // Neither: both places named, and the option.
    const std::string elsewhere = dir.File("nobody-home");
    r = fleet({"HOME=" + elsewhere});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "kitectl: fleet: no host file: neither ./corvane.ini nor " + elsewhere +
                         "/.config/corvane/corvane.ini is there; name one with --hosts FILE\n");
}

// The same event in the same words, whichever command meets it: a connection refused,
// a server that takes the connection and answers nothing; fleet says it in its table's
// state column and its document's error.
TEST(KitectlCommandLine, EveryCommandSaysTheSameWordsForTheSameEvent) {
    const std::string refused = "127.3.70.48";  // nothing listens
    const std::string silent = "127.3.70.49";   // takes connections, answers nothing
    kitectl_test::SilentListener control(silent, 1111);
    kitectl_test::SilentListener daemon(silent, 515);
    ASSERT_TRUE(control.Listening() && daemon.Listening());
    struct Case {
        std::vector<std::string> args;  // HOST is added after the command word
        std::string whenRefused;
        std::string whenSilent;
    };
    const std::string noConnection = "no answer from ADDRESS (Connection refused)";
    const std::string noIdentity = "ADDRESS did not answer the identity command (timed out)";
    const Case cases[] = {
        {{"show"}, noConnection, noIdentity},
        {{"set", "--speed", "S1"}, noConnection, noIdentity},
        {{"queue"}, noConnection, noIdentity},
        {{"cancel", "lpt1", "--yes"}, noConnection, noIdentity},
        {{"restart", "--wait"}, noConnection, noIdentity},
        // Without --wait the restart command is the first thing sent.
        {{"restart"}, noConnection, "no answer from ADDRESS to the restart command (timed out)"},
    };
    const auto with = [](std::string text, const std::string& address) {
        return text.replace(text.find("ADDRESS"), 7, address);
    };
    for (const Case& c : cases) {
        for (const std::string& address : {refused, silent}) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin() + 1, address);
            args.insert(args.end(), {"--timeout", "0.5"});
            std::string shown;
            for (const std::string& a : args) shown += "[" + a + "]";
            SCOPED_TRACE(shown);
            const std::string message =
                with(address == refused ? c.whenRefused : c.whenSilent, address);
            const RunResult r = Kitectl(args);
            EXPECT_EQ(r.exitCode, 3);
            EXPECT_EQ(r.err, "kitectl: " + c.args.front() + ": " + message + "\n");
            args.emplace_back("--json");
            const nlohmann::json doc = Document(Kitectl(args));
            ASSERT_TRUE(doc.is_object());
            EXPECT_EQ(doc["error"]["message"], message);
        }
    }
    sim_test::TempDir dir;
    const std::string hosts = dir.File("hosts.ini");
    std::ofstream(hosts) << refused << "\n" << silent << "\n";
    const RunResult table = Kitectl({"fleet", "--hosts", hosts, "--timeout", "0.5"});
    EXPECT_NE(table.out.find(refused + "  no answer (Connection refused)\n"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find(silent + "  not identified (timed out)\n"), std::string::npos)
        << table.out;
    const nlohmann::json doc =
        Document(Kitectl({"fleet", "--hosts", hosts, "--timeout", "0.5", "--json"}));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["servers"][0]["error"], "Connection refused");
    EXPECT_EQ(doc["servers"][1]["error"], "timed out");
}

TEST(KitectlCommandLine, HostNamesAreLookedUpAsKitebayLooksThemUp) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    std::string error;
    ASSERT_TRUE(net->WriteHostsFile(net->Workstation(),
                                    "192.0.2.77 ps-finance\n192.0.2.255 ps-broadcast\n", &error))
        << error;
    const std::vector<std::string> in{"ip", "netns", "exec", net->Workstation()};
    struct Case {
        std::string host;
        int code;
        std::string error;
    };
    const Case cases[] = {
        // Found, then asked: nothing answers at that address in the namespaces.
        {"ps-finance", 3, "kitectl: show: no answer from 192.0.2.77 (timed out)\n"},
        {"no-such-printer", 2, "kitectl: show: unknown host 'no-such-printer'\n"},
        {"ps-broadcast", 2,
         "kitectl: show: host 'ps-broadcast' has the address 192.0.2.255, which is not a print "
         "server's address\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Kitectl({"show", c.host, "--timeout", "0.5"}, 20s, in);
        EXPECT_EQ(r.exitCode, c.code) << c.host;
        EXPECT_EQ(r.err, c.error);
    }
}

// A name server that drops queries: a UDP socket on port 53 of a namespace's loopback
// that reads every query and answers none. A child process of its own, inside the
// namespace; it ends with the test, or after two minutes.
class DroppingNameServer {
  public:
    explicit DroppingNameServer(const std::string& ns) {
        const std::string netns = "/run/netns/" + ns;
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::alarm(120);
            // The socket is made once inside: a socket belongs to the namespace it was
            // made in.
            const int space = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
            if (space < 0 || ::setns(space, CLONE_NEWNET) != 0) ::_exit(1);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
                ::_exit(1);
            }
            const char up = 1;
            if (::write(ready[1], &up, 1) != 1) ::_exit(1);
            char query[512];
            for (;;) ::recv(fd, query, sizeof query, 0);
        }
        ::close(ready[1]);
        char up = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &up, 1) == 1;
        ::close(ready[0]);
    }
    ~DroppingNameServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    DroppingNameServer(const DroppingNameServer&) = delete;
    DroppingNameServer& operator=(const DroppingNameServer&) = delete;
    [[nodiscard]] bool Listening() const { return listening_; }

  private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// Behind a name server that drops queries (the resolver's own attempts would take 10 s a
// name), a name not found within --timeout is that server's failure at the limit, and a
// fleet's names are looked up at once, the time it reports counting the lookups. The
// hosts file still answers first.
TEST(KitectlCommandLine, NameLookupsEndWithinTheTimeLimit) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    std::string error;
    ASSERT_TRUE(
        net->WriteResolverFiles(net->Workstation(), "192.0.2.2 ps-printer\n", "127.0.0.1", &error))
        << error;
    const DroppingNameServer dns(net->Workstation());
    ASSERT_TRUE(dns.Listening());
    const std::vector<std::string> in{"ip", "netns", "exec", net->Workstation()};
    using Seconds = std::chrono::duration<double>;

    auto start = std::chrono::steady_clock::now();
    RunResult r = Kitectl({"show", "ps-dropped", "--timeout", "2"}, 40s, in);
    Seconds took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "kitectl: show: unknown host 'ps-dropped'\n");
    EXPECT_GT(took.count(), 1.9);
    EXPECT_LT(took.count(), 3.5);

    sim_test::TempDir dir;
    const std::string hosts = dir.File("hosts.ini");
    std::ofstream(hosts) << "ps-dropped-a\nps-printer\nps-dropped-b\n";
    start = std::chrono::steady_clock::now();
    r = Kitectl({"fleet", "--hosts", hosts, "--timeout", "2", "--json"}, 60s, in);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 3.5);
    const nlohmann::json doc = Document(r);
    ASSERT_FALSE(doc.is_discarded()) << r.out << r.err;
    ASSERT_EQ(doc["servers"].size(), 3U) << r.out;
    EXPECT_EQ(doc["servers"][0]["error"], "unknown host 'ps-dropped-a'");
    EXPECT_EQ(doc["servers"][1]["address"], "192.0.2.2");
    EXPECT_EQ(doc["servers"][1]["error"], "Connection refused");
    EXPECT_EQ(doc["servers"][2]["error"], "unknown host 'ps-dropped-b'");
    EXPECT_GT(doc["summary"]["seconds"].get<double>(), 1.9);
}

TEST(KitectlJson, AServersTextReachesNoTerminalAsControls) {
    // DEL, a CSI as C1 control, a bidirectional override, mark, isolate and the Arabic
    // letter mark, a byte that is no UTF-8, and a letter that is (kept as it is).
    const std::string hostile =
        "r\x7f\xc2\x9b"
        "31m\xe2\x80\xae\xe2\x80\x8f\xe2\x81\xa6\xd8\x9c\xff\xc3\xa9.ps";
    const std::string read =
        "r\x7f\xc2\x9b"
        "31m\xe2\x80\xae\xe2\x80\x8f\xe2\x81\xa6\xd8\x9c\xef\xbf\xbd\xc3\xa9.ps";
    const std::string ip = test_support::UniqueLoopbackAddress(72);
    test_support::FakeControlServer control(ip);
    ASSERT_TRUE(control.Listening());
    const test_support::ScriptedServer daemon(ip, 515, 6, [&hostile](const std::string&) {
        return test_support::ScriptedServer::Answer{"It is printing file " + hostile +
                                                    " from host ws7 for user anna at 1:2:3\n"};
    });
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    sim_test::TempDir dir;
    const std::string hosts = dir.File("hosts.ini");
    std::ofstream(hosts) << ip << "\n";

    // Held whole (queue) and streamed as it is made (fleet).
    const std::vector<std::vector<std::string>> commands = {{"queue", ip, "--json"},
                                                            {"fleet", "--hosts", hosts, "--json"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front());
        const RunResult r = Kitectl(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const std::string raw : {"\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x80\x8f",
                                      "\xe2\x81\xa6", "\xd8\x9c", "\xff"}) {
            EXPECT_EQ(r.out.find(raw), std::string::npos) << testing::PrintToString(raw);
        }
        EXPECT_NE(
            r.out.find("r\\u007f\\u009b31m\\u202e\\u200f\\u2066\\u061c\xef\xbf\xbd\xc3\xa9.ps"),
            std::string::npos)
            << r.out;
        const nlohmann::json doc = Document(r);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        const nlohmann::json& queues =
            args.front() == "queue" ? doc["queues"] : doc["servers"][0]["queues"];
        ASSERT_EQ(queues.size(), 4U) << r.out;
        EXPECT_EQ(queues[0]["job"]["file"], read);
        EXPECT_EQ(queues[0]["text"],
                  "It is printing file " + read + " from host ws7 for user anna at 1:2:3");
    }
}

}  // namespace
