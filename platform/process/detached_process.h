// Detached process creation: the stand-in for creating a console program's process
// without a console. The program runs in a new session of its own, with no
// controlling terminal, with standard input, output and error on /dev/null and no
// other inherited descriptors; the caller neither waits for it nor reads its status.
#pragma once

#include <string>
#include <vector>

namespace platform::process {

/// Starts `program` with `arguments` (argv[1..]) detached. The program is named by its
/// path and never looked up in PATH, so "./name" means the current directory. Never
/// goes through a shell. Returns 0 when the process was created, else the error
/// number (errno: 2 when there is no such file, as on the original platform).
int StartDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform::process
