/*
 * Builds and removes a pair of network namespaces joined by a veth link by running the ip tool,
 * and writes name service files for each namespace under /etc/netns. Create first sweeps
 * namespaces left behind by dead test processes. It then names the new ones from the pid and a
 * process-wide counter. It records each name as soon as that namespace exists, so the destructor
 * removes whatever was made even when a later step fails. WriteHostsFile and WriteResolverFiles
 * share WriteEtcFiles, and the destructor removes that directory too.
 */
#include "tests/support/two_host_network.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Counts the networks made in this process; together with the pid it keeps names distinct when
// several are made, also from several threads.
std::atomic<int> g_counter{0};

// The per-namespace configuration directory that `ip netns exec` reads.
std::filesystem::path EtcDirectory(const std::string& ns) {
    return std::filesystem::path("/etc/netns") / ns;
}

void RemoveEtcDirectory(const std::string& ns) {
    std::error_code ignored;
    std::filesystem::remove_all(EtcDirectory(ns), ignored);
}

// Runs ip with a 10-second limit. On failure, and when error is given, error gets the whole
// command line followed by ip's standard error, or a note that ip could not start.
bool Ip(const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv, 10s);
    if (r.exitCode == 0) return true;
    if (error != nullptr) {
        std::ostringstream what;
        for (const auto& a : argv) what << a << ' ';
        what << "failed: " << (r.started ? r.err : "could not start ip");
        *error = what.str();
    }
    return false;
}

// Removes namespaces of this helper whose owning test process has gone.
void SweepLeftovers() {
    const RunResult r = RunProgram({"ip", "netns", "list"}, 10s);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        // Only names made here count: in "cvtw4242-0" the owner's pid is the text from character 4
        // up to the dash, 4242.
        if (name.rfind("cvt", 0) != 0) continue;
        const std::size_t dash = name.find('-');
        if (dash == std::string::npos || dash <= 4) continue;
        const pid_t owner = static_cast<pid_t>(std::atol(name.substr(4, dash - 4).c_str()));
        // A namespace is deleted only when kill with signal 0 reports that no such process exists;
        // an owner that merely belongs to another user (EPERM) keeps its namespaces.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            Ip({"netns", "delete", name}, nullptr);
            RemoveEtcDirectory(name);
        }
    }
}

}  // namespace

std::unique_ptr<TwoHostNetwork> TwoHostNetwork::Create(std::string* error) {
    SweepLeftovers();
    const int n = g_counter.fetch_add(1);
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(n);
    std::unique_ptr<TwoHostNetwork> net(new TwoHostNetwork);
    // "cvtw<pid>-<n>" / "cvtp<pid>-<n>"; interface names stay within 15 characters.
    const std::string ws = "cvtw" + tag;
    const std::string ps = "cvtp" + tag;
    // Example: pid 1234567 and counter 105 give "34567x5", so "cvw34567x5" has 10 characters.
    const std::string shortTag =
        std::to_string(::getpid() % 100000) + "x" + std::to_string(n % 100);
    const std::string wsIf = "cvw" + shortTag;
    const std::string psIf = "cvp" + shortTag;

    if (!Ip({"netns", "add", ws}, error)) return nullptr;
    // Because each name is stored as soon as its namespace exists, returning null destroys net and
    // with it deletes the namespaces already added.
    net->workstation_ = ws;
    if (!Ip({"netns", "add", ps}, error)) return nullptr;
    net->printServer_ = ps;

    // The && chain stops at the first step that fails, leaving error as that step set it; the
    // default route sends the workstation's off-subnet traffic over the veth.
    const bool ok =
        Ip({"link", "add", wsIf, "netns", ws, "type", "veth", "peer", "name", psIf, "netns", ps},
           error) &&
        Ip({"-n", ws, "link", "set", "lo", "up"}, error) &&
        Ip({"-n", ps, "link", "set", "lo", "up"}, error) &&
        Ip({"-n", ws, "addr", "add", std::string(kWorkstationAddress) + "/24", "dev", wsIf},
           error) &&
        Ip({"-n", ps, "addr", "add", std::string(kPrintServerAddress) + "/24", "dev", psIf},
           error) &&
        Ip({"-n", ws, "link", "set", wsIf, "up"}, error) &&
        Ip({"-n", ps, "link", "set", psIf, "up"}, error) &&
        Ip({"-n", ws, "route", "add", "default", "via", kPrintServerAddress, "dev", wsIf}, error);
    if (!ok) return nullptr;
    return net;
}

// A name left empty by a failed Create is skipped.
TwoHostNetwork::~TwoHostNetwork() {
    // Deleting a namespace removes its end of the veth pair and with it the other end.
    if (!workstation_.empty()) {
        Ip({"netns", "delete", workstation_}, nullptr);
        RemoveEtcDirectory(workstation_);
    }
    if (!printServer_.empty()) {
        Ip({"netns", "delete", printServer_}, nullptr);
        RemoveEtcDirectory(printServer_);
    }
}

namespace {

// The namespace's hosts file, name service order ("hosts: SOURCES") and resolver
// configuration.
bool WriteEtcFiles(const std::string& ns, const std::string& hosts, const std::string& sources,
                   const std::string& resolver, std::string* error) {
    const std::filesystem::path dir = EtcDirectory(ns);
    std::error_code failure;
    // A failure to create the directory is kept in failure and reported only after the writes
    // below have been tried.
    std::filesystem::create_directories(dir, failure);
    std::ofstream(dir / "hosts") << hosts;
    // The other databases as the system has them.
    std::ifstream system("/etc/nsswitch.conf");
    std::ofstream nsswitch(dir / "nsswitch.conf");
    for (std::string line; std::getline(system, line);) {
        // Every "hosts:" line of the system file is dropped and a single one with the given
        // sources is appended.
        if (line.rfind("hosts:", 0) != 0) nsswitch << line << '\n';
    }
    nsswitch << "hosts: " << sources << "\n";
    nsswitch.close();
    std::ofstream(dir / "resolv.conf") << resolver;
    if (failure || !std::filesystem::exists(dir / "hosts") ||
        !std::filesystem::exists(dir / "resolv.conf")) {
        if (error != nullptr) *error = "cannot write the files of " + dir.string();
        return false;
    }
    return true;
}

}  // namespace

// timeout:1 attempts:1 keeps any lookup against the loopback name server to about one second.
bool TwoHostNetwork::WriteHostsFile(const std::string& ns, const std::string& hosts,
                                    std::string* error) {
    // Host names come from the hosts file alone.
    return WriteEtcFiles(ns, hosts, "files", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
                         error);
}

bool TwoHostNetwork::WriteResolverFiles(const std::string& ns, const std::string& hosts,
                                        const std::string& nameServer, std::string* error) {
    return WriteEtcFiles(ns, hosts, "files dns", "nameserver " + nameServer + "\n", error);
}

std::vector<std::string> TwoHostNetwork::In(const std::string& ns, std::vector<std::string> argv) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

}  // namespace test_support
