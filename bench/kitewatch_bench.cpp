// kitewatch-bench: the measurements of bench/kitewatch_bench.sh that need kitewatch's own
// code in the measuring process.
//
//   kitewatch-bench poll NETNS HOST_FILE KITECTL ROUNDS
//       In the namespace: round by round (the order turning), one poll as kitewatch's
//       watch makes it (host file, PollHosts, the snapshot with its metrics text and
//       document, the hour of response times) and `kitectl fleet --json` over the same
//       host file as a child process; a line a round: "round WATCH_MS KITECTL_MS".
//   kitewatch-bench memory SERVERS
//       A made-up fleet of SERVERS four-port servers, every port answered, an hour of
//       response times for each (720 samples, the most kept) and two snapshots held at
//       once (the one served and the next), as the service holds them while it publishes;
//       then "SERVERS VmRSS_KiB VmHWM_KiB".
//   kitewatch-bench floor ADDRESS:PORT BYTES
//       kitewatch's HTTP server answering every request with the same body of BYTES
//       bytes, until SIGTERM: the floor of /metrics under load.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
class WatchPolls {
  public:
    explicit WatchPolls(const std::string& hosts) {
        std::vector<std::string> names;
        std::string why;
        device::host_file::ReadRegularFile(hosts, &names, &why);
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

  private:
    std::unique_ptr<kitewatch::FleetWatch> watch_;
    double first_ = 0;
};

double ChildRun(const std::vector<std::string>& argv) {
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
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Milliseconds(Clock::now() - start);
}

int Poll(char** argv) {
    if (!bench::EnterNetns(argv[2], "kitewatch-bench")) return 2;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::string hosts = argv[3];
    const std::vector<std::string> kitectl{argv[4],  "fleet",     "--hosts", hosts,
                                           "--json", "--timeout", "30"};
    const int rounds = std::atoi(argv[5]);
    WatchPolls polls(hosts);
    std::fprintf(stderr, "kitewatch-bench: the first poll (nothing kept yet) took %.1f ms\n",
                 polls.First());
    for (int round = 1; round <= rounds && round <= 101; ++round) {
        double watch = 0, fleet = 0;
        if (round % 2 == 0) {
            watch = polls.Poll();
            fleet = ChildRun(kitectl);
        } else {
            fleet = ChildRun(kitectl);
            watch = polls.Poll();
        }
        if (watch < 0 || fleet < 0) {
            std::fprintf(stderr, "kitewatch-bench: round %d failed\n", round);
            return 1;
        }
        std::printf("%d %.3f %.3f\n", round, watch, fleet);
        std::fflush(stdout);
    }
    return 0;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// A port answer holding `text` (a buffer of one receive, or the whole reply).
template <typename Answer>
void SetReply(Answer& answer, const std::string& text) {
    answer.asked = true;
    if constexpr (requires { answer.reply.assign(text); }) {
        answer.reply.assign(text);
    } else {
        answer.reply = {};
        std::memcpy(answer.reply.data(), text.data(),
                    std::min(text.size(), answer.reply.size() - 1));
    }
}

// A four-port server's answer, every port answered with a job in hand.
device::ServerAnswer MadeUpAnswer(std::size_t i) {
    device::ServerAnswer answer;
    answer.outcome = device::ReadOutcome::kRead;
    const std::string serial = "0350" + std::to_string(1000 + i % 9000);
    std::memcpy(answer.reading.identity.serial.data(), serial.data(), 8);
    answer.reading.identity.ports = device::PortsOfModel('3', '5');
    answer.responseTime = std::chrono::microseconds(900 + i % 300);
    const std::string reply = "It is printing file report-" + std::to_string(i) +
                              ".ps from host ws3 for user user" + std::to_string(i) +
                              " at 10:00:00";
    for (device::PortAnswer& port : answer.ports) SetReply(port, reply);
    return answer;
}

int Memory(char** argv) {
    const std::size_t servers = std::strtoul(argv[2], nullptr, 10);
    const auto fleet = [servers] {
        device::PolledHosts polled;
        for (std::size_t i = 0; i < servers; ++i) {
            const std::string address =
                "127.5." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            polled.hosts.push_back({"ps-" + std::to_string(i) + ".example.org", true, address, ""});
            sockaddr_in at{};
            at.sin_family = AF_INET;
            polled.addresses.push_back(at);
            polled.answers.push_back(MadeUpAnswer(i));
        }
        return polled;
    };
    kitewatch::ResponseHistory history;
    {
        const device::PolledHosts polled = fleet();
        for (std::uint32_t t = 0; t < kitewatch::ResponseHistory::kSpan;
             t += kitewatch::ResponseHistory::kSpacing) {
            history.Record(polled, 1'000'000 + t);
        }
    }
    kitewatch::PollFacts facts;
    facts.hostsFile = "corvane.ini";
    facts.version = "bench";
    facts.number = 1;
    device::PolledHosts first = fleet();
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<const kitewatch::Snapshot> served =
        kitewatch::MakeSnapshot(std::move(first), facts, nullptr);
    std::fprintf(stderr, "kitewatch-bench: a snapshot of %zu servers made in %.1f ms\n", servers,
                 Milliseconds(Clock::now() - start));
    facts.number = 2;
    const std::shared_ptr<const kitewatch::Snapshot> next =
        kitewatch::MakeSnapshot(fleet(), facts, served.get());
    std::printf("%zu %ld %ld %zu %zu\n", servers, StatusKiB("VmRSS:"), StatusKiB("VmHWM:"),
                served->metrics->Size() + next->metrics->Size(), history.Servers());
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
    if (command == "memory" && argc == 3) return Memory(argv);
    if (command == "floor" && argc == 4) return Floor(argv);
    std::fprintf(stderr,
                 "usage: kitewatch-bench poll NETNS HOST_FILE KITECTL ROUNDS | memory SERVERS | "
                 "floor ADDRESS:PORT BYTES\n");
    return 2;
}
