// The Debian package of this build: built with CPack, installed on this machine with
// dpkg, its programs run from where they were installed (kitecast's usage text, kiteset
// and kitebay on the test's private display), then removed again, so that the machine
// is left as it was found. The installed kitecast is given a valid address only inside
// the network namespaces of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/kiteset_keyboard.h"
#include "tests/support/launch_record.h"
#include "tests/support/two_host_network.h"
#include "tests/support/x_input.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TwoHostNetwork;
namespace kiteset_keyboard = test_support::kiteset_keyboard;
namespace x = test_support::x_input;

constexpr const char* kPackage = "corvane";

// The system user that the package makes for corvane-sim.service.
bool ServiceUserExists() {
    return RunProgram({"getent", "passwd", "corvane-sim"}, std::chrono::seconds(30)).exitCode == 0;
}

bool PackageInstalled() {
    const RunResult query =
        RunProgram({"dpkg-query", "-W", "-f=${Status}", kPackage}, std::chrono::seconds(30));
    return query.exitCode == 0 && query.out == "install ok installed";
}

// Builds of several work trees may run this test at once: one at a time installs.
class MachineLock {
  public:
    MachineLock() {
        const char* path = fs::is_directory("/run/lock") ? "/run/lock/corvane-package-test.lock"
                                                         : "/tmp/corvane-package-test.lock";
        fd_ = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const auto end = std::chrono::steady_clock::now() + 10min;
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= end) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(500ms);
        }
    }
    ~MachineLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    [[nodiscard]] bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// What of this machine installing the package would change for good, beyond what the
// purge at the end takes away; empty when nothing. dpkg would silently replace files that
// no package owns, and the purge leaves the service's user to be removed by the test.
std::string WhatInstallingWouldTake(const std::set<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.back() != '/' && fs::exists(path)) {
            return path + " is on this machine already; installing would replace it";
        }
    }
    if (ServiceUserExists()) {
        return "a user corvane-sim is on this machine already; removing the test's would "
               "remove it";
    }
    return "";
}

// Removes the package at the end of the test, whatever happened in between, and the
// system user it made (a purge leaves it, as Debian's packages do).
class Installation {
  public:
    explicit Installation(const fs::path& deb) {
        const RunResult install = RunProgram({"dpkg", "-i", deb.string()}, 5min);
        madeUser_ = ServiceUserExists();
        installed_ = PackageInstalled();
        log_ = install.out + install.err;
    }
    ~Installation() { Remove(); }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    [[nodiscard]] bool Installed() const { return installed_; }
    [[nodiscard]] const std::string& Log() const { return log_; }
    bool Remove() {
        if (!installed_) return true;
        const RunResult purge = RunProgram({"dpkg", "--purge", kPackage}, 5min);
        installed_ = PackageInstalled();
        log_ = purge.out + purge.err;
        if (!installed_ && madeUser_) {
            RunProgram({"deluser", "--system", "--quiet", "corvane-sim"}, 1min);
            RunProgram({"delgroup", "--system", "--quiet", "--only-if-empty", "corvane-sim"}, 1min);
            madeUser_ = false;
        }
        return !installed_;
    }

  private:
    bool installed_ = false;
    bool madeUser_ = false;
    std::string log_;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> PackagedPaths(const fs::path& deb) {
    // dpkg-deb --contents: "mode owner size date time ./path" a line.
    std::set<std::string> paths;
    std::istringstream lines(RunProgram({"dpkg-deb", "--contents", deb.string()}, 1min).out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" ./");
        if (at != std::string::npos) paths.insert(line.substr(at + 2));
    }
    return paths;
}

// The ExecStart= line of an installed unit, split into words (the unit quotes nothing).
std::vector<std::string> ExecStart(const std::string& unit) {
    std::vector<std::string> words;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        std::istringstream parts(line.substr(10));
        for (std::string word; parts >> word;) words.push_back(word);
    }
    return words;
}

