/*
 * Builds the usage text a system test compares a program's output with, and reads back the pid,
 * session and tty numbers that a launched program wrote about itself.
 */
#include "tests/support/launch_record.h"

#include <sstream>

namespace test_support {

std::string KitecastUsageText(const std::string& program) {
    return "\nUsage:\t" + program +
           " SERIAL_NUMBER IP_ADDRESS \n"
           "\nwhere\tSERIAL_NUMBER is the 8-digit# of Tolvik Print Server\n"
           "\tIP_ADDRESS is the internet address e.g. 192.0.2.45\n\n"
           "NOTE:   The Tolvik Print Server has to be physically on the same\n"
           "        network segment with the server where you run the KITECAST\n";
}

LaunchSession ParseLaunchSession(const std::string& record) {
    LaunchSession session;
    const std::size_t at = record.find("pid ");
    if (at == std::string::npos) return session;
    // Parsing starts at the first "pid ", so any text before it is skipped; words and numbers then
    // alternate, and "pid 12 session 12 tty 0" gives 12, 12 and 0.
    std::istringstream fields(record.substr(at));
    std::string word;
    fields >> word >> session.pid >> word >> session.session >> word >> session.tty;
    return session;
}

}  // namespace test_support
