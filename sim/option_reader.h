// Reading the options of a command line with getopt_long, for corvane-sim and
// corvane-simctl: "--opt value" and "--opt=value" both, a long option's unique prefix,
// "--" ending the options; the first operand ends them too, so that a command's own
// words are never taken for options. Problems are named in one line, for standard
// error: "unknown option '--frobnicate' (try --help)", "--device needs a value",
// "--quiet takes no value", "ambiguous option '--dev' (--device, --devices)".
#pragma once

#include <getopt.h>

#include <functional>
#include <span>
#include <string>

namespace sim {

/// One option taken: its `val` from the table and its value (nullptr when it has none).
/// Returns false with `error` set to stop the reading (or with it empty, for --help).
using OptionHandler = std::function<bool(int id, const char* value, std::string& error)>;

/// Reads the options of argv[1..] as `options` describes them, and the short options
/// `shortOptions` (in getopt's form). Returns the index of the first operand (argc when
/// there is none), or -1 with `error` set.
int ReadOptions(int argc, const char* const* argv, std::span<const option> options,
                const char* shortOptions, const OptionHandler& take, std::string& error);

}  // namespace sim
