// kitectl check by the monitoring plugin guidelines, against corvane-sim and a fake
// control responder: thresholds in the guidelines' ranges on the response time and on
// the jobs of each port, -H, -t SECONDS[:STATE], performance data in the guidelines'
// form that no server text can forge; and the check run by a real monitoring engine
// (Nagios 4) as a service check, its recorded state and performance data read back.
// Loopback addresses 127.3.19.x.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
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
    static const std::regex datum(
        "[A-Za-z0-9_]+=-?[0-9]+(\\.[0-9]+)?(s)?;(@?(~|-?[0-9.]+)?:?(-?[0-9.]+)?)?;"
        "(@?(~|-?[0-9.]+)?:?(-?[0-9.]+)?)?;0");
    std::istringstream words(data);
    std::string word;
    int count = 0;
    while (words >> word) {
        if (!std::regex_match(word, datum)) return false;
        ++count;
    }
    return count > 0;
}

class KitectlCheck : public ::testing::Test {
  protected:
    void StartSim(const std::string& devices) {
        std::ofstream(dir_.File("devices.conf")) << devices;
        ASSERT_TRUE(sim_.Start({"--devices", dir_.File("devices.conf"), "--admin",
                                dir_.File("admin"), "--print-rate", "0", "--quiet"}))
            << sim_.Output();
    }
    void Simctl(const std::vector<std::string>& args) {
        ASSERT_EQ(sim_test::Admin(dir_.File("admin"), args).exitCode, 0);
    }

    sim_test::TempDir dir_;
    sim_test::SimProcess sim_;
};

TEST_F(KitectlCheck, ThresholdsInTheGuidelinesRanges) {
    // Three jobs on LPT1 of a model with LPT1 and LPT2.
    StartSim("02512345 127.3.19.2\n");
    for (const char* file : {"a.ps", "b.ps", "c.ps"}) {
        Simctl({"add-job", "02512345", "lpt1", file, "anna", "ws7", "100"});
    }
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string performance;  // what follows "time=N.NNNs;" in the line
    };
    const Case cases[] = {
        {{"127.3.19.2"}, 0, ";;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"-H", "127.3.19.2", "--warn-jobs", "3"},
         0,
         ";;0 jobs=3;;;0 lpt1_jobs=3;3;;0 lpt2_jobs=0;3;;0"},
        {{"-H", "127.3.19.2", "--warn-jobs", "2"},
         1,
         ";;0 jobs=3;;;0 lpt1_jobs=3;2;;0 lpt2_jobs=0;2;;0"},
        {{"127.3.19.2", "--warn-jobs", "2", "--crit-jobs", "2.5"},
         2,
         ";;0 jobs=3;;;0 lpt1_jobs=3;2;2.5;0 lpt2_jobs=0;2;2.5;0"},
        {{"127.3.19.2", "--warn-jobs", "@1:3"},
         1,
         ";;0 jobs=3;;;0 lpt1_jobs=3;@1:3;;0 lpt2_jobs=0;@1:3;;0"},
        {{"127.3.19.2", "--crit-jobs", "~:5"},
         0,
         ";;0 jobs=3;;;0 lpt1_jobs=3;;~:5;0 lpt2_jobs=0;;~:5;0"},
        {{"127.3.19.2", "--crit-jobs", "1:"},
         2,
         ";;0 jobs=3;;;0 lpt1_jobs=3;;1:;0 lpt2_jobs=0;;1:;0"},
        // The response time: anything above 0 s alerts "~:0"; nothing a server does
        // alerts 10 or 10:20 the other way round.
        {{"127.3.19.2", "-w", "~:0"}, 1, "~:0;;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"127.3.19.2", "-w", "~:0", "-c", "@0:10"},
         2,
         "~:0;@0:10;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"127.3.19.2", "-w", "10", "-c", "20"},
         0,
         "10;20;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
        {{"127.3.19.2", "--warning=10:20"},
         1,
         "10:20;;0 jobs=3;;;0 lpt1_jobs=3;;;0 lpt2_jobs=0;;;0"},
    };
    const std::regex line(
        "CORVANE (OK|WARNING|CRITICAL) - 127\\.3\\.19\\.2 02512345: LPT1 printing \\(3 jobs\\), "
        "LPT2 ready, response [0-9.]+ s \\| time=[0-9.]+s;(.*)\n");
    for (const Case& c : cases) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Kitectl(args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(r.out, parts, line));
        constexpr const char* kWords[] = {"OK", "WARNING", "CRITICAL"};
        EXPECT_EQ(parts[1], kWords[c.code]);
        EXPECT_EQ(parts[2], c.performance);
        EXPECT_TRUE(GuidelinePerformanceData(r.out.substr(r.out.find("| ") + 2)));
    }
    const RunResult doc = Kitectl({"check", "-H", "127.3.19.2", "--json"});
    EXPECT_EQ(kitectl_test::Document(doc)["jobs"], 3);

    // Bad arguments are UNKNOWN, named in the status line.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } unknown[] = {
        {{}, "CORVANE UNKNOWN - a HOST is needed (HOST or -H HOST)\n"},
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
    for (const auto& c : cases) {
        std::vector<std::string> args{"check", "127.3.19.20"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        const auto started = std::chrono::steady_clock::now();
        const RunResult r = Kitectl(args);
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
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '|'), 1) << r.out;
    EXPECT_NE(r.out.find("127.3.19.30 0?x=9;;;: "), std::string::npos) << r.out;
    const std::string performance = r.out.substr(r.out.find(" | ") + 3);
    EXPECT_EQ(performance.rfind("time=", 0), 0U) << r.out;
    EXPECT_TRUE(GuidelinePerformanceData(performance)) << r.out;
    EXPECT_EQ(performance.find("x="), std::string::npos) << r.out;
    // The document keeps the serial as it came.
    const RunResult doc = Kitectl({"check", "127.3.19.30", "--timeout", "2", "--json"});
    EXPECT_EQ(kitectl_test::Document(doc)["serial"], "0|x=9;;;");
}

