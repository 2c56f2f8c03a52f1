// sim-load: a load generator for line printer daemons. Sends one request (by default
// the long queue state of "lpt1", 04 "lpt1" LF) per TCP connection to port 515 of the
// addresses given, reads the reply to its end, and reports queries per second and
// latency percentiles. Bounded in time: it stops after --seconds and waits at most
// two seconds more for the queries in flight.
//
//   sim-load --addresses FILE | --address A   [--queue NAME] [--port N]
//            [--rate R] [--concurrency C] [--seconds S] [--label TEXT] [--spin 1]
//            [--expect sim|lpd] [--server-pid PID]
//
// --rate R: open loop, R queries a second on a fixed schedule (latency counts from the
// scheduled time, so a server that falls behind shows it); --rate 0 (default): closed
// loop, C queries always in flight, as fast as the server answers.
//
// --expect: the form a whole reply must have to count as answered (reply_form.h):
// corvane-sim's long queue state (default) or LPRng's. A reply of another form is
// counted as malformed; a connection that fails, is reset, or brings no reply by the
// end as a failure. Neither counts in the rate or the latencies.
//
// --server-pid: the server's CPU time (first field of /proc/PID/schedstat, read before
// the first query and after the last) divided by the queries answered.
//
// Last line: "RESULT label=L queries=N seconds=S qps=Q p50_ms=.. p99_ms=.. max_ms=..
// malformed=M failures=F late=L cpu_us_per_query=C" (C is 0 without --server-pid).
// Exit status 0, or 2 on bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/reply_form.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Query {
    int fd = -1;
    Clock::time_point start;   ///< when it was due (open loop) or started (closed loop)
    Clock::time_point issued;  ///< when its connection was opened
    std::size_t sent = 0;
    std::string reply;
};

struct Settings {
    std::vector<in_addr> addresses;
    std::string queue = "lpt1";
    int port = 515;
    double rate = 0;
    int concurrency = 32;
    double seconds = 10;
    std::string label = "load";
    bool spin = false;
    bench::ReplyForm expect = bench::ReplyForm::kSimLongState;
    long serverPid = 0;
};

// Nanoseconds the task has run on a CPU, the first field of /proc/PID/schedstat; -1
// when it cannot be read (no such process).
long long RunNanoseconds(long pid) {
    if (pid <= 0) return -1;
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    long long ns = -1;
    if (std::fscanf(file, "%lld", &ns) != 1) ns = -1;
    std::fclose(file);
    return ns;
}

