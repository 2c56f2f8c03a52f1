// corvane-sim against a local attacker and careless clients: a link planted at the
// temporary state file, silent connections, exhausted descriptors, a long receive-job
// connection, a socket squatted at the admin path, idle admin clients, bad state and
// devices files. Each test has loopback addresses 127.3.6N.x of its own. The tests that
// act as another user run as root (they are skipped otherwise, except in CI).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/unique_fd.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::RunProgram;

constexpr unsigned kNobody = 65534;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

#define REQUIRE_ROOT()                                                           \
    do {                                                                         \
        if (::geteuid() != 0) {                                                  \
            if (test_support::InContinuousIntegration()) FAIL() << "needs root"; \
            GTEST_SKIP() << "acting as another user needs root";                 \
        }                                                                        \
    } while (0)

// True when the server closes `fd` (end of stream or reset) within `timeout`; what it
// sends before is read and dropped.
bool ClosedByServer(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) != 1) {
            return false;
        }
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

// A directory `name` in `dir` of user `owner` with `mode`; `dir` is opened to all so
// that another user reaches it. Empty on failure.
std::string DirectoryOf(const sim_test::TempDir& dir, const std::string& name, uid_t owner,
                        mode_t mode) {
    const std::string path = dir.File(name);
    const bool made = ::chmod(dir.Path().c_str(), 0755) == 0 && ::mkdir(path.c_str(), mode) == 0 &&
                      ::chmod(path.c_str(), mode) == 0 && ::chown(path.c_str(), owner, owner) == 0;
    return made ? path : std::string();
}

TEST(SimHardening, LinkPlantedAtTheTemporaryStateFileIsNeverWrittenThrough) {
    REQUIRE_ROOT();
    sim_test::TempDir dir;
    // The state lives in a directory that another user may write: that user plants
    // STATE.tmp as a link to a file of root's.
    const std::string shared = DirectoryOf(dir, "shared", kNobody, 0755);
    ASSERT_FALSE(shared.empty());
    const std::string victim = dir.File("victim");
    WriteFile(victim, "root's own file\n");
    const std::string state = shared + "/state";
    ASSERT_EQ(sim_test::RunAsUser(
                  kNobody, [&] { return ::symlink(victim.c_str(), (state + ".tmp").c_str()); }),
              0);

    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.60.2", "--state", state, "--quiet"}));
    EXPECT_EQ(ReadAll(victim), "root's own file\n");
    EXPECT_EQ(ReadAll(state).rfind("corvane-sim-state 1\n", 0), 0U);
    struct stat info {};
    EXPECT_NE(::lstat((state + ".tmp").c_str(), &info), 0) << "the stale link is gone";

    // Planted again while the simulator runs, for the state file and its journal: the next
    // change is saved, and the state file is written whole at the stop, the target kept.
    for (const char* temporary : {".tmp", ".journal.tmp"}) {
        ASSERT_EQ(
            sim_test::RunAsUser(
                kNobody, [&] { return ::symlink(victim.c_str(), (state + temporary).c_str()); }),
            0);
    }
    const auto reply = sim_test::Exchange("127.3.60.2", sim_test::Request(21, 1, 3));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[9], 0);
    EXPECT_EQ(sim.Stop().exitCode, 0);
    EXPECT_EQ(ReadAll(victim), "root's own file\n");
    EXPECT_NE(ReadAll(state).find(" speed=3 "), std::string::npos);
    EXPECT_EQ(ReadAll(state + ".journal"), "corvane-sim-journal 1\n");
}

TEST(SimHardening, SilentConnectionsOfOneClientLeaveOthersServed) {
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.61.2", "--quiet"}));
    const std::string device = "127.3.61.2";
    // 64 connections from one address, each with a request begun and never ended.
    std::vector<int> silent;
    for (int i = 0; i < 64; ++i) {
        const int fd = sim_test::ConnectFrom("127.3.61.10", device, i % 2 == 0 ? 515 : 1111);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "\x04", 1, MSG_NOSIGNAL), 1);
        silent.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    // Another client is served at once on both ports, again and again.
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = sim_test::ConnectFrom("127.3.61.11", device, 515);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "\x04lpt1\n", 6, MSG_NOSIGNAL), 6);
        char reply[64] = {};
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 1000), 1);
        EXPECT_EQ(std::string(reply, static_cast<std::size_t>(::recv(fd, reply, sizeof reply, 0))),
                  "No entries\n");
        ::close(fd);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    const auto identity = sim_test::Exchange(device, sim_test::Request(23));
    EXPECT_TRUE(identity) << "the control port is not shut either";
    // The first client's 65th connection is closed at once; its silent ones at the
    // request deadline (5 s), well before the idle time (30 s).
    const int extra = sim_test::ConnectFrom("127.3.61.10", device, 515);
    ASSERT_EQ(::send(extra, "\x04", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(ClosedByServer(extra, 1s));
    ::close(extra);
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    for (const int fd : silent) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        closed += ClosedByServer(fd, std::max(left, 1ms));
        ::close(fd);
    }
    EXPECT_EQ(closed, 64);
}

