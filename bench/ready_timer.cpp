// ready-timer: times two servers' starts, alternately, side by side in one run: from
// the spawn of each to the line on its standard output that says it is ready, and its
// memory then (VmHWM and VmRSS of /proc/PID/status); then stops it (SIGTERM, SIGKILL
// after 5 s) before the next start.
//
//   ready-timer [--netns NAME] [--rounds N] [--warmup N] [--max-seconds S]
//               --a LABEL READY_TEXT CMD ARGS... --b LABEL READY_TEXT CMD ARGS...
//
// With --netns the timer enters that network namespace itself, so that `ip netns exec`
// does not weigh in the figures. A server's standard error is the timer's. One line a
// start: "RUN label=L round=R ms=T vmhwm_kb=H vmrss_kb=S". A server that does not say
// it is ready within 60 s, or ends before, makes the timer stop and exit 1; exit 2 on
// bad arguments.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

#include "bench/enter_netns.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Server {
    std::string label;
    std::string ready;
    std::vector<std::string> argv;
};

long StatusKb(pid_t pid, const char* key) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    char line[256];
    long kb = -1;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            kb = std::atol(line + keyLength + 1);
            break;
        }
    }
    std::fclose(file);
    return kb;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// One start; false when the server did not get ready.
bool StartOnce(const Server& s, int round, bool print) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> args;
    for (const std::string& a : s.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "ready-timer: cannot start %s: %s\n", args[0], std::strerror(rc));
        ::close(pipeFds[0]);
        return false;
    }
    // Read its output until the ready text is in it (bounded: 64 KiB, 60 s).
    const Clock::time_point deadline = start + std::chrono::seconds(60);
    std::string output;
    bool ready = false;
    Clock::time_point readyAt;
    while (!ready && output.size() < 65536) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        const std::size_t at = output.find(s.ready);
        ready = at != std::string::npos && output.find('\n', at) != std::string::npos;
        if (ready) readyAt = Clock::now();
    }
    const long hwm = ready ? StatusKb(pid, "VmHWM") : -1;
    const long rss = ready ? StatusKb(pid, "VmRSS") : -1;
    Stop(pid);
    ::close(pipeFds[0]);
    if (!ready) {
        std::fprintf(stderr, "ready-timer: %s did not say \"%s\"\n", s.label.c_str(),
                     s.ready.c_str());
        return false;
    }
    if (print) {
        std::printf("RUN label=%s round=%d ms=%.3f vmhwm_kb=%ld vmrss_kb=%ld\n", s.label.c_str(),
                    round, std::chrono::duration<double, std::milli>(readyAt - start).count(), hwm,
                    rss);
        std::fflush(stdout);
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ready-timer [--netns NAME] [--rounds N] [--warmup N] [--max-seconds S]\n"
                 "                   --a LABEL READY_TEXT CMD ARGS... --b LABEL READY_TEXT CMD "
                 "ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string netns;
    int rounds = 7;
    int warmup = 1;
    double maxSeconds = 300;
    Server a;
    Server b;
    Server* current = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (current == nullptr && word == "--netns" && i + 1 < argc) {
            netns = argv[++i];
        } else if (current == nullptr && word == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (current == nullptr && word == "--warmup" && i + 1 < argc) {
            warmup = std::atoi(argv[++i]);
        } else if (current == nullptr && word == "--max-seconds" && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else if ((word == "--a" || word == "--b") && i + 2 < argc) {
            current = word == "--a" ? &a : &b;
            current->label = argv[++i];
            current->ready = argv[++i];
        } else if (current != nullptr) {
            current->argv.push_back(word);
        } else {
            return Usage();
        }
    }
    if (a.argv.empty() || b.argv.empty() || rounds < 1 || a.ready.empty() || b.ready.empty()) {
        return Usage();
    }
    if (!netns.empty() && !bench::EnterNetns(netns, "ready-timer")) return 2;
    for (int i = 0; i < warmup; ++i) {
        if (!StartOnce(a, -1, false) || !StartOnce(b, -1, false)) return 1;
    }
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxSeconds));
    for (int round = 0; round < rounds && Clock::now() < deadline; ++round) {
        if (!StartOnce(a, round, true) || !StartOnce(b, round, true)) return 1;
    }
    return 0;
}