bool ParseArguments(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--addresses") {
            std::ifstream in(value);
            std::string line;
            while (std::getline(in, line)) {
                in_addr a{};
                if (!line.empty() && ::inet_pton(AF_INET, line.c_str(), &a) == 1) {
                    s.addresses.push_back(a);
                }
            }
        } else if (option == "--address") {
            in_addr a{};
            if (::inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
            s.addresses.push_back(a);
        } else if (option == "--queue") {
            s.queue = value;
        } else if (option == "--port") {
            s.port = std::atoi(value.c_str());
        } else if (option == "--rate") {
            s.rate = std::atof(value.c_str());
        } else if (option == "--concurrency") {
            s.concurrency = std::clamp(std::atoi(value.c_str()), 1, 2000);
        } else if (option == "--seconds") {
            s.seconds = std::clamp(std::atof(value.c_str()), 0.1, 600.0);
        } else if (option == "--label") {
            s.label = value;
        } else if (option == "--spin") {
            s.spin = value == "1";
        } else if (option == "--expect") {
            if (value == "sim") {
                s.expect = bench::ReplyForm::kSimLongState;
            } else if (value == "lpd") {
                s.expect = bench::ReplyForm::kLprngLongState;
            } else {
                return false;
            }
        } else if (option == "--server-pid") {
            s.serverPid = std::atol(value.c_str());
            if (s.serverPid <= 0) return false;
        } else {
            return false;
        }
    }
    return !s.addresses.empty() && argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!ParseArguments(argc, argv, s)) {
        std::fprintf(stderr,
                     "usage: sim-load --addresses FILE | --address A [--queue NAME] [--port N] "
                     "[--rate R] [--concurrency C] [--seconds S] [--label TEXT] [--spin 1] "
                     "[--expect sim|lpd] [--server-pid PID]\n");
        return 2;
    }
    const std::string request = "\x04" + s.queue + "\n";
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::unordered_map<int, Query> inFlight;
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    std::vector<double> service;  // from the connection's opening to the reply's end
    service.reserve(1 << 20);
    std::size_t failures = 0;   // no connection, reset, or no whole reply in time
    std::size_t malformed = 0;  // a whole reply of another form than expected
    std::size_t next = 0;       // next address, round robin
    std::size_t issued = 0;

    const long long cpuBefore = RunNanoseconds(s.serverPid);
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(s.seconds));
    const Clock::time_point hardStop = end + std::chrono::seconds(2);
    const auto interval =
        s.rate > 0 ? std::chrono::duration<double>(1.0 / s.rate) : std::chrono::duration<double>(0);

    // ok: the server ended the reply by closing its side.
    auto finish = [&](int fd, bool ok) {
        auto it = inFlight.find(fd);
        if (it == inFlight.end()) return;
        const bool whole = ok && !it->second.reply.empty();
        const bool good = whole && bench::HasForm(it->second.reply, s.expect, s.queue);
        if (!whole) {
            ++failures;
        } else if (!good) {
            ++malformed;
        }
        if (good) {
            const Clock::time_point done = Clock::now();
            latencies.push_back(
                std::chrono::duration<double, std::milli>(done - it->second.start).count());
            service.push_back(
                std::chrono::duration<double, std::milli>(done - it->second.issued).count());
        }
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        inFlight.erase(it);
    };
    auto launch = [&](Clock::time_point scheduled) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ++failures;
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(s.port));
        to.sin_addr = s.addresses[next++ % s.addresses.size()];
        ++issued;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS) {
            ++failures;
            ::close(fd);
            return;
        }
        Query q;
        q.fd = fd;
        q.start = scheduled;
        q.issued = Clock::now();
        inFlight.emplace(fd, std::move(q));
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    };

    std::size_t scheduledCount = 0;
    std::size_t lateStarts = 0;
    epoll_event events[256];
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= hardStop) break;
        if (now < end) {
            if (s.rate > 0) {
                // Everything scheduled up to now starts, while the in-flight cap allows.
                for (;;) {
                    const Clock::time_point due =
                        begin + std::chrono::duration_cast<Clock::duration>(
                                    interval * static_cast<double>(scheduledCount));
                    if (due > now || due >= end) break;
                    if (static_cast<int>(inFlight.size()) >= s.concurrency) {
                        ++lateStarts;
                        break;
                    }
                    launch(due);
                    ++scheduledCount;
                }
            } else {
                while (static_cast<int>(inFlight.size()) < s.concurrency) launch(Clock::now());
            }
        } else if (inFlight.empty()) {
            break;
        }
        // Open loop: wake exactly at the next scheduled start (microseconds, not the
        // millisecond grain of epoll_wait), so the generator adds no lateness itself.
        timespec wait{0, 10'000'000};
        if (s.rate > 0 && Clock::now() < end) {
            const Clock::time_point due =
                begin + std::chrono::duration_cast<Clock::duration>(
                            interval * static_cast<double>(scheduledCount));
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
            wait.tv_nsec = std::clamp<long>(static_cast<long>(left.count()), 0L, 10'000'000L);
            // --spin: never sleep while the schedule runs, so that the generator's own
            // wake-ups (late by many milliseconds on some virtual machines) do not
            // delay the starts.
            if (s.spin) wait.tv_nsec = 0;
        }
        const int n = ::epoll_pwait2(epoll, events, 256, &wait, nullptr);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            auto it = inFlight.find(fd);
            if (it == inFlight.end()) continue;
            Query& q = it->second;
            if ((events[i].events & EPOLLERR) != 0) {
                finish(fd, false);
                continue;
            }
            if ((events[i].events & EPOLLOUT) != 0 && q.sent < request.size()) {
                const ssize_t w =
                    ::send(fd, request.data() + q.sent, request.size() - q.sent, MSG_NOSIGNAL);
                if (w < 0 && errno != EAGAIN) {
                    finish(fd, false);
                    continue;
                }
                if (w > 0) q.sent += static_cast<std::size_t>(w);
                if (q.sent == request.size()) {
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.fd = fd;
                    ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
                }
            }
            if ((events[i].events & (EPOLLIN | EPOLLHUP)) != 0) {
                char buffer[4096];
                for (;;) {
                    const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
                    if (r > 0) {
                        q.reply.append(buffer, static_cast<std::size_t>(r));
                        continue;
                    }
                    if (r == 0)
                        finish(fd, true);
                    else if (errno != EAGAIN)
                        finish(fd, false);  // reset: the reply may be cut short
                    break;
                }
            }
        }
    }
    const long long cpuAfter = RunNanoseconds(s.serverPid);
    failures += inFlight.size();  // still open at the hard stop
    for (auto& [fd, q] : inFlight) ::close(fd);
    const double cpuUsPerQuery = cpuBefore >= 0 && cpuAfter >= cpuBefore && !latencies.empty()
                                     ? static_cast<double>(cpuAfter - cpuBefore) / 1000.0 /
                                           static_cast<double>(latencies.size())
                                     : 0.0;
    const double elapsed =
        std::min(std::chrono::duration<double>(Clock::now() - begin).count(), s.seconds);
    std::sort(latencies.begin(), latencies.end());
    std::sort(service.begin(), service.end());
    auto percentileOf = [](const std::vector<double>& sorted, double p) {
        if (sorted.empty()) return 0.0;
        const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
        return sorted[index];
    };
    auto percentile = [&](double p) { return percentileOf(latencies, p); };
    std::printf(
        "%s: %zu queries answered in %.2f s (%zu issued, %zu malformed, %zu failed, %zu late "
        "starts); ms p90 %.3f p95 %.3f p99.9 %.3f\n",
        s.label.c_str(), latencies.size(), elapsed, issued, malformed, failures, lateStarts,
        percentile(0.90), percentile(0.95), percentile(0.999));
    std::printf("%s: from the connection's opening: ms p50 %.3f p99 %.3f p99.9 %.3f\n",
                s.label.c_str(), percentileOf(service, 0.50), percentileOf(service, 0.99),
                percentileOf(service, 0.999));
    std::printf(
        "RESULT label=%s queries=%zu seconds=%.2f qps=%.0f p50_ms=%.3f p99_ms=%.3f "
        "max_ms=%.3f malformed=%zu failures=%zu late=%zu cpu_us_per_query=%.2f\n",
        s.label.c_str(), latencies.size(), elapsed, static_cast<double>(latencies.size()) / elapsed,
        percentile(0.50), percentile(0.99), latencies.empty() ? 0.0 : latencies.back(), malformed,
        failures, lateStarts, cpuUsPerQuery);
    ::close(epoll);
    return 0;
}