TEST(SimHardening, AdminIsServedWhileDeviceConnectionsAreExhausted) {
    // Few descriptors: room for about 100 device connections; three clients of 64 each
    // take them all.
    const rlimit low{200, 200};
    sim_test::SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--device", "03212345@127.3.62.2", "--max-connections", "200", "--quiet"},
                  {"prlimit", "--nofile=" + std::to_string(low.rlim_cur), "--"}));
    std::vector<int> held;
    for (int client = 10; client < 13; ++client) {
        for (int i = 0; i < 64; ++i) {
            const int fd =
                sim_test::ConnectFrom("127.3.62." + std::to_string(client), "127.3.62.2", 515);
            if (fd < 0) continue;
            ::send(fd, "\x04", 1, MSG_NOSIGNAL);
            held.push_back(fd);
        }
    }
    std::this_thread::sleep_for(300ms);
    int open = 0;
    for (const int fd : held) open += !ClosedByServer(fd, 0ms);
    EXPECT_GT(open, 64) << "device connections fill the room left to them";
    EXPECT_LT(open, 192);
    // A new device connection fails; the admin socket answers.
    const int late = sim_test::ConnectFrom("127.3.62.13", "127.3.62.2", 515);
    ::send(late, "\x04", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByServer(late, 1s));
    ::close(late);
    for (int i = 0; i < 3; ++i) {
        const auto list = sim_test::Admin(sim.DefaultAdmin(), {"list"});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_EQ(list.out.rfind("03212345 model=32", 0), 0U) << list.out;
    }
    for (const int fd : held) ::close(fd);
    EXPECT_TRUE(sim_test::Eventually(
        [] { return sim_test::LpdRequest("127.3.62.2", "\x04lpt1\n") == "No entries\n"; }, 5s));
}

TEST(SimHardening, LongReceiveJobConnectionKeepsMemoryBounded) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, which would count here as
    // memory held: the simulator under test runs without it.
    const char* given = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS",
             (std::string(given != nullptr ? given : "") + ":quarantine_size_mb=0").c_str(), 1);
#endif
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.63.2", "--quiet"}));
    const long before = sim_test::MemoryKiB(sim.Pid(), "VmRSS");
    ASSERT_GT(before, 0);
    // One receive-job command, then 50,000 whole jobs of new names, each a control
    // file and an empty data file; the acknowledgements are read as they come.
    const int fd = sim_test::ConnectFrom("127.3.63.10", "127.3.63.2", 515);
    ASSERT_GE(fd, 0);
    std::string request = "\x02lpt1\n";
    constexpr int kJobs = 50000;
    for (int i = 0; i < kJobs; ++i) {
        char control[160];
        const int length = std::snprintf(control, sizeof control,
                                         "Hclient-host-%07d\nPuser-%07d\nldfA%07dclient\n"
                                         "Nreport-number-%07d.ps\n",
                                         i, i, i, i);
        request += "\x02" + std::to_string(length) + " cfA" + std::to_string(i % 1000) + "client\n";
        request.append(control, static_cast<std::size_t>(length));
        request += '\0';
        char data[64];
        const int n = std::snprintf(data, sizeof data, "\x03%d dfA%07dclient\n", 0, i);
        request.append(data, static_cast<std::size_t>(n));
        request += '\0';
    }
    std::size_t sent = 0;
    std::size_t answered = 0;
    std::size_t refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && answered < 1 + 4 * kJobs) {
        pollfd entry{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, 1000) <= 0) break;
        if ((entry.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(fd, request.data() + sent,
                                     std::min<std::size_t>(request.size() - sent, 65536),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        if ((entry.revents & POLLIN) != 0) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) refused += buffer[i] == '\1';
            answered += static_cast<std::size_t>(n);
        }
    }
    const long peak = sim_test::MemoryKiB(sim.Pid(), "VmHWM");
    ::close(fd);
    EXPECT_EQ(sent, request.size());
    EXPECT_EQ(answered, 1U + 4 * kJobs) << "the command and each file answered twice";
    EXPECT_EQ(refused, static_cast<std::size_t>(kJobs) - 100) << "jobs beyond a full queue";
    EXPECT_LT(peak - before, 4096) << "KiB above the start: " << before << " -> " << peak;
    EXPECT_TRUE(sim_test::Eventually(
        [&] { return sim_test::MemoryKiB(sim.Pid(), "VmRSS") < before + 4096; }, 2s));
    std::printf("corvane-sim memory: VmRSS %ld KiB at start, VmHWM %ld KiB after %d jobs\n", before,
                peak, kJobs);
}

