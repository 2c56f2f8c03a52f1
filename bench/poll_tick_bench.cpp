// poll-tick-bench: one poll tick of kitebay's configuration dialog (four ports) against
// corvane-sim, side by side in one run, round by round, with
//   * the floor: the same four round trips (connect, send the 6-byte request, receive
//     once, close) with raw socket calls and nothing else, and
//   * LPRng's lpq asked for the same four queues (four lpq processes), when available.
// Runs the real dialog (on a display) opened for the server, so the tick is the dialog's
// own, with the queue boxes it updates.
//
// Two ticks are timed each round. The dialog rebuilds a port's box only when its reply
// differs from the text it shows, so:
//   * the changed tick: before it, untimed, every queue's job is replaced through the
//     simulator's admin socket by one of another name (two names taken in turn), so
//     every reply differs from the last and all four boxes are rebuilt;
//   * the unchanged tick: right after, nothing changed; every reply is as before and no
//     box is touched.
// Each tick is paired with a floor round right before or after it (the order turns each
// round), and each round ends with an lpq round. Window events that a tick leaves (its
// redrawing) are processed between the ticks, untimed, so that no tick pays for the
// last one's. A ratio is the median of the per-round ratios (a tick over the floor round
// beside it), with their interquartile range; the ratio of the medians is printed beside.
//
//   poll-tick-bench [--rounds N] [--max-seconds S] ADDRESS SERIAL ADMIN_SOCKET
//
// The server at ADDRESS must answer the control protocol on 1111 (the dialog reads it
// when it opens) and the daemon on 515, with all four ports present; its admin interface
// at ADMIN_SOCKET; SERIAL is the device's serial number.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/median.h"

#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/application.h"
#include "platform/ui/testing/modal_recorder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The floor: four round trips with nothing but the socket calls.
bool FloorRound(const sockaddr_in& server) {
    static const char* const kQueues[] = {"lpt1", "lpt2", "com1", "com2"};
    for (const char* queue : kQueues) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            ::close(s);
            return false;
        }
        char request[6] = {4, queue[0], queue[1], queue[2], queue[3], '\n'};
        ::send(s, request, sizeof request, MSG_NOSIGNAL);
        char reply[200];
        ::recv(s, reply, 199, 0);
        ::close(s);
    }
    return true;
}

