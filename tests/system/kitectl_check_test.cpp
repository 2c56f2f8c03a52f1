// kitectl check by the monitoring plugin guidelines, against corvane-sim and a fake
// control responder: thresholds in the guidelines' ranges on the response time and on
// the jobs of each port, -H, -t SECONDS[:STATE], performance data in the guidelines'
// form that no server text can forge; and the check run by a real monitoring engine
// (Nagios 4) as a service check, its recorded state and performance data read back.
// Loopback addresses 127.3.19.x.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_control_server.h"
#include "tests/system/kitectl_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitectl_test::Kitectl;
using test_support::RunProgram;
using test_support::RunResult;

// What the guidelines allow after '|': label=value[unit];[warn];[crit];[min] with labels
// of letters, digits and underscores, numbers without exponent, ranges of the grammar.
bool GuidelinePerformanceData(const std::string& data) {
    // Each datum is a label, an integer or decimal value with an optional "s" unit, then warn and
    // crit ranges in the @start:end form with "~" as a start, and a min of 0. For example,
    // "lpt1_jobs=3;2;2.5;0" and "time=0.012s;~:0;;0" both match.
    static const std::regex datum(
        "[A-Za-z0-9_]+=-?[0-9]+(\\.[0-9]+)?(s)?;(@?(~|-?[0-9.]+)?:?(-?[0-9.]+)?)?;"
        "(@?(~|-?[0-9.]+)?:?(-?[0-9.]+)?)?;0");
    std::istringstream words(data);
    std::string word;
    int count = 0;
    // Words are split on whitespace, and each must match whole. One bad word rejects the entire
    // data.
    while (words >> word) {
        if (!std::regex_match(word, datum)) return false;
        ++count;
    }
    // Data with no words is rejected, so a status line with nothing after '|' fails.
    return count > 0;
}

// StartSim must run before Simctl, since Simctl reaches the simulator through the admin path that
// StartSim passes it.
class KitectlCheck : public ::testing::Test {
  protected:
    void StartSim(const std::string& devices) {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // simulator reads the file. Each line holds a serial and an address.
        std::ofstream(dir_.File("devices.conf")) << devices;
        ASSERT_TRUE(sim_.Start({"--devices", dir_.File("devices.conf"), "--admin",
                                dir_.File("admin"), "--print-rate", "0", "--quiet"}))
            << sim_.Output();
    }
    void Simctl(const std::vector<std::string>& args) {
        ASSERT_EQ(sim_test::Admin(dir_.File("admin"), args).exitCode, 0);
    }

    // dir_ is declared first, so sim_ is destroyed before dir_ because members are destroyed in
    // reverse order.
    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
};

