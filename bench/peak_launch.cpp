// peak-launch: runs one command and reports its wall time, its own peak memory and the
// CPU time it used.
//
//   peak-launch CMD ARGS...        (the report goes to descriptor 3)
//
// The peak memory (maximum resident set) that wait4 reports for a child is at least the
// resident set of the process it was forked from, as it was at the fork, and a child
// started with posix_spawn (vfork) reports its parent's peak. A benchmark harness that
// starts the measured program itself thus hides a smaller program behind its own size.
// This launcher is small (statically linked, no allocation, nothing but system calls), so
// it forks before it grows: the child's figure is the measured program's own whenever
// that is above the launcher's own, which the report gives beside it.
//
// The report is one line on descriptor 3 (which the command does not inherit):
//   STATUS WALL_NS CHILD_MAXRSS_KB LAUNCHER_MAXRSS_KB USER_US SYS_US
// STATUS is the wait status; LAUNCHER_MAXRSS_KB the launcher's own peak (VmHWM) just
// before the fork, -1 when unknown; WALL_NS runs from just before the fork to the end of
// wait4, so the launcher's own start is not in it; USER_US and SYS_US are the command's
// CPU time in user mode and in the kernel (wait4's ru_utime and ru_stime; the forked
// child's few instructions before its exec are in them too). Exit 0 once the report is written,
// 2 on a bad command line, 3 when the fork or the wait fails. The command's standard
// streams are the launcher's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReportFd = 3;

long long NowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The launcher's own peak since its exec (VmHWM): what it holds when it forks is no more.
// (Its getrusage figure would not do: a process started with posix_spawn carries the
// peak of the process that started it.)
long OwnPeakKb() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[4096] = {};
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + used, sizeof text - 1 - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == sizeof text - 1) break;
    }
    ::close(fd);
    const char* line = std::strstr(text, "VmHWM:");
    return line != nullptr ? std::strtol(line + 6, nullptr, 10) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        static const char kUsage[] = "usage: peak-launch CMD ARGS... (report on descriptor 3)\n";
        [[maybe_unused]] const ssize_t ignored = ::write(2, kUsage, sizeof kUsage - 1);
        return 2;
    }
    // The report descriptor stays with the launcher.
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    const long selfKb = OwnPeakKb();

    const long long start = NowNs();
    const pid_t pid = ::fork();
    if (pid < 0) return 3;
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    rusage child{};
    pid_t waited = -1;
    do {
        waited = ::wait4(pid, &status, 0, &child);
    } while (waited < 0 && errno == EINTR);
    const long long end = NowNs();
    if (waited != pid) return 3;

    const auto micros = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec;
    };
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "%d %lld %ld %ld %lld %lld\n", status, end - start,
                      child.ru_maxrss, selfKb, micros(child.ru_utime), micros(child.ru_stime));
    if (n > 0 && n < static_cast<int>(sizeof line)) {
        [[maybe_unused]] const ssize_t ignored = ::write(kReportFd, line, static_cast<size_t>(n));
    }
    return 0;
}
