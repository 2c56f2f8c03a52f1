// run-pair: runs two commands alternately, side by side in one run, and prints the
// median wall time and the peak memory (maximum resident set) of each and their ratios.
//
//   run-pair [--netns NAME] [--runs N] [--warmup N] [--max-seconds S]
//            --a LABEL CMD ARGS... --b LABEL CMD ARGS...
//
// With --netns the harness enters that network namespace first, so both commands run
// there without the cost of `ip netns exec` in their figures. The runs alternate A, B,
// A, B, ... so that a change in the machine's load touches both alike. Standard output
// and error of the commands go to /dev/null; a command that exits non-zero is reported
// and makes the harness exit 1.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "median.h"

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> wallMs;
    std::vector<long> maxRssKb;
};

bool RunOnce(Command& c) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : c.argv) args.push_back(a.data());
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "run-pair: cannot start %s: %s\n", args[0], std::strerror(rc));
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "run-pair: %s ended with status %d\n", c.label.c_str(), status);
        return false;
    }
    c.wallMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    c.maxRssKb.push_back(usage.ru_maxrss);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: run-pair [--netns NAME] [--runs N] [--warmup N] [--max-seconds S]\n"
                 "                --a LABEL CMD ARGS... --b LABEL CMD ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string netns;
    int runs = 200;
    int warmup = 10;
    double maxSeconds = 120;
    Command a;
    Command b;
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
        } else if ((word == "--a" || word == "--b") && i + 1 < argc) {
            current = word == "--a" ? &a : &b;
            current->label = argv[++i];
        } else if (current != nullptr) {
            current->argv.push_back(word);
        } else {
            return Usage();
        }
    }
    if (a.argv.empty() || b.argv.empty() || runs < 1) return Usage();

    if (!netns.empty()) {
        const std::string path = "/var/run/netns/" + netns;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            std::perror(("run-pair: entering " + path).c_str());
            return 2;
        }
        close(fd);
    }

    for (int i = 0; i < warmup; ++i) {
        if (!RunOnce(a) || !RunOnce(b)) return 1;
    }
    a.wallMs.clear();
    a.maxRssKb.clear();
    b.wallMs.clear();
    b.maxRssKb.clear();

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
    for (int i = 0; i < runs && std::chrono::steady_clock::now() < deadline; ++i) {
        if (!RunOnce(a) || !RunOnce(b)) return 1;
    }

    const double wallA = bench::Median(a.wallMs);
    const double wallB = bench::Median(b.wallMs);
    const long rssA = bench::Median(a.maxRssKb);
    const long rssB = bench::Median(b.maxRssKb);
    std::printf("%-28s %10s %14s %16s\n", "command", "runs", "median wall ms", "median peak KiB");
    std::printf("%-28s %10zu %14.3f %16ld\n", a.label.c_str(), a.wallMs.size(), wallA, rssA);
    std::printf("%-28s %10zu %14.3f %16ld\n", b.label.c_str(), b.wallMs.size(), wallB, rssB);
    std::printf("ratio wall %s / %s = %.3f\n", a.label.c_str(), b.label.c_str(), wallA / wallB);
    std::printf("ratio peak memory %s / %s = %.3f\n", a.label.c_str(), b.label.c_str(),
                static_cast<double>(rssA) / static_cast<double>(rssB));
    return 0;
}
