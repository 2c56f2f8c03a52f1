// bind-floor: the floor of corvane-sim's start. It opens the listeners the simulator
// opens for a fleet (floor_listeners.h: the same layout and options, watched by epoll),
// prints "bind-floor ready: N listeners" and waits for a signal. With shared listeners
// it also keeps the set of addresses served, as the simulator keeps its map of them to
// find a connection's device. Nothing else: no devices, no state, no admin socket.
//
//   bind-floor --addresses FILE [--shared 1]
//
// Exit status 0 when a signal ends it, 2 when a listener cannot be opened.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/floor_listeners.h"

int main(int argc, char** argv) {
    std::string file;
    bool shared = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--addresses") {
            file = argv[i + 1];
        } else if (option == "--shared") {
            shared = std::string(argv[i + 1]) == "1";
        } else {
            file.clear();
            break;
        }
    }
    if (file.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: bind-floor --addresses FILE [--shared 1]\n");
        return 2;
    }
    // As the simulator does: SIGINT and SIGTERM end the wait below.
    const sigset_t set = bench::BlockEndSignals();
    bench::RaiseDescriptorLimit();
    const std::vector<in_addr> addresses = bench::ReadAddresses(file);
    std::unordered_set<std::uint32_t> served;
    if (shared) {
        served.reserve(addresses.size());
        for (const in_addr& a : addresses) served.insert(a.s_addr);
    }
    bench::FloorListeners listeners;
    if (!bench::OpenFloorListeners(addresses, shared, listeners)) return 2;
    std::printf("bind-floor ready: %zu listeners, %zu addresses\n", listeners.fds.size(),
                shared ? served.size() : addresses.size());
    std::fflush(stdout);
    int signal = 0;
    ::sigwait(&set, &signal);
    return 0;
}
