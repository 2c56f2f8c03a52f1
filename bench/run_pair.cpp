// run-pair: runs two commands alternately, side by side in one run, and prints the
// wall time, the peak memory (maximum resident set) and the CPU time of each, as medians
// with the lowest and highest run, and their ratios.
//
//   run-pair [--netns NAME] [--runs N] [--warmup N] [--max-seconds S] [--launcher PATH]
//            --a LABEL CMD ARGS... --b LABEL CMD ARGS... [--ref LABEL CMD ARGS...]...
//
// Every run goes through peak-launch (beside run-pair, or --launcher), a small static
// program that forks before it grows, execs the command and reports the command's own
// wall time, peak memory and CPU time (wait4's rusage): a command that run-pair started
// itself would report at least run-pair's own peak. The launcher's own peak is printed
// beside the figures, so that it can be seen to be below the commands'. Optional reference commands
// (--ref, e.g. /bin/true; any number) run in the same alternation and are printed without
// ratios.
//
// With --netns the harness enters that network namespace first, so the commands run
// there without the cost of `ip netns exec` in their figures. The runs alternate A, B
// (and the references), A, B, ... so that a change in the machine's load touches all
// alike. Standard input, output and error of the commands are /dev/null; a command that
// exits non-zero is reported and makes the harness exit 1.
//
// Output: a line per command, `LABEL RUNS WALL_MS PEAK_KIB WALL_MIN WALL_MAX PEAK_MIN
// PEAK_MAX USER_MS USER_MIN USER_MAX SYS_MS` (medians first; scripts read the third and
// fourth words, and the ninth for the CPU time in user mode), the launcher's own peak,
// and the ratios of A to B.
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench/enter_netns.h"
#include "bench/median.h"

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> wallMs;
    std::vector<long> maxRssKb;
    std::vector<double> userMs;
    std::vector<double> sysMs;
};

struct Harness {
    std::string launcher;
    std::vector<long> launcherRssKb;  // the launcher's own peak at each fork
};

// The launcher's report: status, wall time, the command's peak, the launcher's own peak,
// the command's CPU time in user mode and in the kernel.
struct Report {
    int status = -1;
    long long wallNs = 0;
    long childKb = 0;
    long selfKb = 0;
    long long userUs = 0;
    long long sysUs = 0;
};

