// kitewatch's command line, read with CLI11 as kitectl's is: help and version on
// standard output, every error on standard error naming what was wrong.
#pragma once

#include <string>
#include <vector>

#include "device/host_file/host_file.h"
#include "kitewatch/listen_address.h"

namespace kitewatch {

/// Exit statuses, as kitewatch(1) documents them.
enum ExitCode : int {
    kStopped = 0,      ///< ended by SIGTERM or SIGINT (or --help, --version)
    kUsage = 2,        ///< the command line, or the host file cannot be read at the start
    kWebConfig = 3,    ///< the web configuration (or its certificate or key) refused
    kListen = 4,       ///< an address to listen on could not be opened
    kSystemError = 5,  ///< this machine could not do it
};

struct Options {
    std::string hostsFile = device::host_file::kFileName;
    std::vector<ListenAddress> listen;  ///< kDefaultListen when none given
    double intervalSeconds = 30;
    double timeoutSeconds = 5;
    std::string webConfig;  ///< empty: none
    bool allowActions = false;
    /// --action-users: who may cancel; empty: every user.
    std::vector<std::string> actionUsers;
    /// --web-host: names an action's Host may give besides the listen addresses.
    std::vector<std::string> webHosts;
    bool probeListedOnly = false;
    /// --desired: the fleet's desired settings (corvane-settings(5)); empty: none.
    std::string desiredFile;
};

/// Reads the command line. Returns -1 to go on with `options` filled, or the exit
/// status to end with at once (help or version printed, or an error named).
int ReadOptions(int argc, char** argv, Options* options);

}  // namespace kitewatch
