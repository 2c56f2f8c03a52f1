// What system tests expect of launched programs: kitecast's usage text as it must
// print it, and the session a stand-in program recorded about itself.
#pragma once

#include <string>

namespace test_support {

/// kitecast's usage text for the program name it was started with, word for word.
std::string KitecastUsageText(const std::string& program);

/// The "pid P session S tty T" line a stand-in program wrote about itself.
struct LaunchSession {
    long pid = 0;
    long session = 0;
    long tty = -1;  ///< 0: no controlling terminal
};

/// Reads the session line from a stand-in's record; zeros and -1 when there is none.
LaunchSession ParseLaunchSession(const std::string& record);

}  // namespace test_support
