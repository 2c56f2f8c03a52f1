/*
 * Asks on standard error and reads one line of standard input as the answer.
 */
#include "kitectl/confirm.h"

#include <unistd.h>

#include <cstdio>

namespace kitectl {

bool Confirmed(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char line[64] = {};
    // End of input declines, as does a reply with no newline, such as one the 64-byte buffer cut
    // short.
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    const std::string answer(line);
    return answer == "y\n" || answer == "Y\n" || answer == "yes\n" || answer == "YES\n" ||
           answer == "Yes\n";
}

bool CanAsk() {
    return ::isatty(STDIN_FILENO) != 0;
}

}  // namespace kitectl