// A client of the admin socket, connected; invalid when it could not connect.
platform::io::UniqueFd ConnectAdmin(const std::string& path) {
    platform::io::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd.Get() >= 0 &&
        ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fd.Reset();
    }
    return fd;
}

// Clients that connect to the admin socket and say nothing take its room only for
// seconds, and the one idle longest gives way to a new client at once; while every
// connection is in the middle of a command, corvane-simctl says that the interface is
// busy, and is served again once those have run out of time.
TEST(SimHardening, IdleAdminConnectionsGiveWayAndABusyInterfaceIsSaid) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03212345@127.3.67.2", "--admin", admin, "--quiet"}));
    constexpr int kRoom = 8;  // admin connections open at once
    std::vector<platform::io::UniqueFd> silent;
    for (int i = 0; i < kRoom; ++i) {
        silent.push_back(ConnectAdmin(admin));
        ASSERT_GE(silent.back().Get(), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto list = sim_test::Admin(admin, {"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(ClosedByServer(silent.front().Get(), 1s)) << "the first to come gave way";
    for (int i = 1; i < kRoom; ++i) {
        EXPECT_TRUE(ClosedByServer(silent[i].Get(), 8s)) << "silent client " << i;
    }
    const auto idleFor = std::chrono::steady_clock::now() - start;
    RecordProperty(
        "idle_admin_connection_closed_after_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(idleFor).count()));
    EXPECT_LT(idleFor, 7s);

    // Every connection has begun a command and not ended its line.
    std::vector<platform::io::UniqueFd> begun;
    for (int i = 0; i < kRoom; ++i) {
        begun.push_back(ConnectAdmin(admin));
        ASSERT_EQ(::send(begun.back().Get(), "lis", 3, MSG_NOSIGNAL), 3);
    }
    std::this_thread::sleep_for(500ms);  // taken in, each with its part of a line
    const auto busy = sim_test::Admin(admin, {"list"});
    EXPECT_EQ(busy.exitCode, 2);
    EXPECT_EQ(busy.err, "corvane-simctl: the admin interface at " + admin +
                            " is busy (8 commands under way); nothing was done, try again\n");
    EXPECT_TRUE(
        sim_test::Eventually([&] { return sim_test::Admin(admin, {"list"}).exitCode == 0; }, 8s));
}

TEST(SimHardening, SquattedAdminSocketIsRefusedOnBothSides) {
    REQUIRE_ROOT();
    sim_test::TempDir dir;
    const std::string open = DirectoryOf(dir, "open", 0, 0777);
    ASSERT_FALSE(open.empty());
    const std::string path = open + "/admin";
    // Another user listens at the path and counts the bytes it is sent.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::thread squatter([&] {
        sim_test::RunAsUser(kNobody, [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 4) != 0) {
                return 1;
            }
            char received = 0;
            if (::write(ready[1], "r", 1) != 1) return 1;
            pollfd entry{fd, POLLIN, 0};
            std::size_t bytes = 0;
            while (::poll(&entry, 1, 3000) == 1) {
                const int client = ::accept(fd, nullptr, nullptr);
                char buffer[256];
                for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) bytes += n;
                ::close(client);
            }
            received = static_cast<char>(bytes > 0 ? 'Y' : 'N');
            return ::write(ready[1], &received, 1) == 1 ? 0 : 1;
        });
    });
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    const auto sent = sim_test::Admin(path, {"add-job", "03212345", "lpt1", "f", "u", "h", "1"});
    EXPECT_EQ(sent.exitCode, 2);
    EXPECT_EQ(sent.err, "corvane-simctl: " + path +
                            " is served by a process of user 65534, not by a simulator of "
                            "yours or root's; nothing sent\n");
    const auto started = RunProgram(
        {sim_test::SimBinary(), "--device", "03212345@127.3.64.2", "--admin", path}, 10s);
    EXPECT_EQ(started.exitCode, 2);
    EXPECT_EQ(started.err, "corvane-sim: admin socket: " + path +
                               " is taken by something else: a socket of user 65534 that "
                               "answers; it is left as it is\n");
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    squatter.join();
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(state, 'N') << "the squatter was sent nothing";

    // The default place: a directory of another user there is named, and the
    // simulator runs without it; corvane-simctl finds no simulator, in one line.
    sim_test::TempDir runtime;
    const std::string taken = DirectoryOf(runtime, "corvane-sim", kNobody, 0777);
    ASSERT_FALSE(taken.empty());
    test_support::RunOptions env;
    env.environment.push_back("XDG_RUNTIME_DIR=" + runtime.Path());
    test_support::BackgroundProcess sim;
    ASSERT_TRUE(
        sim.Start({sim_test::SimBinary(), "--device", "03212345@127.3.64.3", "--quiet"}, env));
    ASSERT_TRUE(sim.WaitForLine("corvane-sim ready", 10s));
    const auto simctl =
        RunProgram({test_support::BinaryDirectory() + "/corvane-simctl", "list"}, 10s, env);
    EXPECT_EQ(simctl.exitCode, 2);
    EXPECT_EQ(simctl.err, "corvane-simctl: no simulator at " + taken + "/admin\n");
    sim.Signal(SIGTERM);
    const auto end = sim.Wait(10s);
    EXPECT_EQ(end.err, "corvane-sim: admin socket: " + taken +
                           " is taken by something else: a directory of user 65534, mode 0777 "
                           "(a directory of user 0 that only it may enter is needed); running "
                           "without an admin interface (give --admin SOCKET)\n");
}

