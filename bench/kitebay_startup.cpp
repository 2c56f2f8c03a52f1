// kitebay-startup: how long kitebay takes from its start to its host list on the screen,
// for host files of different sizes, side by side in one run.
//
//   kitebay-startup [--runs N] [--warmup N] [--max-seconds S] KITEBAY DIR...
//
// Each DIR is a working directory with a "corvane.ini". The runs go round the
// directories (one start in each, then the next round) so that a change in the machine's
// load touches all alike. One start: kitebay is started in DIR, the X server reports its
// window "Tolvik Corvane Configuration" mapped (kitebay fills the list before it shows
// the window), the time is taken, and the window is asked to close as its close box does;
// the program must then end with status 0. Prints per directory (by its last name) the
// time to the window (median, lowest and highest run), the median peak memory, both as
// ratios to the first directory's, and the time a name above the first directory's when
// the directory's name starts with its number of names ("10000-names").
// Runs on the display in DISPLAY, which should have no other kitebay on it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

#include "bench/median.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTitle = "Tolvik Corvane Configuration";

struct Subject {
    std::string dir;
    std::vector<double> shownMs;
    std::vector<long> maxRssKb;
};

bool IsHostList(Display* display, Window window) {
    char* name = nullptr;
    bool match = false;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        match = std::strcmp(name, kTitle) == 0;
        XFree(name);
    }
    return match;
}

void AskToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Waits for the next X event for at most `ms`; false on time-out.
bool NextEvent(Display* display, XEvent* event, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (XPending(display) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    XNextEvent(display, event);
    return true;
}

bool RunOnce(Display* display, const std::string& kitebay, Subject& s) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, s.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = kitebay;
    char* argv[] = {program.data(), nullptr};
    XSync(display, True);  // start with no old events
    const auto start = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "kitebay-startup: cannot start %s: %s\n", program.c_str(),
                     std::strerror(rc));
        return false;
    }
    Window shown = 0;
    XEvent event{};
    while (shown == 0 && NextEvent(display, &event, 30000)) {
        if (event.type == MapNotify && IsHostList(display, event.xmap.window)) {
            shown = event.xmap.window;
        }
    }
    const auto mapped = Clock::now();
    if (shown != 0) AskToClose(display, shown);
    int status = 0;
    rusage usage{};
    if (shown == 0) ::kill(pid, SIGKILL);
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    if (shown == 0) {
        std::fprintf(stderr, "kitebay-startup: no host list window in %s\n", s.dir.c_str());
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kitebay-startup: kitebay in %s ended with status %d\n", s.dir.c_str(),
                     status);
        return false;
    }
    s.shownMs.push_back(std::chrono::duration<double, std::milli>(mapped - start).count());
    s.maxRssKb.push_back(usage.ru_maxrss);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kitebay-startup [--runs N] [--warmup N] [--max-seconds S] KITEBAY "
                 "DIR...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    int warmup = 2;
    double maxSeconds = 300;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (word == "--warmup" && i + 1 < argc) {
            warmup = std::atoi(argv[++i]);
        } else if (word == "--max-seconds" && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else {
            words.push_back(word);
        }
    }
    if (words.size() < 2 || runs < 1) return Usage();
    const std::string kitebay = words[0];
    std::vector<Subject> subjects;
    for (std::size_t i = 1; i < words.size(); ++i) subjects.push_back({words[i], {}, {}});

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "kitebay-startup: no display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    for (int i = 0; i < warmup; ++i) {
        for (Subject& s : subjects) {
            if (!RunOnce(display, kitebay, s)) return 1;
        }
    }
    for (Subject& s : subjects) {
        s.shownMs.clear();
        s.maxRssKb.clear();
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(maxSeconds);
    for (int i = 0; i < runs && Clock::now() < deadline; ++i) {
        for (Subject& s : subjects) {
            if (!RunOnce(display, kitebay, s)) return 1;
        }
    }
    XCloseDisplay(display);

    // Per name: the time above the first directory's (the empty host file), divided by the
    // number of names, read from the directory's name ("10000-names").
    const auto base = bench::SpreadOf(subjects[0].shownMs);
    const long baseKb = bench::Median(subjects[0].maxRssKb);
    std::printf("%-16s %5s %12s %10s %10s %8s %12s %12s %8s\n", "host file", "runs", "shown ms",
                "min", "max", "ratio", "us a name", "peak KiB", "ratio");
    for (const Subject& s : subjects) {
        const auto shown = bench::SpreadOf(s.shownMs);
        const long kb = bench::Median(s.maxRssKb);
        const std::string name = s.dir.substr(s.dir.find_last_of('/') + 1);
        const long names = std::atol(name.c_str());
        char perName[32] = "-";
        if (names > 0) {
            std::snprintf(perName, sizeof perName, "%.3f",
                          (shown.median - base.median) * 1000.0 / static_cast<double>(names));
        }
        std::printf("%-16s %5zu %12.1f %10.1f %10.1f %8.3f %12s %12ld %8.3f\n", name.c_str(),
                    s.shownMs.size(), shown.median, shown.low, shown.high,
                    shown.median / base.median, perName, kb,
                    static_cast<double>(kb) / static_cast<double>(baseKb));
    }
    return 0;
}