TEST_F(KitectlCheck, ThresholdsInTheGuidelinesRanges) {
    // Three jobs on LPT1 of a model with LPT1 and LPT2.
    StartSim("02512345 127.3.19.2\n");
    // Three jobs on LPT1 give jobs=3 and lpt1_jobs=3, and leave LPT2 at 0.
    for (const char* file : {"a.ps", "b.ps", "c.ps"}) {
        Simctl({"add-job", "02512345", "lpt1", file, "anna", "ws7", "100"});
    }
    // A WARNING or CRITICAL line begins with what alerted, then the rest after a full
    // stop; '#' stands for the response time.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;      // after "127.3.19.2 02512345: "
        std::string performance;  // what follows "time=N.NNNs;"
    };
    const std::string fine = "LPT1 printing (3 jobs), LPT2 ready, response # s";
    // The ranges follow the guidelines. With 3 jobs, --warn-jobs 2 (0..2) is exceeded, giving
    // WARNING. --crit-jobs 2.5 is exceeded as well, so CRITICAL names the crit flag. @1:3 alerts
    // inside 1..3, so 3 warns. ~:5 covers 3, so the result is OK. 1: alerts below 1, which catches
    // LPT2's 0, and that port is named first.
    const Case cases[] = {
        {{"127.3.19.2"}, 0, fine, ";;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"-H", "127.3.19.2", "--warn-jobs", "3"},
         0,
         fine,
         ";;0 jobs=3;;;0 lpt1_jobs=3;3;;0 lpt2_jobs=0;3;;0"},
        {{"-H", "127.3.19.2", "--warn-jobs", "2"},
         1,
         "LPT1 printing (3 jobs, --warn-jobs 2). LPT2 ready, response # s",
         ";;0 jobs=3;;;0 lpt1_jobs=3;2;;0 lpt2_jobs=0;2;;0"},
        {{"127.3.19.2", "--warn-jobs", "2", "--crit-jobs", "2.5"},
         2,
         "LPT1 printing (3 jobs, --crit-jobs 2.5). LPT2 ready, response # s",
         ";;0 jobs=3;;;0 lpt1_jobs=3;2;2.5;0 lpt2_jobs=0;2;2.5;0"},
        {{"127.3.19.2", "--warn-jobs", "@1:3"},
         1,
         "LPT1 printing (3 jobs, --warn-jobs @1:3). LPT2 ready, response # s",
         ";;0 jobs=3;;;0 lpt1_jobs=3;@1:3;;0 lpt2_jobs=0;@1:3;;0"},
        {{"127.3.19.2", "--crit-jobs", "~:5"},
         0,
         fine,
         ";;0 jobs=3;;;0 lpt1_jobs=3;;~:5;0 lpt2_jobs=0;;~:5;0"},
        {{"127.3.19.2", "--crit-jobs", "1:"},
         2,
         "LPT2 ready (0 jobs, --crit-jobs 1:). LPT1 printing (3 jobs), response # s",
         ";;0 jobs=3;;;0 lpt1_jobs=3;;1:;0 lpt2_jobs=0;;1:;0"},
        // The response time: anything above 0 s alerts "~:0"; nothing a server does
        // alerts 10 or 10:20 the other way round.
        {{"127.3.19.2", "-w", "~:0"},
         1,
         "response # s (-w ~:0). LPT1 printing (3 jobs), LPT2 ready",
         "~:0;;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"127.3.19.2", "-w", "~:0", "-c", "@0:10", "--warn-jobs", "2"},
         2,
         "response # s (-c @0:10), LPT1 printing (3 jobs, --warn-jobs 2). LPT2 ready",
         "~:0;@0:10;0 jobs=3;;;0 lpt1_jobs=3;2;;0 lpt2_jobs=0;2;;0"},
        {{"127.3.19.2", "-w", "10", "-c", "20"},
         0,
         fine,
         "10;20;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"127.3.19.2", "--warning=10:20"},
         1,
         "response # s (-w 10:20). LPT1 printing (3 jobs), LPT2 ready",
         "10:20;;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
    };
    // Group 1 is the state word, group 2 the message, and group 3 the performance data after the
    // time datum's value and unit.
    const std::regex line(
        "CORVANE (OK|WARNING|CRITICAL) - 127\\.3\\.19\\.2 02512345: (.*) \\| "
        "time=[0-9.]+s;(.*)\n");
    // The measured time varies between runs, so it is replaced by "#" before the message is
    // compared.
    const std::regex seconds("response [0-9.]+ s");
    for (const Case& c : cases) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Kitectl(args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        std::smatch parts;
        // regex_match must cover the whole output, so the single trailing newline is part of the
        // pattern.
        ASSERT_TRUE(std::regex_match(r.out, parts, line));
        // kWords is indexed by the exit code. This works because every case here expects 0, 1 or
        // 2.
        constexpr const char* kWords[] = {"OK", "WARNING", "CRITICAL"};
        EXPECT_EQ(parts[1], kWords[c.code]);
        EXPECT_EQ(std::regex_replace(parts[2].str(), seconds, "response # s"), c.message);
        EXPECT_EQ(parts[3], c.performance);
        // The check covers every datum after "| ", not just the part captured by group 3.
        EXPECT_TRUE(GuidelinePerformanceData(r.out.substr(r.out.find("| ") + 2)));
    }
    // The --json output reports the same total of 3 jobs.
    const RunResult doc = Kitectl({"check", "-H", "127.3.19.2", "--json"});
    EXPECT_EQ(kitectl_test::Document(doc)["jobs"], 3);

    // Bad arguments are UNKNOWN, named in the status line.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } unknown[] = {
        {{}, "CORVANE UNKNOWN - a HOST is needed (HOST, -H HOST or --hosts FILE)\n"},
        {{"-H", "127.3.19.2", "--hosts", "hosts.ini"},
         "CORVANE UNKNOWN - --hosts and a HOST both given: check one or the other\n"},
        {{"--hosts", "/nonexistent/hosts.ini"},
         "CORVANE UNKNOWN - cannot read the host file '/nonexistent/hosts.ini': No such file or "
         "directory\n"},
        {{"--hosts", "/dev/null"},
         "CORVANE UNKNOWN - cannot read the host file '/dev/null': not a regular file\n"},
        {{"127.3.19.2", "-H", "127.3.19.3"},
         "CORVANE UNKNOWN - HOST and -H name different servers\n"},
        {{"127.3.19.2", "-w", "20:10"},
         "CORVANE UNKNOWN - -w '20:10': the start is above the end\n"},
        {{"127.3.19.2", "--crit-jobs", "1e3"},
         "CORVANE UNKNOWN - --crit-jobs '1e3': the end is not a decimal number\n"},
        {{"127.3.19.2", "--warn-jobs", "many"},
         "CORVANE UNKNOWN - --warn-jobs 'many': the end is not a decimal number\n"},
        {{"127.3.19.2", "-t", "0"},
         "CORVANE UNKNOWN - -t '0': SECONDS[:STATE] expected, 0.01 to 3600 seconds\n"},
        {{"127.3.19.2", "-t", "5:maybe"},
         "CORVANE UNKNOWN - -t '5:maybe': STATE is OK, WARNING, CRITICAL or UNKNOWN\n"},
        {{"127.3.19.2", "-c", "a|b"},
         "CORVANE UNKNOWN - -c 'a?b': the end is not a decimal number\n"},
    };
    for (const auto& c : unknown) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Kitectl(args);
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_EQ(r.out, c.line);
    }
}

