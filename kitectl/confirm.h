// A question asked on the terminal before something is sent (cancel, config apply): on
// standard error, answered on standard input.
#pragma once

#include <string>

namespace kitectl {

/// Asks "QUESTION [y/N] "; true for "y" or "yes" (any case).
bool Confirmed(const std::string& question);

/// Standard input is a terminal: a question can be asked.
bool CanAsk();

}  // namespace kitectl
