// Where a program finds the data files installed with it. Data lives under share/ beside
// the directory of the program file: <prefix>/bin/name finds <prefix>/share/<relative>,
// whatever the prefix. A build tree that keeps its programs in bin/ and mirrors share/
// beside it serves the same lookup, so a program finds its data built or installed.
#pragma once

#include <string>

namespace platform::process {

/// The directory of the running program's file (symbolic links resolved), or "" when the
/// system does not say.
std::string ProgramDirectory();

/// "<program directory>/../share/<relative>", normalised, when that file exists; else "".
std::string FindProgramData(const std::string& relative);

}  // namespace platform::process
