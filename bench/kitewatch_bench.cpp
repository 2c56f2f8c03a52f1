// kitewatch-bench: the measurements of bench/kitewatch_bench.sh that need kitewatch's own
// code in the measuring process. It uses only the watch (kitewatch::FleetWatch) and the
// fleet engine, so that the same source measures a tree before a change too.
//
//   kitewatch-bench poll NETNS HOST_FILE KITECTL ROUNDS
//       In the namespace: round by round (the order turning), one poll as kitewatch's
//       watch makes it (host file, PollHosts, the snapshot with its metrics text and
//       document, the hour of response times) and `kitectl fleet --json` over the same
//       host file as a child process; a line a round: "round WATCH_MS KITECTL_MS
//       WATCH_CPU_MS KITECTL_CPU_MS KITECTL_PEAK_KIB", then "peak WATCH_PEAK_KIB".
//   kitewatch-bench hour NETNS HOST_FILE
//       In the namespace: the watch's first poll of the host file, then an hour of
//       response times recorded a quarter at a time (720 polls' samples, as an interval of
//       five seconds gives them), a real poll after each quarter; a line after the first
//       poll and after each quarter: "MINUTES VmRSS_KiB VmHWM_KiB".
//   kitewatch-bench instructions NETNS HOST_FILE
//       For callgrind (--collect-atstart=no): the engine alone over the host file, the
//       watch's first poll, then two polls in which no answer changed but the times, each
//       collected and dumped apart ("engine", "first", "steady").
//   kitewatch-bench floor ADDRESS:PORT BYTES
//       kitewatch's HTTP server answering every request with the same body of BYTES
//       bytes, until SIGTERM: the floor of /metrics under load.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/enter_netns.h"
#include "device/host_file/host_file.h"
#include "kitewatch/fleet_watch.h"
#include "kitewatch/http_server.h"
#include "kitewatch/listen_address.h"
#include "kitewatch/response_history.h"
#include "kitewatch/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// kitewatch's watch over the host file, its first poll made: each call then times one
// poll as the watch's thread makes it, from its start to the snapshot published.
std::vector<std::string> ReadNames(const std::string& hosts);
long StatusKiB(const char* field);

class WatchPolls {
  public:
    explicit WatchPolls(const std::string& hosts) {
        std::vector<std::string> names = ReadNames(hosts);
        kitewatch::WatchSettings settings;
        settings.hostsFile = hosts;
        settings.interval = std::chrono::hours(1);
        settings.limit = device::TimeLimit::Of(std::chrono::seconds(30));
        watch_ = std::make_unique<kitewatch::FleetWatch>(settings, std::move(names), nullptr);
        const Clock::time_point start = Clock::now();
        watch_->PollOnce(true);
        first_ = Milliseconds(Clock::now() - start);
    }
    double Poll() {
        const Clock::time_point start = Clock::now();
        const auto snapshot = watch_->PollOnce(false);
        return snapshot->polled.answers.empty() ? -1 : Milliseconds(Clock::now() - start);
    }
    [[nodiscard]] double First() const { return first_; }
    kitewatch::FleetWatch& Watch() { return *watch_; }

  private:
    std::unique_ptr<kitewatch::FleetWatch> watch_;
    double first_ = 0;
};

// A child's wall time, CPU time (ms) and peak memory (KiB); wall -1 when it failed.
struct ChildFigures {
    double wall = -1;
    double cpu = 0;
    long peakKiB = 0;
};

double CpuMs(const rusage& usage) {
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

ChildFigures ChildRun(const std::vector<std::string>& argv) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildFigures figures;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return figures;
    figures.wall = Milliseconds(Clock::now() - start);
    figures.cpu = CpuMs(usage);
    figures.peakKiB = usage.ru_maxrss;
    return figures;
}

double SelfCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuMs(usage);
}

void RaiseFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int Poll(char** argv) {
    if (!bench::EnterNetns(argv[2], "kitewatch-bench")) return 2;
    RaiseFileLimit();
    const std::string hosts = argv[3];
    const std::vector<std::string> kitectl{argv[4],  "fleet",     "--hosts", hosts,
                                           "--json", "--timeout", "30"};
    const int rounds = std::atoi(argv[5]);
    WatchPolls polls(hosts);
    std::fprintf(stderr, "kitewatch-bench: the first poll (nothing kept yet) took %.1f ms\n",
                 polls.First());
    for (int round = 1; round <= rounds && round <= 101; ++round) {
        double watch = 0, watchCpu = 0;
        ChildFigures fleet;
        const auto watchPoll = [&] {
            const double cpu = SelfCpuMs();
            watch = polls.Poll();
            watchCpu = SelfCpuMs() - cpu;
        };
        if (round % 2 == 0) {
            watchPoll();
            fleet = ChildRun(kitectl);
        } else {
            fleet = ChildRun(kitectl);
            watchPoll();
        }
        if (watch < 0 || fleet.wall < 0) {
            std::fprintf(stderr, "kitewatch-bench: round %d failed\n", round);
            return 1;
        }
        std::printf("%d %.3f %.3f %.3f %.3f %ld\n", round, watch, fleet.wall, watchCpu, fleet.cpu,
                    fleet.peakKiB);
        std::fflush(stdout);
    }
    std::printf("peak %ld\n", StatusKiB("VmHWM:"));
    return 0;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

std::vector<std::string> ReadNames(const std::string& hosts) {
    std::vector<std::string> names;
    std::string why;
    device::host_file::ReadRegularFile(hosts, &names, &why);
    return names;
}

int Hour(char** argv) {
    if (!bench::EnterNetns(argv[2], "kitewatch-bench")) return 2;
    RaiseFileLimit();
    WatchPolls polls(argv[3]);
    kitewatch::FleetWatch& watch = polls.Watch();
    std::printf("0 %ld %ld\n", StatusKiB("VmRSS:"), StatusKiB("VmHWM:"));
    std::fflush(stdout);
    // The watch's own hour: its history is written as its poll writes it, at times five
    // seconds apart after the real ones.
    auto& history = const_cast<kitewatch::ResponseHistory&>(watch.History());
    auto time = static_cast<std::uint32_t>(std::time(nullptr)) + 10;
    for (int quarter = 1; quarter <= 4; ++quarter) {
        {
            const auto latest = watch.Latest();
            for (std::size_t i = 0; i < kitewatch::ResponseHistory::kSamplesMax / 4; ++i) {
                history.Record(latest->polled, time);
                time += kitewatch::ResponseHistory::kSpacing;
            }
        }
        if (polls.Poll() < 0) return 1;
        std::printf("%d %ld %ld\n", quarter * 15, StatusKiB("VmRSS:"), StatusKiB("VmHWM:"));
        {
            const auto mi = mallinfo2();
            const auto l = watch.Latest();
            std::fprintf(stderr, "inuse %zu KiB arena %zu mmap %zu; metrics %zu json %zu\n",
                         mi.uordblks / 1024, mi.arena / 1024, mi.hblkhd / 1024, l->metrics->Size(),
                         l->fleetJson->Size());
        }
        std::fflush(stdout);
    }
    return 0;
}

int Instructions(char** argv) {
    if (!bench::EnterNetns(argv[2], "kitewatch-bench")) return 2;
    RaiseFileLimit();
    device::FleetOptions options;
    options.limit = device::TimeLimit::Of(std::chrono::seconds(30));
    const std::vector<std::string> names = ReadNames(argv[3]);
    CALLGRIND_TOGGLE_COLLECT;
    const device::PolledHosts alone = device::PollHosts(names, options);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("engine");
    std::fprintf(stderr, "kitewatch-bench: the engine alone asked %zu servers\n",
                 alone.answers.size());
    CALLGRIND_TOGGLE_COLLECT;
    WatchPolls polls(argv[3]);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("first");
    for (int i = 0; i < 2; ++i) {
        CALLGRIND_TOGGLE_COLLECT;
        const double ms = polls.Poll();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("steady");
        if (ms < 0) return 1;
    }
    return 0;
}

int Floor(char** argv) {
    kitewatch::ListenAddress address;
    std::string why;
    if (!kitewatch::ParseListenAddress(argv[2], &address, &why)) {
        std::fprintf(stderr, "kitewatch-bench: %s\n", why.c_str());
        return 2;
    }
    const auto body = std::make_shared<const std::string>(std::strtoul(argv[3], nullptr, 10), 'x');
    boost::asio::io_context io(1);
    kitewatch::HttpServer server(
        io, nullptr,
        [body](const kitewatch::Request&, const kitewatch::Peer&, kitewatch::Respond respond) {
            kitewatch::Reply reply;
            reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
            reply.body = body;
            respond(std::move(reply));
        });
    if (!server.Listen(address, &why)) {
        std::fprintf(stderr, "kitewatch-bench: %s\n", why.c_str());
        return 2;
    }
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code&, int) {
        server.Stop();
        io.stop();
    });
    server.Start();
    std::printf("floor ready\n");
    std::fflush(stdout);
    io.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "poll" && argc == 6) return Poll(argv);
    if (command == "hour" && argc == 4) return Hour(argv);
    if (command == "instructions" && argc == 4) return Instructions(argv);
    if (command == "floor" && argc == 4) return Floor(argv);
    std::fprintf(stderr,
                 "usage: kitewatch-bench poll NETNS HOST_FILE KITECTL ROUNDS | hour NETNS "
                 "HOST_FILE | instructions NETNS HOST_FILE | floor ADDRESS:PORT BYTES\n");
    return 2;
}