// A host file checked as one service: the worst state, the counts worst first, the
// servers that need attention named worst first (ten at most), two data a server, and
// the whole line within its bound however many servers there are.
TEST_F(KitectlCheck, AHostFileIsOneServiceWorstFirstInABoundedLine) {
    // 03212345 with COM2 off line is the single WARNING. 02512345 is idle and is the single OK.
    StartSim("03212345 127.3.19.50\n02512345 127.3.19.51\n");
    Simctl({"offline", "03212345", "com2", "on"});
    // Nothing listens at 127.3.21.x and 127.3.22.x; 127.3.19.999 is no address.
    std::string names = "127.3.19.51 127.3.19.50 127.3.19.999\n";
    for (int i = 0; i < 300; ++i) {
        names += "127.3." + std::to_string(21 + i / 250) + "." + std::to_string(1 + i % 250) + "\n";
    }
    std::ofstream(dir_.File("floor.ini")) << names;
    const RunResult r = Kitectl({"check", "--hosts", dir_.File("floor.ini"), "-t", "5"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // A single newline means one status line, however many servers there are.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The line stays within 8001 bytes, newline included.
    EXPECT_LE(r.out.size(), 8001U);
    std::string named;
    for (int i = 1; i <= 10; ++i) {
        named += (i == 1 ? "" : ", ") + ("127.3.21." + std::to_string(i)) +
                 " (no answer (Connection refused))";
    }
    // rfind with position 0 returning 0 is a starts-with test.
    EXPECT_EQ(r.out.rfind("CORVANE CRITICAL - 300 CRITICAL, 1 WARNING, 1 UNKNOWN, 1 OK of 303 "
                          "servers: " +
                              named +
                              ", and 292 more | servers=303;;;0 "
                              "critical=300;;;0 warning=1;;;0 unknown=1;;;0 ok=1;;;0 "
                              "127_3_19_51_time=",
                          0),
              0U)
        << r.out;
    const std::string performance = r.out.substr(r.out.find(" | ") + 3);
    EXPECT_TRUE(GuidelinePerformanceData(performance)) << performance;
    // "_time=" occurs once for each server whose data fit on the line.
    const std::regex time("_time=");
    const auto data =
        std::distance(std::sregex_iterator(performance.begin(), performance.end(), time), {});
    EXPECT_GT(data, 10);  // as many servers as the line has room for, and not all
    EXPECT_LT(data, 302);

    // The JSON document is not bounded like the line: it lists all 302 servers that need
    // attention.
    const nlohmann::json doc =
        kitectl_test::Document(Kitectl({"check", "--hosts", dir_.File("floor.ini"), "--json"}));
    EXPECT_EQ(
        doc["counts"],
        nlohmann::json(
            {{"servers", 303}, {"ok", 1}, {"warning", 1}, {"critical", 300}, {"unknown", 1}}));
    ASSERT_EQ(doc["attention"].size(), 302U);
    EXPECT_EQ(doc["attention"][0]["status"], "CRITICAL");
    EXPECT_EQ(doc["attention"][300], nlohmann::json({{"host", "127.3.19.50"},
                                                     {"address", "127.3.19.50"},
                                                     {"status", "WARNING"},
                                                     {"problems", "COM2 off line"}}));
    EXPECT_EQ(doc["attention"][301]["status"], "UNKNOWN");
    EXPECT_EQ(doc["attention"][301]["address"], nullptr);
    EXPECT_EQ(doc["status"], "CRITICAL");
}

// --hosts -: the names on standard input, bounded as a file is, and in time.
TEST_F(KitectlCheck, HostsFromStandardInputAreBoundedInSizeAndTime) {
    StartSim("02512345 127.3.19.61\n");
    const std::string big = dir_.File("big");
    {
        // There are 17 × 1024 lines of 1024 bytes (1023 'a's plus a newline), which is 17 MiB,
        // just over the 16 MiB bound.
        std::ofstream file(big);
        const std::string line(1023, 'a');
        for (int i = 0; i < 17 * 1024; ++i) file << line << '\n';
    }
    // Naming the same address twice gives the second entry the label prefix "127_3_19_61_2", as
    // checked below.
    std::ofstream(dir_.File("two")) << "127.3.19.61 127.3.19.61\n";
    std::ofstream(dir_.File("empty")) << "\n";
    // Nobody writes to this pipe, so its read end never reaches end-of-file. kitectl must give up
    // at its -t 1 limit.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);  // written by nobody, and never closed while it runs
    const struct {
        std::string input;  // a file, or "" for the pipe
        int code;
        std::string line;  // the start of the output
    } cases[] = {
        {dir_.File("two"), 0,
         "CORVANE OK - 2 servers OK | servers=2;;;0 critical=0;;;0 warning=0;;;0 unknown=0;;;0 "
         "ok=2;;;0 127_3_19_61_time="},
        {"", 3, "CORVANE UNKNOWN - standard input did not end within the time limit\n"},
        {big, 3, "CORVANE UNKNOWN - standard input holds more than 16 MiB\n"},
        {dir_.File("empty"), 3, "CORVANE UNKNOWN - standard input names no servers\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const int input = c.input.empty() ? pipe[0] : ::open(c.input.c_str(), O_RDONLY);
        ASSERT_GE(input, 0);
        test_support::RunOptions options;
        options.standardInput = input;
        const auto started = std::chrono::steady_clock::now();
        // The run may take up to 20 s, but it must end within 5 s. This shows that -t 1 bounds the
        // wait on standard input.
        const RunResult r = RunProgram(
            {kitectl_test::KitectlPath(), "check", "--hosts", "-", "-t", "1"}, 20s, options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // Only opened files are closed here. The pipe ends are closed after the loop.
        if (!c.input.empty()) ::close(input);
        EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.line, 0), 0U) << r.out;
        if (c.code == 0) {
            EXPECT_NE(r.out.find(" 127_3_19_61_jobs=0;;;0 127_3_19_61_2_time="), std::string::npos)
                << r.out;
        }
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST(KitectlCheckTimeLimit, ATimeOutGivesTheStateDashTNames) {
    // Connects complete and nothing is ever answered.
    kitectl_test::SilentListener silent("127.3.19.20", 1111);
    ASSERT_TRUE(silent.Listening());
    const struct {
        std::vector<std::string> limit;
        int code;
        const char* word;
    } cases[] = {
        {{"-t", "0.5"}, 2, "CRITICAL"},
        {{"-t", "0.5:warning"}, 1, "WARNING"},
        {{"-t", "0.5:OK"}, 0, "OK"},
        {{"-t", "0.5:3"}, 3, "UNKNOWN"},
    };
    // STATE accepts any case ("warning", "OK") or a number: 3 gives UNKNOWN. The exit code follows
    // the state.
    for (const auto& c : cases) {
        std::vector<std::string> args{"check", "127.3.19.20"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        const auto started = std::chrono::steady_clock::now();
        const RunResult r = Kitectl(args);
        // With a 0.5 s limit, the check must end well before 5 s even though the listener never
        // answers.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(r.exitCode, c.code) << r.out;
        EXPECT_EQ(r.out.rfind(std::string("CORVANE ") + c.word +
                                  " - 127.3.19.20: identity not answered | time=",
                              0),
                  0U)
            << r.out;
    }
    // A refused connection is no time-out: CRITICAL whatever -t says.
    const RunResult refused = Kitectl({"check", "127.3.19.21", "-t", "1:ok"});
    EXPECT_EQ(refused.exitCode, 2) << refused.out;
}

// A server's texts reach the status line printable and without '|': a serial of
// "0|x=9;;;" must not become performance data.
TEST(KitectlCheckForgery, NothingAServerSendsBecomesPerformanceData) {
    test_support::FakeControlServer server("127.3.19.30");
    ASSERT_TRUE(server.Listening());
    test_support::DeviceState state;
    state.serial = "0|x=9;;;";
    server.SetState(state);
    const RunResult r = Kitectl({"check", "127.3.19.30", "--timeout", "2"});
    // The forged serial must not add a second line or a second '|'.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '|'), 1) << r.out;
    // The '|' in the serial appears as '?' in the status text.
    EXPECT_NE(r.out.find("127.3.19.30 0?x=9;;;: "), std::string::npos) << r.out;
    const std::string performance = r.out.substr(r.out.find(" | ") + 3);
    EXPECT_EQ(performance.rfind("time=", 0), 0U) << r.out;
    EXPECT_TRUE(GuidelinePerformanceData(performance)) << r.out;
    // Nothing from the serial, such as "x=9", reaches the data after '|'.
    EXPECT_EQ(performance.find("x="), std::string::npos) << r.out;
    // The document keeps the serial as it came.
    const RunResult doc = Kitectl({"check", "127.3.19.30", "--timeout", "2", "--json"});
    EXPECT_EQ(kitectl_test::Document(doc)["serial"], "0|x=9;;;");
}

// Nagios 4 (Debian nagios4-core) started with a configuration of the test's own in a
// temporary directory, running `kitectl check` as the service check of one host, and
// `kitectl check --hosts` as the service of a floor's host file; the state and
// performance data it recorded are read back from its performance data file and its
// status file.
TEST_F(KitectlCheck, NagiosRunsItAsAServiceCheckAndRecordsStateAndPerformanceData) {
    const std::string nagios = "/usr/sbin/nagios4";
    // In CI a missing Nagios fails the test; elsewhere it skips.
    if (::access(nagios.c_str(), X_OK) != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << nagios << " is needed";
        GTEST_SKIP() << nagios << " is not installed (Debian nagios4-core)";
    }
    // 03212345 gets one LPT1 job and COM2 off line. 02512345 stays idle.
    StartSim("03212345 127.3.19.40\n02512345 127.3.19.41\n");
    Simctl({"add-job", "03212345", "lpt1", "report.ps", "anna", "ws7", "100"});
    Simctl({"offline", "03212345", "com2", "on"});
    const std::string d = dir_.Path();
    // The check result directory must exist before Nagios starts.
    ASSERT_EQ(::mkdir((d + "/checkresults").c_str(), 0700), 0);
    // Nothing listens at 127.3.19.42.
    std::ofstream(d + "/floor.ini") << "127.3.19.40\n127.3.19.41\n127.3.19.42\n";
    // Every path points into the temporary directory. With interval_length=1, intervals count in
    // seconds. The one-second status and reaper frequencies keep the polls below short. The
    // perfdata template writes four tab-separated fields per check, and mode "a" appends.
    // nagios_user and nagios_group take the test's own ids.
    std::ofstream(d + "/nagios.cfg")
        << "log_file=" << d << "/nagios.log\n"
        << "cfg_file=" << d << "/objects.cfg\n"
        << "object_cache_file=" << d << "/objects.cache\n"
        << "precached_object_file=" << d << "/objects.precache\n"
        << "status_file=" << d << "/status.dat\n"
        << "status_update_interval=1\n"
        << "lock_file=" << d << "/nagios.lock\n"
        << "temp_file=" << d << "/nagios.tmp\n"
        << "temp_path=" << d << "\n"
        << "check_result_path=" << d << "/checkresults\n"
        << "check_result_reaper_frequency=1\n"
        << "state_retention_file=" << d << "/retention.dat\n"
        << "retain_state_information=0\n"
        << "nagios_user=" << ::getuid() << "\nnagios_group=" << ::getgid() << "\n"
        << "use_syslog=0\ncheck_external_commands=0\ncheck_for_updates=0\n"
        << "enable_notifications=0\nenable_event_handlers=0\nexecute_host_checks=0\n"
        << "interval_length=1\nservice_inter_check_delay_method=n\n"
        << "max_service_check_spread=1\n"
        << "process_performance_data=1\n"
        << "service_perfdata_file=" << d << "/service-perfdata\n"
        << "service_perfdata_file_template=$SERVICEDESC$\\t$SERVICESTATEID$\\t"
           "$SERVICEOUTPUT$\\t$SERVICEPERFDATA$\n"
        << "service_perfdata_file_mode=a\n";
    // Text after each '!' in check_command becomes $ARG1$, $ARG2$ and so on. check_interval 3600
    // (seconds here) leaves room for the first check of each service within the test. Host checks
    // are off, and notifications go to no one.
    std::ofstream(d + "/objects.cfg")
        << "define timeperiod {\n  timeperiod_name always\n  alias always\n"
        << "  sunday 00:00-24:00\n  monday 00:00-24:00\n  tuesday 00:00-24:00\n"
        << "  wednesday 00:00-24:00\n  thursday 00:00-24:00\n  friday 00:00-24:00\n"
        << "  saturday 00:00-24:00\n}\n"
        << "define command {\n  command_name check_corvane\n  command_line "
        << kitectl_test::KitectlPath() << " check -H $HOSTADDRESS$ $ARG1$\n}\n"
        << "define command {\n  command_name check_corvane_hosts\n  command_line "
        << kitectl_test::KitectlPath() << " check --hosts $ARG1$ $ARG2$\n}\n"
        << "define command {\n  command_name nothing\n  command_line /bin/true\n}\n"
        << "define contact {\n  contact_name nobody\n  host_notifications_enabled 0\n"
        << "  service_notifications_enabled 0\n  host_notification_period always\n"
        << "  service_notification_period always\n  host_notification_options n\n"
        << "  service_notification_options n\n  host_notification_commands nothing\n"
        << "  service_notification_commands nothing\n}\n"
        << "define host {\n  host_name printserver\n  address 127.3.19.40\n"
        << "  max_check_attempts 1\n  check_period always\n  contacts nobody\n"
        << "  notification_period always\n  active_checks_enabled 0\n}\n"
        << "define service {\n  host_name printserver\n  service_description corvane\n"
        << "  check_command check_corvane!--warn-jobs 2 --crit-jobs 5 -w 5 -c 10:\n"
        << "  max_check_attempts 1\n  check_interval 3600\n  retry_interval 3600\n"
        << "  check_period always\n  contacts nobody\n  notification_period always\n"
        << "  notification_interval 0\n}\n"
        << "define service {\n  host_name printserver\n  service_description floor\n"
        << "  check_command check_corvane_hosts!" << d << "/floor.ini!--warn-jobs 2 -t 3\n"
        << "  max_check_attempts 1\n  check_interval 3600\n  retry_interval 3600\n"
        << "  check_period always\n  contacts nobody\n  notification_period always\n"
        << "  notification_interval 0\n}\n";
    // -v only verifies the configuration, and its errors appear on standard output.
    const RunResult verified = RunProgram({nagios, "-v", d + "/nagios.cfg"}, 30s);
    ASSERT_EQ(verified.exitCode, 0) << verified.out;

    test_support::BackgroundProcess engine;
    ASSERT_TRUE(engine.Start({nagios, d + "/nagios.cfg"}));
    // A line a service: its description, state, output and performance data.
    std::map<std::string, std::vector<std::string>> recorded;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The file is polled every 200 ms until both services are recorded or 30 s pass.
    while (recorded.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        std::ifstream file(d + "/service-perfdata");
        for (std::string line; std::getline(file, line);) {
            std::istringstream fields(line);
            std::vector<std::string> parts;
            for (std::string part; std::getline(fields, part, '\t');) parts.push_back(part);
            // Only lines split into exactly four tab-separated fields are kept.
            if (parts.size() == 4) recorded[parts[0]] = parts;
        }
    }
    std::string status;
    // This loop shares the earlier deadline. It waits until status.dat holds the performance data
    // of both services.
    for (bool found = false; !found && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);
        std::ifstream file(d + "/status.dat");
        status.assign(std::istreambuf_iterator<char>(file), {});
        found = status.find("performance_data=servers=") != std::string::npos &&
                status.find("performance_data=time=") != std::string::npos;
    }
    engine.Signal(SIGTERM);
    engine.Wait(10s);
    ASSERT_EQ(recorded.size(), 2U)
        << "no check recorded; nagios.log:\n"
        << [&] {
               std::ifstream log(d + "/nagios.log");
               return std::string(std::istreambuf_iterator<char>(log), {});
           }();
    // COM2 off line: WARNING; the response time far below 10 s alerts "10:" (CRITICAL
    // below 10 s), which is worse, and comes first.
    const std::vector<std::string>& one = recorded["corvane"];
    // State id 2 is CRITICAL.
    EXPECT_EQ(one[1], "2");
    // "-c 10:" alerts below 10 s, and a local response is far below it. This CRITICAL is named
    // before the COM2 WARNING.
    const std::regex output(
        "CORVANE CRITICAL - 127\\.3\\.19\\.40 03212345: response [0-9.]+ s \\(-c 10:\\), COM2 "
        "off line\\. LPT1 printing \\(1 job\\), LPT2 ready, COM1 ready");
    EXPECT_TRUE(std::regex_match(one[2], output)) << one[2];
    const std::string& performance = one[3];
    EXPECT_TRUE(GuidelinePerformanceData(performance)) << performance;
    // The time datum carries the service's -w 5 and -c 10:. Each port's jobs carry --warn-jobs 2
    // and --crit-jobs 5, and one job on LPT1 alerts neither.
    const std::regex time(
        "time=[0-9.]+s;5;10:;0 jobs=1;;;0 lpt1_jobs=1;2;5;0 "
        "lpt2_jobs=0;2;5;0 com1_jobs=0;2;5;0 com2_jobs=0;2;5;0");
    EXPECT_TRUE(std::regex_match(performance, time)) << performance;
    // status.dat must record the same state and the same performance data as the perfdata file.
    EXPECT_NE(status.find("current_state=2"), std::string::npos) << status;
    EXPECT_NE(status.find("performance_data=" + performance), std::string::npos) << status;

    // The floor as one service: the worst state, the servers that need attention named
    // worst first, two data a server.
    const std::vector<std::string>& floor = recorded["floor"];
    EXPECT_EQ(floor[1], "2");
    EXPECT_EQ(floor[2],
              "CORVANE CRITICAL - 1 CRITICAL, 1 WARNING, 1 OK of 3 servers: 127.3.19.42 (no "
              "answer (Connection refused)), 127.3.19.40 (COM2 off line)");
    EXPECT_TRUE(GuidelinePerformanceData(floor[3])) << floor[3];
    const std::regex data(
        "servers=3;;;0 critical=1;;;0 warning=1;;;0 unknown=0;;;0 ok=1;;;0 "
        "127_3_19_40_time=[0-9.]+s;;;0 127_3_19_40_jobs=1;;;0 127_3_19_41_time=[0-9.]+s;;;0 "
        "127_3_19_41_jobs=0;;;0 127_3_19_42_time=[0-9.]+s;;;0");
    EXPECT_TRUE(std::regex_match(floor[3], data)) << floor[3];
    EXPECT_NE(status.find("performance_data=" + floor[3]), std::string::npos) << status;
}

}  // namespace