// A device the service is given for the check, on a loopback address of this test.
constexpr const char* kServiceDevice = "03212345 127.3.200.2\n";
constexpr const char* kServiceAdmin = "/run/corvane-sim/admin";

// corvane-simctl, as the service's user, to the service's admin socket: the two ends
// talk only to a peer of their own user.
std::vector<std::string> AsTheServicesUser(const std::vector<std::string>& argv) {
    std::vector<std::string> as = {"setpriv", "--reuid=corvane-sim", "--regid=corvane-sim",
                                   "--clear-groups"};
    as.insert(as.end(), argv.begin(), argv.end());
    return as;
}

// Where systemd runs the machine: the service started and stopped by it, as its own
// system user with the one capability, reached through its admin socket.
void StartTheServiceUnderSystemd() {
    RunProgram({"systemctl", "daemon-reload"}, 1min);
    const RunResult start = RunProgram({"systemctl", "start", "corvane-sim.service"}, 1min);
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err;
    RunResult list;
    for (int attempt = 0; attempt < 50; ++attempt) {
        list = RunProgram(
            AsTheServicesUser({"/usr/bin/corvane-simctl", "--admin", kServiceAdmin, "list"}), 10s);
        if (list.exitCode == 0) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_NE(list.out.find("03212345 model=32"), std::string::npos) << list.out << list.err;
    EXPECT_NE(list.out.find("state=serving"), std::string::npos) << list.out;
    const std::string pid =
        RunProgram({"systemctl", "show", "-P", "MainPID", "corvane-sim.service"}, 1min).out;
    const std::string status = ReadFile("/proc/" + pid.substr(0, pid.find('\n')) + "/status");
    EXPECT_EQ(status.find("\nUid:\t0\t"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapAmb:\t0000000000000400\n"), std::string::npos) << status;
    EXPECT_TRUE(fs::exists("/var/lib/corvane-sim/state"));
    const RunResult stop = RunProgram({"systemctl", "stop", "corvane-sim.service"}, 1min);
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
}

// Without a running systemd: the unit's own command line run as systemd would run it, as
// the service's system user with CAP_NET_BIND_SERVICE alone and no new privileges, its
// state and runtime directories made for that user, in mount and network namespaces of
// its own (nothing of the machine's /var/lib or /run is touched, nothing is sent).
void RunTheServicesCommandAsSystemdWould(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"unshare", "--mount", "--net", "sh", "-c", R"(
        set -eu
        ip link set lo up
        mount -t tmpfs tmpfs /run
        mount -t tmpfs tmpfs /var/lib
        mkdir -m 0700 /run/corvane-sim /var/lib/corvane-sim
        chown corvane-sim:corvane-sim /run/corvane-sim /var/lib/corvane-sim
        umask 077
        as_user="setpriv --reuid=corvane-sim --regid=corvane-sim --clear-groups"
        $as_user --no-new-privs --inh-caps=-all,+net_bind_service \
            --ambient-caps=-all,+net_bind_service --bounding-set=-all,+net_bind_service \
            "$@" >/run/log 2>&1 &
        sim=$!
        for _ in $(seq 100); do grep -q ready /run/log && break; sleep 0.1; done
        cat /run/log
        $as_user /usr/bin/corvane-simctl --admin /run/corvane-sim/admin list || true
        stat -c 'state %U %a' /var/lib/corvane-sim/state || true
        grep -E '^(Uid|CapAmb):' /proc/$sim/status || true
        kill $sim
        wait $sim || true
    )", "service"};
    argv.insert(argv.end(), command.begin(), command.end());
    const RunResult run = RunProgram(argv, 1min);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("corvane-sim ready"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("03212345 model=32"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("state=serving"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("state corvane-sim 600\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Uid:\t"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Uid:\t0\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("CapAmb:\t0000000000000400\n"), std::string::npos) << run.out;
}

// kitewatch.service as installed: not enabled, clean for systemd-analyze verify, its
// system user made, the host file in /etc/corvane.
void CheckTheWatchService() {
    const std::string path = "/usr/lib/systemd/system/kitewatch.service";
    const std::string unit = ReadFile(path);
    EXPECT_FALSE(fs::exists("/etc/systemd/system/multi-user.target.wants/kitewatch.service"));
    const RunResult verify = RunProgram({"systemd-analyze", "verify", path}, 1min);
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");
    const RunResult user = RunProgram({"getent", "passwd", "kitewatch"}, 10s);
    ASSERT_EQ(user.exitCode, 0) << "no system user kitewatch";
    EXPECT_NE(user.out.find(":/nonexistent:/usr/sbin/nologin\n"), std::string::npos) << user.out;
    EXPECT_EQ(ExecStart(unit), (std::vector<std::string>{
                                   "/usr/bin/kitewatch", "--hosts", "/etc/corvane/corvane.ini",
                                   "--web-config", "/etc/corvane/kitewatch-web.yml", "$ARGS"}));
    // The web configuration may come to hold users' hashes: kitewatch's group reads it.
    EXPECT_EQ(RunProgram({"stat", "-c", "%U %G %a", "/etc/corvane/kitewatch-web.yml"}, 10s).out,
              "root kitewatch 640\n");

    // Started as installed, as its user would run it (in a network namespace of its own):
    // the shipped host file, web configuration and options let it serve an empty fleet.
    const RunResult run = RunProgram({"unshare", "--net", "sh", "-c", R"(
        set -eu
        ip link set lo up
        ARGS=
        . /etc/default/kitewatch
        setpriv --reuid=kitewatch --regid=kitewatch --clear-groups --no-new-privs \
            /usr/bin/kitewatch --hosts /etc/corvane/corvane.ini \
            --web-config /etc/corvane/kitewatch-web.yml $ARGS >/tmp/kitewatch-start.log 2>&1 &
        watch=$!
        for _ in $(seq 100); do grep -q serving /tmp/kitewatch-start.log && break; sleep 0.1; done
        cat /tmp/kitewatch-start.log
        curl -sS --max-time 5 http://127.0.0.1:9611/metrics | grep '^kitewatch_servers' || true
        kill $watch
        wait $watch || echo "exit $?"
        rm -f /tmp/kitewatch-start.log
    )"},
                                     1min);
    EXPECT_NE(run.out.find("kitewatch: serving http://127.0.0.1:9611/"), std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.out.find("kitewatch_servers 0\n"), std::string::npos) << run.out << run.err;

    // The alert rules are where the documentation says, and Prometheus takes them.
    const RunResult rules = RunProgram(
        {"promtool", "check", "rules", "/usr/share/corvane/prometheus/corvane-alerts.yml"}, 1min);
    EXPECT_EQ(rules.exitCode, 0) << rules.out << rules.err;
    EXPECT_NE(rules.out.find("SUCCESS"), std::string::npos) << rules.out;
}

// corvane-sim.service as installed: not enabled, clean for systemd-analyze verify, its
// system user made, and given a device in its devices file, it serves it as that user.
void CheckTheSimulatorService() {
    const std::string path = "/usr/lib/systemd/system/corvane-sim.service";
    const std::string unit = ReadFile(path);
    EXPECT_FALSE(fs::exists("/etc/systemd/system/multi-user.target.wants/corvane-sim.service"));
    const RunResult verify = RunProgram({"systemd-analyze", "verify", path}, 1min);
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");
    const RunResult user = RunProgram({"getent", "passwd", "corvane-sim"}, 10s);
    ASSERT_EQ(user.exitCode, 0) << "no system user corvane-sim";
    EXPECT_NE(user.out.find(":/nonexistent:/usr/sbin/nologin\n"), std::string::npos) << user.out;

    // The example holds no device (the service would not start on it): one is added.
    EXPECT_EQ(ReadFile("/etc/corvane/devices").find("\n0"), std::string::npos);
    std::ofstream("/etc/corvane/devices", std::ios::app) << kServiceDevice;
    const std::vector<std::string> command = ExecStart(unit);
    ASSERT_EQ(command, (std::vector<std::string>{
                           "/usr/bin/corvane-sim", "--devices", "/etc/corvane/devices", "--state",
                           "/var/lib/corvane-sim/state", "--admin", kServiceAdmin}));
    if (fs::is_directory("/run/systemd/system")) {
        StartTheServiceUnderSystemd();
    } else {
        RunTheServicesCommandAsSystemdWould(command);
    }
}

class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (::geteuid() != 0) why = "installing a package needs root";
        if (::access("/usr/bin/dpkg", X_OK) != 0) why = "dpkg is not there";
        if (!why.empty()) {
            if (test_support::InContinuousIntegration()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        dir_ = fs::temp_directory_path() / ("corvane-package-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path dir_;
};

TEST_F(Package, BuildsInstallsRunsFromTheMenusDirectoryAndIsRemovedAgain) {
    MachineLock lock;
    ASSERT_TRUE(lock.Held()) << "another package test held the machine for too long";
    if (PackageInstalled()) {
        const char* why =
            "the package corvane is installed on this machine already; the test "
            "would not leave the machine as it found it (dpkg --purge corvane)";
        if (test_support::InContinuousIntegration()) FAIL() << why;
        GTEST_SKIP() << why;
    }

    // ---- Build ----
    const RunResult cpack = RunProgram({CORVANE_CPACK, "-G", "DEB", "-B", dir_.string(), "--config",
                                        std::string(CORVANE_BUILD_DIR) + "/CPackConfig.cmake"},
                                       10min, RunOptions{{}, CORVANE_BUILD_DIR});
    ASSERT_EQ(cpack.exitCode, 0) << cpack.out << cpack.err;
    fs::path deb;
    for (const fs::directory_entry& file : fs::directory_iterator(dir_)) {
        if (file.path().filename().string().rfind("corvane_" CORVANE_VERSION "-1_", 0) == 0 &&
            file.path().extension() == ".deb") {
            deb = file.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << cpack.out;

    const std::set<std::string> paths = PackagedPaths(deb);
    std::set<std::string> programs;
    for (const std::string& path : paths) {
        if (path.rfind("/usr/bin/", 0) == 0 && path.size() > 9) programs.insert(path.substr(9));
    }
    // The programs, and none of the tests' or benchmarks' tools.
    EXPECT_EQ(programs, (std::set<std::string>{"corvane-sim", "corvane-simctl", "kitebay",
                                               "kitecast", "kitectl", "kitewatch", "kiteset"}));
    for (const char* expected : {
             "/usr/share/man/man1/kitebay.1.gz",
             "/usr/share/man/man1/kiteset.1.gz",
             "/usr/share/man/man1/kitecast.1.gz",
             "/usr/share/man/man1/kitectl.1.gz",
             "/usr/share/man/man1/kitewatch.1.gz",
             "/usr/lib/systemd/system/kitewatch.service",
             "/usr/share/kitewatch/web/index.html",
             "/usr/share/kitewatch/web/assets/kitewatch.js",
             "/usr/share/bash-completion/completions/kitectl",
             "/usr/share/man/man1/corvane-sim.1.gz",
             "/usr/share/man/man1/corvane-simctl.1.gz",
             "/usr/share/doc/corvane/copyright",
             "/usr/share/doc/corvane/changelog.Debian.gz",
             "/usr/share/doc/corvane/alerts.md",
             "/usr/share/corvane/prometheus/corvane-alerts.yml",
             "/etc/corvane/corvane.ini",
             "/etc/corvane/kitewatch-web.yml",
             "/etc/default/kitewatch",
             "/usr/share/lintian/overrides/corvane",
             "/usr/libexec/corvane/kitebay-launch",
             "/usr/lib/systemd/system/corvane-sim.service",
             "/etc/corvane/devices",
             "/usr/share/applications/kitebay.desktop",
             "/usr/share/applications/kiteset.desktop",
             "/usr/share/icons/hicolor/16x16/apps/kitebay.png",
             "/usr/share/icons/hicolor/48x48/apps/kitebay.png",
             "/usr/share/icons/hicolor/16x16/apps/kiteset.png",
             "/usr/share/icons/hicolor/32x32/apps/kiteset.png",
             "/usr/share/icons/hicolor/48x48/apps/kiteset.png",
             "/usr/share/corvane/help/kiteset/kiteset.hhp",
             "/usr/share/corvane/help/kiteset/index.html",
             "/usr/share/corvane/help/kitebay/kitebay.hhp",
             "/usr/share/corvane/help/kitebay/index.html",
         }) {
        EXPECT_EQ(paths.count(expected), 1U) << expected;
    }
    // Computed from the libraries the programs use.
    const std::string depends =
        RunProgram({"dpkg-deb", "--field", deb.string(), "Depends"}, 1min).out;
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libwxgtk3.2"), std::string::npos) << depends;
    // The devices file of the service is the administrator's to change.
    EXPECT_EQ(RunProgram({"dpkg-deb", "--info", deb.string(), "conffiles"}, 1min).out,
              "/etc/corvane/devices\n/etc/corvane/corvane.ini\n/etc/corvane/kitewatch-web.yml\n"
              "/etc/default/kitewatch\n");

    // ---- Install ----
    if (const std::string why = WhatInstallingWouldTake(paths); !why.empty()) {
        if (test_support::InContinuousIntegration()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    Installation installation(deb);
    ASSERT_TRUE(installation.Installed()) << installation.Log();

    const RunResult usage = RunProgram({"/usr/bin/kitecast"}, 10s);
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_EQ(usage.out, test_support::KitecastUsageText("/usr/bin/kitecast"));

    // The menu starts kiteset in the directory that holds kitecast.
    const std::string entry = ReadFile("/usr/share/applications/kiteset.desktop");
    EXPECT_NE(entry.find("\nExec=/usr/bin/kiteset\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=/usr/bin\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=kiteset\n"), std::string::npos) << entry;
    const RunOptions fromTheMenu{{"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}, "/usr/bin"};
    {
        // Started as the menu starts it, kiteset finds its installed help book (F1).
        BackgroundProcess kiteset;
        ASSERT_TRUE(kiteset.Start({"/usr/bin/kiteset"}, fromTheMenu));
        const std::string dialog = kiteset_keyboard::WaitForDialog(30s);
        ASSERT_FALSE(dialog.empty()) << x::Describe();
        ASSERT_TRUE(x::Focus(dialog));
        ASSERT_TRUE(x::Keys({"F1"}));
        EXPECT_EQ(x::WaitForWindows("kiteset Help", 1, 20s).size(), 1U) << x::Describe();
        kiteset.Signal(SIGTERM);
        kiteset.Wait(10s);
    }
    const std::string kitebayEntry = ReadFile("/usr/share/applications/kitebay.desktop");
    EXPECT_NE(kitebayEntry.find("\nExec=/usr/libexec/corvane/kitebay-launch\n"), std::string::npos)
        << kitebayEntry;
    EXPECT_NE(kitebayEntry.find("\nIcon=kitebay\n"), std::string::npos) << kitebayEntry;
    {
        // kitebay, started as the menu starts it (through its launcher, from the home
        // directory), runs in the user's configuration directory, where the host list of
        // the home directory has moved, shows its host list and finds its installed help
        // book (F1).
        const fs::path home = dir_ / "home";
        fs::create_directories(home);
        std::ofstream(home / "corvane.ini") << "ps-finance\n";
        BackgroundProcess kitebay;
        ASSERT_TRUE(kitebay.Start({"/usr/libexec/corvane/kitebay-launch"},
                                  RunOptions{{"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                                              "HOME=" + home.string(), "XDG_CONFIG_HOME="},
                                             home.string()}));
        const std::vector<std::string> lists =
            x::WaitForWindows("^Tolvik Corvane Configuration$", 1, 30s);
        if (lists.size() != 1U) {
            const RunResult ended = kitebay.Wait(1s);
            FAIL() << "no host list; windows:\n"
                   << x::Describe() << "kitebay: exit " << ended.exitCode << "\n"
                   << ended.out << ended.err;
        }
        ASSERT_TRUE(x::Focus(lists[0]));
        ASSERT_TRUE(x::Keys({"F1"}));
        EXPECT_EQ(x::WaitForWindows("kitebay Help", 1, 20s).size(), 1U) << x::Describe();
        kitebay.Signal(SIGTERM);
        kitebay.Wait(10s);
        EXPECT_EQ(ReadFile(home / ".config/corvane/corvane.ini"), "ps-finance\n");
        EXPECT_FALSE(fs::exists(home / "corvane.ini"));
    }

    CheckTheSimulatorService();
    CheckTheWatchService();

    {
        // kiteset, started as the menu starts it but in a workstation namespace, starts the
        // installed kitecast, whose broadcast reaches the print-server namespace (and
        // nothing else). A sanitized build's kiteset ends without a leak report of the
        // windowing libraries' memory.
        CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
        BackgroundProcess watch;
        ASSERT_TRUE(watch.Start(
            TwoHostNetwork::In(net->PrintServer(), {test_support::BinaryDirectory() + "/rarp-watch",
                                                    "--port", "1111", "--timeout-ms", "30000"})));
        ASSERT_TRUE(watch.WaitForLine("ready", 10s)) << watch.Output();
        BackgroundProcess kiteset;
        RunOptions inTheWorkstation = fromTheMenu;
        inTheWorkstation.environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        ASSERT_TRUE(kiteset.Start(TwoHostNetwork::In(net->Workstation(), {"/usr/bin/kiteset"}),
                                  inTheWorkstation));
        const std::string dialog = kiteset_keyboard::WaitForDialog(30s);
        ASSERT_FALSE(dialog.empty()) << x::Describe();
        ASSERT_TRUE(
            kiteset_keyboard::Enter(dialog, "12345678", TwoHostNetwork::kPrintServerAddress));
        ASSERT_TRUE(kiteset_keyboard::AnswerMessage(dialog, "^RARP$")) << x::Describe();
        EXPECT_EQ(kiteset.Wait(20s).exitCode, 0);
        const RunResult seen = watch.Wait(20s);
        EXPECT_EQ(seen.exitCode, 0) << "nothing arrived:\n" << seen.out;
        EXPECT_NE(seen.out.find("bytes 00 01 08 00 06 04 00 04 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 5C BC 61 4E C0 00 02 02\n"),
                  std::string::npos)
            << seen.out;
    }

    // ---- Remove ----
    ASSERT_TRUE(installation.Remove()) << installation.Log();
    EXPECT_FALSE(fs::exists("/usr/bin/kitecast"));
    EXPECT_FALSE(fs::exists("/usr/share/corvane"));
    EXPECT_FALSE(fs::exists("/usr/bin/kitebay"));
    EXPECT_FALSE(fs::exists("/usr/share/applications/kiteset.desktop"));
    EXPECT_FALSE(fs::exists("/etc/corvane"));
    EXPECT_FALSE(fs::exists("/usr/lib/systemd/system/corvane-sim.service"));
    EXPECT_FALSE(fs::exists("/var/lib/corvane-sim"));
}

}  // namespace
