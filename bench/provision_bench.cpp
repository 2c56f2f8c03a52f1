// provision-bench: `kitectl provision` answering a fleet of unaddressed corvane-sim
// devices that ask at once, against its floor (provision-floor: the same probes, waits
// and replies with bare sockets), in rounds that alternate which goes first. In each
// round and for each side: rarp-timing listens on the servers' side, the answering side
// starts with the table and waits, then corvane-sim starts the fleet with
// --rarp-interface (every device asks at once); the answering side ends when every
// server of the table is answered (--once). Per side and round: the median and p99 of
// the time from a server's first request to its reply, servers answered late (their first
// request lost), and the answering side's CPU time and peak memory (wait4's rusage).
//
//   provision-bench --bin DIR --dir DIR --workstation NS --print-servers NS
//                   --workstation-interface IF --print-server-interface IF
//                   [--servers N] [--rounds N]
//
// Targets: the median over the rounds of provision's median latency divided by the
// floor's within 2 (printed with the interquartile range of the ratios), and no request
// lost by provision in any round. Exit 0 when met, 1 when not, 2 when it cannot run.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/enter_netns.h"
#include "bench/median.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string bin, dir, workstation, printServers, workstationInterface, printServerInterface;
    int servers = 1000;
    int rounds = 9;
};

struct Child {
    pid_t pid = -1;
    std::string out;  // the file its standard output goes to
};

// Starts argv with standard output and error in files under dir; in `netns` first when
// one is named (the program is then not a child of ip netns exec).
Child Spawn(const std::vector<std::string>& argv, const std::string& netns, const std::string& dir,
            const std::string& name) {
    Child child;
    child.out = dir + "/" + name + ".out";
    const std::string err = dir + "/" + name + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!netns.empty() && !bench::EnterNetns(netns, argv[0].c_str())) ::_exit(127);
        const int out = ::open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int error = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(out, 1);
        ::dup2(error, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    child.pid = pid;
    return child;
}

