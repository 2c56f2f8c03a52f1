#include "control_messages.h"

#include <cstring>

#include "program_state.h"

std::string ConnectFailureMessage() {
    // Both texts are read within their buffers, terminated or not.
    const std::string name(g_szServerName, strnlen(g_szServerName, sizeof g_szServerName));
    const std::string address(g_szServerAddr, strnlen(g_szServerAddr, sizeof g_szServerAddr));
    return "Can't Connect to " + name + " \n\t at " + address + " !!!";
}
