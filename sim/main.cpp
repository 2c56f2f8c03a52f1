// corvane-sim: imitates one or many Corvane print servers for tests, demos and
// training. See corvane-sim(1) and sim/README.md.
//
// Exit status: 0 stopped by SIGINT or SIGTERM, 1 bad command line, 2 cannot run
// (sockets, state file, admin socket).
#include <signal.h>

#include <cstdio>
#include <string>

#include "sim/command_line.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) makes a write of the state fail, which refuses the
    // change, instead of ending the simulator.
    ::signal(SIGXFSZ, SIG_IGN);
    sim::Options options;
    std::string error;
    switch (sim::ParseCommandLine(argc, argv, options, &error)) {
        case sim::CommandLineResult::kHelp:
            std::printf("%s", sim::UsageText("corvane-sim").c_str());
            return 0;
        case sim::CommandLineResult::kVersion:
            std::printf("corvane-sim %s\n", CORVANE_VERSION);
            return 0;
        case sim::CommandLineResult::kError:
            std::fprintf(stderr, "corvane-sim: %s\n", error.c_str());
            return 1;
        case sim::CommandLineResult::kRun:
            break;
    }
    sim::Simulator simulator(std::move(options));
    if (!simulator.Start()) return 2;
    simulator.Run();
    return 0;
}
