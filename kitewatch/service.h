// The whole service: the command line read, the web configuration and the host file
// checked, the listeners opened, then the fleet watched and served until SIGTERM or
// SIGINT, which end it within a second.
#pragma once

namespace kitewatch {

/// The program; returns the exit status.
int Main(int argc, char** argv);

}  // namespace kitewatch