std::string Slurp(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool WaitForText(const Child& child, const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (Slurp(child.out).find(text) != std::string::npos) return true;
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) return false;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Waits for the child's end (SIGKILL after `limit`); its status and rusage.
int Reap(const Child& child, std::chrono::milliseconds limit, rusage* usage) {
    const auto end = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::wait4(child.pid, &status, WNOHANG, usage);
        if (done == child.pid) return status;
        if (Clock::now() >= end) {
            ::kill(child.pid, SIGKILL);
            ::wait4(child.pid, &status, 0, usage);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

struct Run {
    bool ok = false;
    double medianMs = 0, p99Ms = 0, maxMs = 0;
    long answered = 0, late = 0;
    double cpuMs = 0;
    long peakKib = 0;
    std::string why;
};

double Ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

Run RunSide(const Options& o, bool provision, int round) {
    Run run;
    const std::string tag = std::string(provision ? "provision" : "floor") + std::to_string(round);
    const Child timing = Spawn(
        {o.bin + "/rarp-timing", "--netns", o.printServers, "--interface", o.printServerInterface,
         "--servers", std::to_string(o.servers), "--timeout-ms", "30000"},
        "", o.dir, tag + "-timing");
    if (!WaitForText(timing, "ready", 5s)) {
        run.why = "rarp-timing did not start: " + Slurp(o.dir + "/" + tag + "-timing.err");
        return run;
    }
    const std::string table = o.dir + "/table";
    const Child answering =
        provision ? Spawn({o.bin + "/kitectl", "provision", "--table", table, "--interface",
                           o.workstationInterface, "--once", "--listen", "30"},
                          o.workstation, o.dir, tag)
                  : Spawn({o.bin + "/provision-floor", "--netns", o.workstation, "--interface",
                           o.workstationInterface, "--table", table, "--limit-ms", "30000"},
                          "", o.dir, tag);
    if (!WaitForText(answering, provision ? "answering" : "ready", 10s)) {
        run.why = "the answering side did not start: " + Slurp(o.dir + "/" + tag + ".err");
        ::kill(timing.pid, SIGKILL);
        Reap(timing, 5s, nullptr);
        return run;
    }
    const Child sim =
        Spawn({o.bin + "/corvane-sim", "--devices", o.dir + "/devices", "--rarp-interface",
               o.printServerInterface, "--admin", o.dir + "/admin-" + tag, "--quiet"},
              o.printServers, o.dir, tag + "-sim");
    rusage usage{};
    const int status = Reap(answering, 40s, &usage);
    Reap(timing, 35s, nullptr);
    ::kill(sim.pid, SIGTERM);
    Reap(sim, 20s, nullptr);
    run.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    run.peakKib = usage.ru_maxrss;
    std::istringstream words(Slurp(timing.out).substr(Slurp(timing.out).find("servers")));
    std::string word;
    while (words >> word) {
        if (word == "answered") words >> run.answered;
        if (word == "median_ms") words >> run.medianMs;
        if (word == "p99_ms") words >> run.p99Ms;
        if (word == "max_ms") words >> run.maxMs;
        if (word == "late") words >> run.late;
    }
    run.ok = status == 0 && run.answered == o.servers;
    if (!run.ok) {
        run.why = "exit status " + std::to_string(status) + ", " + std::to_string(run.answered) +
                  " of " + std::to_string(o.servers) + " answered";
    }
    return run;
}

// The quartiles of a set: {lower, median, upper}.
std::array<double, 3> Quartiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.25), at(0.5), at(0.75)};
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--bin") o.bin = value;
        if (option == "--dir") o.dir = value;
        if (option == "--workstation") o.workstation = value;
        if (option == "--print-servers") o.printServers = value;
        if (option == "--workstation-interface") o.workstationInterface = value;
        if (option == "--print-server-interface") o.printServerInterface = value;
        if (option == "--servers") o.servers = std::atoi(value.c_str());
        if (option == "--rounds") o.rounds = std::atoi(value.c_str());
    }
    if (o.bin.empty() || o.dir.empty() || o.workstation.empty() || o.printServers.empty() ||
        o.servers < 1 || o.servers > 60000 || o.rounds < 1 || o.rounds > 51) {
        std::fprintf(stderr, "provision-bench: see bench/provision.sh\n");
        return 2;
    }
    // The fleet: serials 032NNNNN (model 32, Ethernet form), addresses from 198.18.0.0/15,
    // the range set aside for benchmarks (RFC 2544), named only inside the packets: nothing
    // is sent to them.
    {
        std::ofstream devices(o.dir + "/devices");
        std::ofstream table(o.dir + "/table");
        for (int i = 0; i < o.servers; ++i) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "032%05d", i);
            devices << serial << " -\n";
            table << serial << " 198." << 18 + i / 65024 << "." << (i / 254) % 256 << "."
                  << i % 254 + 1 << "\n";
        }
    }
    std::vector<Run> provision, floor;
    for (int round = 0; round < o.rounds; ++round) {
        const bool provisionFirst = round % 2 == 0;
        for (const bool side : {provisionFirst, !provisionFirst}) {
            const Run run = RunSide(o, side, round);
            if (!run.ok) {
                std::fprintf(stderr, "round %d, %s: %s\n", round + 1, side ? "provision" : "floor",
                             run.why.c_str());
            }
            (side ? provision : floor).push_back(run);
        }
        const Run& p = provision.back();
        const Run& f = floor.back();
        std::printf(
            "round %2d  provision median %.1f ms p99 %.1f ms late %ld cpu %.0f ms  |  "
            "floor median %.1f ms p99 %.1f ms late %ld cpu %.0f ms\n",
            round + 1, p.medianMs, p.p99Ms, p.late, p.cpuMs, f.medianMs, f.p99Ms, f.late, f.cpuMs);
        std::fflush(stdout);
    }
    std::vector<double> medianRatio, p99Ratio, beyondRatio, cpuRatio;
    std::vector<double> pMedian, pP99, fMedian, fP99, pCpu, fCpu;
    std::vector<long> pPeak, fPeak;
    long lost = 0;
    bool allRan = true;
    for (int r = 0; r < o.rounds; ++r) {
        const Run& p = provision[r];
        const Run& f = floor[r];
        allRan = allRan && p.ok && f.ok;
        lost += p.late + (o.servers - p.answered);
        if (!p.ok || !f.ok) continue;
        medianRatio.push_back(p.medianMs / f.medianMs);
        p99Ratio.push_back(p.p99Ms / f.p99Ms);
        beyondRatio.push_back((p.medianMs - 1000) / std::max(0.001, f.medianMs - 1000));
        cpuRatio.push_back(p.cpuMs / std::max(0.001, f.cpuMs));
        pMedian.push_back(p.medianMs);
        pP99.push_back(p.p99Ms);
        fMedian.push_back(f.medianMs);
        fP99.push_back(f.p99Ms);
        pCpu.push_back(p.cpuMs);
        fCpu.push_back(f.cpuMs);
        pPeak.push_back(p.peakKib);
        fPeak.push_back(f.peakKib);
    }
    if (medianRatio.empty()) {
        std::printf("no round completed on both sides\n");
        return 1;
    }
    const auto show = [](const char* what, const std::vector<double>& values, const char* unit) {
        const auto q = Quartiles(values);
        std::printf("%-44s %10.3f%s  (IQR %.3f to %.3f)\n", what, q[1], unit, q[0], q[2]);
    };
    std::printf("\n%d servers asking at once, %zu rounds; medians over the rounds:\n", o.servers,
                medianRatio.size());
    show("provision: request to reply, median", pMedian, " ms");
    show("provision: request to reply, p99", pP99, " ms");
    show("floor: request to reply, median", fMedian, " ms");
    show("floor: request to reply, p99", fP99, " ms");
    show("ratio of medians (per round)", medianRatio, "x");
    show("ratio of p99s (per round)", p99Ratio, "x");
    show("ratio beyond the probe's 1 s (per round)", beyondRatio, "x");
    show("provision: CPU time (user + system)", pCpu, " ms");
    show("floor: CPU time (user + system)", fCpu, " ms");
    show("ratio of CPU times (per round)", cpuRatio, "x");
    std::printf("%-44s %10ld KiB  (floor %ld KiB)\n", "provision: peak memory",
                bench::Median(pPeak), bench::Median(fPeak));
    std::printf("%-44s %10ld\n", "requests provision lost (all rounds)", lost);
    const double judged = Quartiles(medianRatio)[1];
    const bool met = allRan && judged <= 2.0 && lost == 0;
    std::printf(
        "\ntarget: median latency within 2x of the floor and no request lost: %s "
        "(%.3fx, %ld lost)\n",
        met ? "met" : "NOT met", judged, lost);
    return met ? 0 : 1;
}