TEST(SimHardening, SimctlTrustsTheServiceUserItIsToldOf) {
    REQUIRE_ROOT();
    // A simulator run as a user of its own with the capability to bind the low ports,
    // as the packaged service runs it.
    sim_test::TempDir dir;
    const std::string run = DirectoryOf(dir, "run", kNobody, 0700);
    ASSERT_FALSE(run.empty());
    const std::string admin = run + "/admin";
    sim_test::SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--device", "03212345@127.3.66.2", "--admin", admin, "--quiet"},
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   "--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service", "--"}))
        << sim.Output();
    const std::string simctl = test_support::BinaryDirectory() + "/corvane-simctl";
    auto send = [&](std::vector<std::string> options) {
        options.insert(options.begin(), {simctl, "--admin", admin});
        options.insert(options.end(), {"offline", "03212345", "lpt1", "on"});
        return RunProgram(options, 10s);
    };
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {{},
         2,
         "corvane-simctl: " + admin +
             " is served by a process of user 65534, not by a simulator of yours or root's; "
             "nothing sent\n"},
        {{"--server-user", "daemon"},
         2,
         "corvane-simctl: " + admin +
             " is served by a process of user 65534, not by a simulator of yours, root's or "
             "daemon's; nothing sent\n"},
        {{"--server-user=no-such-user"},
         2,
         "corvane-simctl: --server-user no-such-user: no such user\n"},
        {{"--server-user", "nobody"}, 0, ""},
    };
    for (const Case& c : cases) {
        const auto r = send(c.options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    // Only the last was sent: the port is off line once.
    EXPECT_EQ(sim_test::LpdRequest("127.3.66.2", "\x04lpt1\n"), "It is offline; no entries\n");
    const auto shown =
        RunProgram({simctl, "--server-user", "nobody", "--admin", admin, "show", "03212345"}, 10s);
    EXPECT_NE(shown.out.find("lpt1 report=on postscript=off offline=on"), std::string::npos)
        << shown.out << shown.err;
}

TEST(SimHardening, BadStateAndDevicesFilesAreRefusedByFileAndLine) {
    sim_test::TempDir dir;
    const std::string header = "corvane-sim-state 1\n";
    const std::string device =
        "device 03212345 address=127.3.65.2 pending=- mask=- gateway=- speed=0 baud=6,6 "
        "report=1111 postscript=0000 offline=0000 paper-out=0000 stopped=0 next-job=1\n";
    const std::string job =
        "job 03212345 lpt1 number=1 size=10 printed=0 held=0 received=0 control= host=h "
        "user=u file=f\n";
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    std::string fullQueue = header + device;
    for (int i = 0; i <= 100; ++i) fullQueue += job;
    std::string fullDevicesLine = "03212345 127.3.65.2";
    for (int i = 0; i <= 100; ++i) fullDevicesLine += " job=lpt1:f:u:h:1";
    struct Case {
        const char* what;
        const char* option;
        std::string text;
        std::string error;  ///< after "corvane-sim: "; FILE stands for the file's path
    };
    const Case cases[] = {
        {"speed out of the table", "--state", header + replaced(device, "speed=0", "speed=99"),
         "state file: FILE: line 2: speed 99 is not a parallel speed code 0 to 4"},
        {"baud code out of the table", "--state", header + replaced(device, "baud=6,6", "baud=6,9"),
         "state file: FILE: line 2: baud code 9 is not in the baud table (1 to 8)"},
        {"unknown key", "--state", header + replaced(device, "stopped=0", "stopped=0 colour=red"),
         "state file: FILE: line 2: unknown key 'colour'"},
        {"printed above size", "--state",
         header + device + replaced(job, "printed=0", "printed=11"),
         "state file: FILE: line 3: job printed more bytes than its size"},
        {"zero byte in a name", "--state", header + device + replaced(job, "file=f", "file=a%00b"),
         "state file: FILE: line 3: control character in the job's file name"},
        {"line feed in a name", "--state",
         header + device + replaced(job, "user=u", "user=%0Aroot"),
         "state file: FILE: line 3: control character in the job's user"},
        {"queue over its bound", "--state", fullQueue,
         "state file: FILE: line 103: more than 100 jobs in queue lpt1"},
        {"speed out of the table", "--devices", "03212345 127.3.65.2 speed=99\n",
         "FILE:1: speed: a code 0 to 4 is needed"},
        {"unknown key", "--devices", "# fleet\n03212345 127.3.65.2 colour=red\n",
         "FILE:2: unknown key 'colour'"},
        {"control character in a name", "--devices", "03212345 127.3.65.2 job=lpt1:a\x1b:u:h:1\n",
         "FILE:1: job: control character in FILE, USER or HOST"},
        {"queue over its bound", "--devices", fullDevicesLine + "\n",
         "FILE:1: job: more than 100 jobs in queue lpt1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = dir.File("case" + std::to_string(n++));
        WriteFile(file, c.text);
        std::string expected = c.error;
        expected.replace(expected.find("FILE"), 4, file);
        const auto r = RunProgram({sim_test::SimBinary(), c.option, file, "--quiet"}, 10s);
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_EQ(r.err, "corvane-sim: " + expected + "\n") << c.what;
    }
    // Not a file of devices at all: a directory, and an endless device.
    const auto directory = RunProgram({sim_test::SimBinary(), "--devices", dir.Path()}, 10s);
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_EQ(directory.err,
              "corvane-sim: --devices: cannot read " + dir.Path() + ": Is a directory\n");
    const auto start = std::chrono::steady_clock::now();
    const auto zero = RunProgram({sim_test::SimBinary(), "--devices", "/dev/zero"}, 10s);
    EXPECT_EQ(zero.exitCode, 1);
    EXPECT_EQ(zero.err, "corvane-sim: --devices: /dev/zero is not a regular file\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// A FIFO given as the state or devices file (nobody writing to it) is refused at once,
// and before that is seen SIGTERM still ends the simulator: opening never waits for a
// writer, and the signals are taken by the loop only once the files are read.
TEST(SimHardening, FifoStateOrDevicesFileIsRefusedAtOnce) {
    sim_test::TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error;
    };
    const Case cases[] = {
        {{"--device", "03212345@127.3.171.2", "--state", fifo},
         2,
         "corvane-sim: state file: " + fifo + " is not a regular file\n"},
        {{"--devices", fifo}, 1, "corvane-sim: --devices: " + fifo + " is not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        std::vector<std::string> argv = {sim_test::SimBinary(), "--quiet"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test_support::BackgroundProcess sim;
        ASSERT_TRUE(sim.Start(argv));
        const bool ended = sim_test::Eventually(
            [&] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(sim.Pid()), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == sim.Pid();
            },
            2s);
        if (!ended) sim.Signal(SIGTERM);
        const auto r = sim.Wait(3s);
        EXPECT_TRUE(ended) << "still running after 2 s";
        EXPECT_FALSE(r.timedOut) << "SIGTERM did not end it";
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.error);
    }
}

}  // namespace
