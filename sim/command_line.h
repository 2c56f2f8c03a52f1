// corvane-sim's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

struct Options {
    std::vector<Device> devices;  ///< from --device and --devices, in order
    std::string stateFile;        ///< --state; empty: nothing is kept
    std::string adminSocket;      ///< --admin; empty: the default (admin_socket.h)
    std::chrono::seconds restartTime{5};
    std::uint32_t printRate = 512;              ///< bytes per second; 0: jobs stay
    std::chrono::seconds minimumPrintTime{20};  ///< a job is in hand at least this long
    std::chrono::milliseconds recordTimeout{1000};
    std::chrono::seconds idleTimeout{30};
    std::uint32_t maxConnectionsPerDevice = 64;  ///< of one client address to one device
    bool quiet = false;
    bool verbose = false;  ///< the trainer log: a line for every event (trainer_log.h)
    /// Serve the fleet from one wildcard listener a port even when listeners of each
    /// device's own would fit (simulator.h).
    bool sharedListeners = false;
    /// --rarp-interface: where a device without an address asks for one, and where a
    /// device holds the address it has (rarp_interface.h); empty: neither.
    std::string rarpInterface;
};

enum class CommandLineResult { kRun, kHelp, kVersion, kError };

/// Parses the arguments (argv[1..]); on kError `error` names the bad argument. Devices
/// files are read here.
CommandLineResult ParseCommandLine(int argc, const char* const* argv, Options& options,
                                   std::string* error);

/// The --help text.
std::string UsageText(const std::string& program);

}  // namespace sim
