// fleet-engine-alone: the device client's fleet engine (PollServers) asking every address
// of a file as `kitectl fleet` asks them, and nothing else: no host file, no name
// lookups, no output. What kitectl fleet costs beyond this is its own.
//
//   fleet-engine-alone ADDRESS_FILE [SECONDS]
//
// ADDRESS_FILE holds dotted addresses, one a line; SECONDS is the time limit of each
// server, everything asked of it together (default 5, as kitectl's --timeout).
// The open-files limit is raised to its hard limit first, as kitectl raises it. Exits 0
// when every server answered fully, 1 otherwise (with a count on stderr), 2 on a usage
// error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/fleet_poll.h"

int main(int argc, char** argv) {
    const double seconds = argc == 3 ? std::atof(argv[2]) : 5;
    if (argc < 2 || argc > 3 || seconds <= 0) {
        std::fprintf(stderr, "usage: fleet-engine-alone ADDRESS_FILE [SECONDS]\n");
        return 2;
    }
    std::vector<sockaddr_in> servers;
    std::ifstream file(argv[1]);
    for (std::string line; std::getline(file, line);) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        if (inet_pton(AF_INET, line.c_str(), &at.sin_addr) == 1) servers.push_back(at);
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    device::FleetOptions options;
    options.limit = device::TimeLimit::PerServer(
        std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    std::size_t full = 0;
    device::PollServers(servers, options, [&full](std::size_t, device::ServerAnswer& answer) {
        bool answered = answer.outcome == device::ReadOutcome::kRead;
        for (const device::PortAnswer& port : answer.ports) {
            answered = answered && (!port.asked || port.error == 0);
        }
        full += answered ? 1 : 0;
    });
    if (full != servers.size()) {
        std::fprintf(stderr, "fleet-engine-alone: %zu of %zu servers answered fully\n", full,
                     servers.size());
        return 1;
    }
    return 0;
}
