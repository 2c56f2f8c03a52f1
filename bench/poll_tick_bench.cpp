// poll-tick-bench: one poll tick of kitebay's configuration dialog (four ports) against a
// line printer daemon, side by side in one run with
//   * the floor: the same four round trips (connect, send the 6-byte request, receive
//     once, close) with raw socket calls and nothing else, and
//   * LPRng's lpq asked for the same four queues (four lpq processes), when available.
// Runs the real dialog (on a display) opened for the server, so the tick is the dialog's
// own, with the queue boxes it updates.
//
//   poll-tick-bench ADDRESS [ROUNDS] [LPQ_ROUNDS]
//
// The server at ADDRESS must answer the control protocol on 1111 (the dialog reads it
// when it opens) and the daemon on 515, with all four ports present.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

#include "median.h"

#include "server_config_dlg.h"
#include "templates.h"
#include "ui/application.h"
#include "ui/testing/modal_recorder.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: poll-tick-bench ADDRESS [ROUNDS] [LPQ_ROUNDS]\n");
        return 2;
    }
    const std::string address = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int lpqRounds = argc > 3 ? std::atoi(argv[3]) : 30;
    if (!platform::ui::StartUserInterface(argc, argv)) return 2;
    RegisterKitebayResources();

    sockaddr_in floorServer{};
    floorServer.sin_family = AF_INET;
    floorServer.sin_port = htons(515);
    ::inet_pton(AF_INET, address.c_str(), &floorServer.sin_addr);

    std::vector<double> ticks;
    std::vector<double> floors;
    std::vector<double> lpqs;
    bool ok = true;
    {  // the dialog ends before the windowing layer does
        platform::ui::testing::ModalRecorder recorder;
        CServerConfigDlg dlg(device::Session::For("bench", address));
        platform::ui::testing::RunModal(recorder, dlg, [&] {
            if (!dlg.m_session.bServerFound ||
                !(dlg.m_session.ports == device::PortPresence{true, true, true})) {
                std::fprintf(stderr, "poll-tick-bench: no four-port server at %s\n",
                             address.c_str());
                ok = false;
                return;
            }
            dlg.KillTimer(dlg.m_nPollTimer);  // ticks are driven here, not by the timer
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            for (int i = 0; i < rounds + 50 && Clock::now() < deadline; ++i) {
                auto start = Clock::now();
                dlg.OnTimer(0);
                const double tick = Microseconds(Clock::now() - start);
                start = Clock::now();
                if (!FloorRound(floorServer)) ok = false;
                const double floor = Microseconds(Clock::now() - start);
                if (i >= 50) {  // the first rounds warm up
                    ticks.push_back(tick);
                    floors.push_back(floor);
                }
            }
            for (int i = 0; i < lpqRounds && Clock::now() < deadline + std::chrono::seconds(60);
                 ++i) {
                const auto start = Clock::now();
                if (!LpqRound(address)) {
                    lpqs.clear();
                    break;
                }
                lpqs.push_back(Microseconds(Clock::now() - start));
            }
            dlg.EndDialog(platform::ui::IDOK);
        });
    }
    platform::ui::EndUserInterface();
    if (!ok || ticks.empty()) return 1;

    const double tick = bench::Median(ticks);
    const double floor = bench::Median(floors);
    std::printf("%-40s %8s %16s\n", "four queues, one after another", "rounds", "median us");
    std::printf("%-40s %8zu %16.1f\n", "kitebay poll tick", ticks.size(), tick);
    std::printf("%-40s %8zu %16.1f\n", "floor: raw connect/send/recv/close", floors.size(), floor);
    std::printf("ratio tick / floor = %.3f\n", tick / floor);
    if (!lpqs.empty()) {
        const double lpq = bench::Median(lpqs);
        std::printf("%-40s %8zu %16.1f\n", "LPRng lpq, four processes", lpqs.size(), lpq);
        std::printf("ratio lpq / tick = %.1f\n", lpq / tick);
    } else {
        std::printf("LPRng's lpq not available: no lpq figures\n");
    }
    return 0;
}