// Four lpq processes, one per queue, one after another.
bool LpqRound(const std::string& address) {
    static const char* const kQueues[] = {"lpt1", "lpt2", "com1", "com2"};
    for (const char* queue : kQueues) {
        const std::string target = std::string(queue) + "@" + address;
        char* argv[] = {const_cast<char*>("lpq"), const_cast<char*>("-P"),
                        const_cast<char*>(target.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, "lpq", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    }
    return true;
}

// The simulator's admin interface, one connection for the whole run.
class Admin {
  public:
    explicit Admin(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        if (fd_ < 0) return;
        std::memcpy(to.sun_path, path.data(), std::min(path.size(), sizeof to.sun_path - 1));
        if (path.size() >= sizeof to.sun_path ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Admin() {
        if (fd_ >= 0) ::close(fd_);
    }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    [[nodiscard]] bool Open() const { return fd_ >= 0; }

    // Sends the command lines and reads their answers; false unless every one is "ok".
    bool Run(const std::string& lines, int commands) {
        if (::send(fd_, lines.data(), lines.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(lines.size())) {
            return false;
        }
        int answered = 0;
        bool ok = true;
        while (answered < commands) {
            const std::size_t end = pending_.find('\n');
            if (end == std::string::npos) {
                char buffer[4096];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                pending_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line == "ok") {
                ++answered;
            } else if (line.rfind("error", 0) == 0) {
                ++answered;
                ok = false;
            }
        }
        return ok;
    }

  private:
    int fd_;
    std::string pending_;
};

const char* const kQueues[] = {"lpt1", "lpt2", "com1", "com2"};

// The job name of a queue in state 0 or 1: the same length, a different reply.
std::string JobName(const char* queue, int state) {
    return std::string("quarterly-report-") + queue + (state == 0 ? "-a.ps" : "-b.ps");
}

// Empties every queue and puts one job of the state's name into it.
bool SetQueues(Admin& admin, const std::string& serial, int state) {
    std::string lines;
    for (const char* queue : kQueues) {
        lines += "clear " + serial + " " + queue + "\n";
        lines += "add-job " + serial + " " + queue + " " + JobName(queue, state) +
                 " anna ws7.example 4096\n";
    }
    return admin.Run(lines, 8);
}

struct Series {
    const char* label;
    std::vector<double> us;
};

void PrintSeries(const Series& s) {
    const auto spread = bench::SpreadOf(s.us);
    std::printf("%-44s %7zu %10.1f %10.1f %10.1f\n", s.label, s.us.size(), spread.median,
                spread.low, spread.high);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: poll-tick-bench [--rounds N] [--max-seconds S] ADDRESS SERIAL "
                 "ADMIN_SOCKET\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 1000;
    double maxSeconds = 240;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (word == "--max-seconds" && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else {
            words.push_back(word);
        }
    }
    if (words.size() != 3 || rounds < 1) return Usage();
    const std::string& address = words[0];
    const std::string& serial = words[1];
    Admin admin(words[2]);
    if (!admin.Open()) {
        std::fprintf(stderr, "poll-tick-bench: no simulator admin socket at %s\n",
                     words[2].c_str());
        return 2;
    }
    if (!platform::ui::StartUserInterface(argc, argv)) return 2;
    RegisterKitebayResources();

    sockaddr_in floorServer{};
    floorServer.sin_family = AF_INET;
    floorServer.sin_port = htons(515);
    ::inet_pton(AF_INET, address.c_str(), &floorServer.sin_addr);

    Series changed{"kitebay poll tick, every reply changed", {}};
    Series changedFloor{"floor beside it", {}};
    Series unchanged{"kitebay poll tick, no reply changed", {}};
    Series unchangedFloor{"floor beside it", {}};
    Series lpq{"LPRng lpq, four processes", {}};
    bool ok = true;
    bool lpqAvailable = true;
    {  // the dialog ends before the windowing layer does
        platform::ui::testing::ModalRecorder recorder;
        CServerConfigDlg dlg(device::Session::For("bench", address));
        platform::ui::testing::RunModal(recorder, dlg, [&] {
            if (!dlg.m_session.serverFound ||
                !(dlg.m_session.ports == device::PortPresence{true, true, true})) {
                std::fprintf(stderr, "poll-tick-bench: no four-port server at %s\n",
                             address.c_str());
                ok = false;
                return;
            }
            dlg.KillTimer(dlg.m_nPollTimer);  // ticks are driven here, not by the timer
            // Times a tick and a floor round, in the order of the round's parity.
            const auto timePair = [&](int round, Series& tick, Series& floor, bool keep) {
                double tickUs = 0;
                double floorUs = 0;
                for (int step = 0; step < 2; ++step) {
                    const auto start = Clock::now();
                    if ((step == 0) == (round % 2 == 0)) {
                        dlg.OnTimer(0);
                        tickUs = Microseconds(Clock::now() - start);
                    } else {
                        if (!FloorRound(floorServer)) ok = false;
                        floorUs = Microseconds(Clock::now() - start);
                    }
                }
                if (keep) {
                    tick.us.push_back(tickUs);
                    floor.us.push_back(floorUs);
                }
            };
            const auto deadline = Clock::now() + std::chrono::duration<double>(maxSeconds);
            constexpr int kWarmup = 20;
            for (int i = 0; i < rounds + kWarmup && ok && Clock::now() < deadline; ++i) {
                const bool keep = i >= kWarmup;
                const int state = i % 2;
                if (!SetQueues(admin, serial, state)) {
                    std::fprintf(stderr, "poll-tick-bench: the admin interface refused\n");
                    ok = false;
                    break;
                }
                timePair(i, changed, changedFloor, keep);
                // Every box must show the new job, or the tick was not a changed one.
                for (int port = 1; port <= 4; ++port) {
                    const std::string name = JobName(kQueues[port - 1], state);
                    if (std::strstr(dlg.m_session.portStatus[port - 1], name.c_str()) == nullptr) {
                        std::fprintf(stderr, "poll-tick-bench: %s does not show %s\n",
                                     kQueues[port - 1], name.c_str());
                        ok = false;
                    }
                }
                platform::ui::ProcessPendingEvents();
                timePair(i, unchanged, unchangedFloor, keep);
                platform::ui::ProcessPendingEvents();
                if (lpqAvailable) {
                    const auto start = Clock::now();
                    if (LpqRound(address)) {
                        if (keep) lpq.us.push_back(Microseconds(Clock::now() - start));
                    } else {
                        lpqAvailable = false;
                        lpq.us.clear();
                    }
                }
            }
            dlg.EndDialog(platform::ui::IDOK);
        });
    }
    platform::ui::EndUserInterface();
    if (!ok || changed.us.empty()) return 1;

    std::printf("%-44s %7s %10s %10s %10s\n", "four queues, one after another (us)", "rounds",
                "median", "min", "max");
    PrintSeries(changed);
    PrintSeries(changedFloor);
    PrintSeries(unchanged);
    PrintSeries(unchangedFloor);
    // Ratios round by round: the median of the per-round ratios, with their interquartile
    // range, and the ratio of the medians beside it.
    const auto printRatio = [](const char* what, const Series& a, const Series& b) {
        const bench::RatioSpread r = bench::RatiosOf(a.us, b.us);
        std::printf(
            "ratio %s = %.3f (median of the per-round ratios; IQR %.3f to %.3f; ratio of "
            "the medians %.3f)\n",
            what, r.median, r.q1, r.q3, bench::Median(a.us) / bench::Median(b.us));
    };
    printRatio("changed tick / its floor", changed, changedFloor);
    printRatio("unchanged tick / its floor", unchanged, unchangedFloor);
    if (!lpq.us.empty()) {
        PrintSeries(lpq);
        printRatio("lpq / changed tick", lpq, changed);
        printRatio("lpq / unchanged tick", lpq, unchanged);
    } else {
        std::printf("LPRng's lpq not available: no lpq figures\n");
    }
    return 0;
}
