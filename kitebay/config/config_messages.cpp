/*
 * Builds the connect-failure message and the configuration title from a session's fixed-size text
 * buffers, each read up to its first zero byte or its buffer's end, whichever comes first.
 */
#include "kitebay/config/config_messages.h"

#include <cstdio>
#include <cstring>

namespace {

// A text read within its buffer, terminated or not.
template <std::size_t N>
std::string TextOf(const char (&buffer)[N]) {
    return {buffer, ::strnlen(buffer, N)};
}

}  // namespace

std::string ConnectFailureMessage(const device::Session& session) {
    return "Can't Connect to " + TextOf(session.serverName) + " \n\t at " +
           TextOf(session.serverAddress) + " !!!";
}

std::string ConfigurationTitle(const device::Session& session, const device::Identity& identity) {
    const std::string serial = identity.SerialText();
    char padded[sizeof identity.serial + 1];
    // "%8s" right-aligns the serial text in eight columns, so a serial text of "1234" shows as "
    // 1234".
    std::snprintf(padded, sizeof padded, "%8s", serial.c_str());
    return "Corvane " + TextOf(session.serverName) + " [Serial#: " + padded + "] Configuration";
}
