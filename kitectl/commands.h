// kitectl's commands: what each takes from the command line, and the function that runs
// it and returns the exit status. The command line itself is read in command_line.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "time_limit.h"

namespace kitectl {

/// Options every command takes.
struct Common {
    bool json = false;
    double timeoutSeconds = 5;  ///< each connect, send and receive
    [[nodiscard]] device::TimeLimit Limit() const;
};

struct ShowArgs {
    std::string host;
};

struct SetArgs {
    std::string host;
    std::optional<std::string> address;
    std::optional<std::string> gateway;
    std::optional<std::string> mask;
    std::vector<std::string> report;      ///< PORT=on|off
    std::vector<std::string> postScript;  ///< PORT=on|off
    std::optional<std::string> speed;     ///< S1..S5
    std::vector<std::string> baud;        ///< PORT=RATE
    bool dryRun = false;
};

struct RestartArgs {
    std::string host;
    bool wait = false;
    std::optional<std::string> newAddress;  ///< where to wait for it
    double waitSeconds = 60;                ///< the most --wait waits
};

struct QueueArgs {
    std::string host;
    std::optional<std::string> port;
};

struct CancelArgs {
    std::string host;
    std::string port;
    bool yes = false;
};

struct AssignArgs {
    std::string serial;
    std::string address;
    std::optional<std::string> interfaceName;
};

struct FleetArgs {
    std::string hosts = "corvane.ini";
    std::optional<double> watchSeconds;
};

struct CheckArgs {
    std::string host;
    std::optional<int> warnJobs;
};

int RunShow(const Common& common, const ShowArgs& args);
int RunSet(const Common& common, const SetArgs& args);
int RunRestart(const Common& common, const RestartArgs& args);
int RunQueue(const Common& common, const QueueArgs& args);
int RunCancel(const Common& common, const CancelArgs& args);
int RunAssign(const Common& common, const AssignArgs& args);
int RunFleet(const Common& common, const FleetArgs& args);
int RunCheck(const Common& common, const CheckArgs& args);

/// The whole program: reads the command line and runs the command.
int Main(int argc, char** argv);

}  // namespace kitectl