bool ReadReport(int fd, Report* report) {
    char line[192] = {};
    std::size_t used = 0;
    while (used < sizeof line - 1) {
        const ssize_t n = ::read(fd, line + used, sizeof line - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    return std::sscanf(line, "%d %lld %ld %ld %lld %lld", &report->status, &report->wallNs,
                       &report->childKb, &report->selfKb, &report->userUs, &report->sysUs) == 6;
}

bool RunOnce(Harness& h, Command& c) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    // The report end must not be descriptor 3 itself, which the launcher receives.
    if (report[1] <= 3) {
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        ::close(report[1]);
        report[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    std::vector<char*> args;
    args.push_back(h.launcher.data());
    for (auto& a : c.argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (rc != 0) {
        ::close(report[0]);
        std::fprintf(stderr, "run-pair: cannot start %s: %s\n", args[0], std::strerror(rc));
        return false;
    }
    Report got;
    const bool reported = ReadReport(report[0], &got);
    ::close(report[0]);
    int launcherStatus = 0;
    if (::waitpid(pid, &launcherStatus, 0) != pid || !reported || !WIFEXITED(launcherStatus) ||
        WEXITSTATUS(launcherStatus) != 0) {
        std::fprintf(stderr, "run-pair: %s: the launcher failed (status %d)\n", c.label.c_str(),
                     launcherStatus);
        return false;
    }
    if (!WIFEXITED(got.status) || WEXITSTATUS(got.status) != 0) {
        std::fprintf(stderr, "run-pair: %s ended with status %d\n", c.label.c_str(), got.status);
        return false;
    }
    c.wallMs.push_back(static_cast<double>(got.wallNs) / 1e6);
    c.maxRssKb.push_back(got.childKb);
    c.userMs.push_back(static_cast<double>(got.userUs) / 1e3);
    c.sysMs.push_back(static_cast<double>(got.sysUs) / 1e3);
    h.launcherRssKb.push_back(got.selfKb);
    return true;
}

void Clear(Command& c) {
    c.wallMs.clear();
    c.maxRssKb.clear();
    c.userMs.clear();
    c.sysMs.clear();
}

void PrintLine(const Command& c) {
    const auto wall = bench::SpreadOf(c.wallMs);
    const auto peak = bench::SpreadOf(c.maxRssKb);
    const auto user = bench::SpreadOf(c.userMs);
    std::printf("%-28s %6zu %12.3f %10ld %12.3f %12.3f %10ld %10ld %10.1f %10.1f %10.1f %10.1f\n",
                c.label.c_str(), c.wallMs.size(), wall.median, peak.median, wall.low, wall.high,
                peak.low, peak.high, user.median, user.low, user.high, bench::Median(c.sysMs));
}

// peak-launch beside this program.
std::string DefaultLauncher() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "peak-launch";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1) + "peak-launch";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: run-pair [--netns NAME] [--runs N] [--warmup N] [--max-seconds S]\n"
                 "                [--launcher PATH] --a LABEL CMD ARGS... --b LABEL CMD ARGS...\n"
                 "                [--ref LABEL CMD ARGS...]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string netns;
    int runs = 200;
    int warmup = 10;
    double maxSeconds = 120;
    Harness harness;
    Command a;
    Command b;
    std::deque<Command> refs;  // grows without moving those already read
    Command* current = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (current == nullptr && word == "--netns" && i + 1 < argc) {
            netns = argv[++i];
        } else if (current == nullptr && word == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (current == nullptr && word == "--warmup" && i + 1 < argc) {
            warmup = std::atoi(argv[++i]);
        } else if (current == nullptr && word == "--max-seconds" && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else if (current == nullptr && word == "--launcher" && i + 1 < argc) {
            harness.launcher = argv[++i];
        } else if ((word == "--a" || word == "--b" || word == "--ref") && i + 1 < argc) {
            if (word == "--ref") refs.emplace_back();
            current = word == "--a" ? &a : word == "--b" ? &b : &refs.back();
            current->label = argv[++i];
        } else if (current != nullptr) {
            current->argv.push_back(word);
        } else {
            return Usage();
        }
    }
    if (a.argv.empty() || b.argv.empty() || runs < 1) return Usage();
    for (const Command& ref : refs) {
        if (ref.argv.empty()) return Usage();
    }
    if (harness.launcher.empty()) harness.launcher = DefaultLauncher();
    if (::access(harness.launcher.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "run-pair: no launcher at %s (build peak-launch)\n",
                     harness.launcher.c_str());
        return 2;
    }
    std::vector<Command*> commands = {&a, &b};
    for (Command& ref : refs) commands.push_back(&ref);

    if (!netns.empty() && !bench::EnterNetns(netns, "run-pair")) return 2;

    for (int i = 0; i < warmup; ++i) {
        for (Command* c : commands) {
            if (!RunOnce(harness, *c)) return 1;
        }
    }
    for (Command* c : commands) Clear(*c);
    harness.launcherRssKb.clear();

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
    for (int i = 0; i < runs && std::chrono::steady_clock::now() < deadline; ++i) {
        for (Command* c : commands) {
            if (!RunOnce(harness, *c)) return 1;
        }
    }

    std::printf("%-28s %6s %12s %10s %12s %12s %10s %10s %10s %10s %10s %10s\n", "command", "runs",
                "wall ms", "peak KiB", "wall min", "wall max", "peak min", "peak max", "user ms",
                "user min", "user max", "sys ms");
    for (const Command* c : commands) PrintLine(*c);
    const auto launcher = bench::SpreadOf(harness.launcherRssKb);
    std::printf("launcher's own peak at the fork: %ld KiB [%ld, %ld]\n", launcher.median,
                launcher.low, launcher.high);
    const double wallA = bench::Median(a.wallMs);
    const double wallB = bench::Median(b.wallMs);
    const long rssA = bench::Median(a.maxRssKb);
    const long rssB = bench::Median(b.maxRssKb);
    std::printf("ratio wall %s / %s = %.3f\n", a.label.c_str(), b.label.c_str(), wallA / wallB);
    std::printf("ratio peak memory %s / %s = %.3f\n", a.label.c_str(), b.label.c_str(),
                static_cast<double>(rssA) / static_cast<double>(rssB));
    const double userA = bench::Median(a.userMs);
    const double userB = bench::Median(b.userMs);
    if (userB > 0) {
        std::printf("ratio user CPU %s / %s = %.3f\n", a.label.c_str(), b.label.c_str(),
                    userA / userB);
    }
    return 0;
}