// Nagios 4 (Debian nagios4-core) started with a configuration of the test's own in a
// temporary directory, running `kitectl check` as the service check of one host; the
// state and performance data it recorded are read back from its performance data file
// and its status file.
TEST_F(KitectlCheck, NagiosRunsItAsAServiceCheckAndRecordsStateAndPerformanceData) {
    const std::string nagios = "/usr/sbin/nagios4";
    if (::access(nagios.c_str(), X_OK) != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << nagios << " is needed";
        GTEST_SKIP() << nagios << " is not installed (Debian nagios4-core)";
    }
    StartSim("03212345 127.3.19.40\n");
    Simctl({"add-job", "03212345", "lpt1", "report.ps", "anna", "ws7", "100"});
    Simctl({"offline", "03212345", "com2", "on"});
    const std::string d = dir_.Path();
    ASSERT_EQ(::mkdir((d + "/checkresults").c_str(), 0700), 0);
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
        << "service_perfdata_file_template=$SERVICESTATEID$\\t$SERVICEOUTPUT$\\t"
           "$SERVICEPERFDATA$\n"
        << "service_perfdata_file_mode=a\n";
    std::ofstream(d + "/objects.cfg")
        << "define timeperiod {\n  timeperiod_name always\n  alias always\n"
        << "  sunday 00:00-24:00\n  monday 00:00-24:00\n  tuesday 00:00-24:00\n"
        << "  wednesday 00:00-24:00\n  thursday 00:00-24:00\n  friday 00:00-24:00\n"
        << "  saturday 00:00-24:00\n}\n"
        << "define command {\n  command_name check_corvane\n  command_line "
        << kitectl_test::KitectlPath() << " check -H $HOSTADDRESS$ $ARG1$\n}\n"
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
        << "  notification_interval 0\n}\n";
    const RunResult verified = RunProgram({nagios, "-v", d + "/nagios.cfg"}, 30s);
    ASSERT_EQ(verified.exitCode, 0) << verified.out;

    test_support::BackgroundProcess engine;
    ASSERT_TRUE(engine.Start({nagios, d + "/nagios.cfg"}));
    std::string recorded;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (recorded.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        std::ifstream file(d + "/service-perfdata");
        std::getline(file, recorded);
    }
    std::string status;
    for (bool found = false; !found && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);
        std::ifstream file(d + "/status.dat");
        status.assign(std::istreambuf_iterator<char>(file), {});
        found = status.find("performance_data=time=") != std::string::npos;
    }
    engine.Signal(SIGTERM);
    engine.Wait(10s);
    ASSERT_FALSE(recorded.empty())
        << "no check recorded; nagios.log:\n"
        << [&] {
               std::ifstream log(d + "/nagios.log");
               return std::string(std::istreambuf_iterator<char>(log), {});
           }();
    // COM2 off line: WARNING; the response time far below 10 s alerts "10:" (CRITICAL
    // below 10 s), which is worse.
    std::istringstream fields(recorded);
    std::string state;
    std::string output;
    std::string performance;
    std::getline(fields, state, '\t');
    std::getline(fields, output, '\t');
    std::getline(fields, performance);
    EXPECT_EQ(state, "2") << recorded;
    EXPECT_EQ(output.rfind("CORVANE CRITICAL - 127.3.19.40 03212345: LPT1 printing (1 job), "
                           "LPT2 ready, COM1 ready, COM2 off line, response ",
                           0),
              0U)
        << recorded;
    EXPECT_TRUE(GuidelinePerformanceData(performance)) << performance;
    const std::regex time(
        "time=[0-9.]+s;5;10:;0 jobs=1;;;0 lpt1_jobs=1;2;5;0 "
        "lpt2_jobs=0;2;5;0 com1_jobs=0;2;5;0 com2_jobs=0;2;5;0");
    EXPECT_TRUE(std::regex_match(performance, time)) << performance;
    EXPECT_NE(status.find("current_state=2"), std::string::npos) << status;
    EXPECT_NE(status.find("performance_data=" + performance), std::string::npos) << status;
}

}  // namespace
