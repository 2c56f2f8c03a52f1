/*
 * Keeps one print server's session state. For and At fill the name and address buffers, cutting
 * each text to fit and zeroing the rest. At also copies a converted socket address, and
 * StoreAddress converts the address text into one. TakePortStatus keeps one queue reply text per
 * port and reports whether it changed, so a front end can skip repainting unchanged replies.
 */
#include "device/session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "device/port_number.h"
#include "device/queue_reply.h"
#include "platform/net/inet_address.h"

namespace device {
namespace {

// TakePortStatus copies at most kReplyTextMax characters and then zeroes the rest of the slot;
// this assert makes sure at least one terminating zero always remains.
static_assert(Session::kPortStatusBuffer > kReplyTextMax);

template <std::size_t N>
void CopyCut(char (&buffer)[N], std::string_view text) {
    // Leaves room for the terminating zero: with N = 20, a 25-character text keeps its first 19
    // characters.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    // The whole tail is zeroed, so no bytes of an earlier, longer text survive in the buffer.
    std::memset(buffer + n, 0, N - n);
}

}  // namespace

Session Session::For(std::string_view name, std::string_view address) {
    Session session;
    CopyCut(session.serverName, name);
    CopyCut(session.serverAddress, address);
    return session;
}

Session Session::At(std::string_view name, const sockaddr_in& address, TimeLimit limit) {
    // The address text is produced from the converted address, so serverAddress and socketAddress
    // always agree.
    Session session = For(name, platform::net::InetNtoa(address.sin_addr.s_addr).c_str());
    session.socketAddress = address;
    // Family and port are overwritten here, so only the address itself is taken from the caller's
    // sockaddr_in.
    session.socketAddress.sin_family = AF_INET;
    session.socketAddress.sin_port = htons(CONTROL_PORT);
    // A budget already under way (a name looked up for this server first) runs on.
    session.timeLimit = limit.HasDeadline() ? limit : limit.Started();
    return session;
}

bool Session::StoreAddress() {
    socketAddress.sin_addr.s_addr = platform::net::InetAddr(serverAddress);
    if (socketAddress.sin_addr.s_addr == platform::net::INADDR_NONE_VALUE) return false;
    // Family and port are set only on success; a refused text overwrites only the address.
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(CONTROL_PORT);
    return true;
}

void Session::ClearExchanges() {
    std::memset(&record, 0, sizeof record);
    std::memset(portStatus, 0, sizeof portStatus);
}

bool Session::TakePortStatus(int portNumber, const char* replyText) {
    if (!IsPortNumber(portNumber)) return false;
    char* stored = PortSlot(portStatus, portNumber);
    // An identical reply returns before anything is written. An empty reply also matches a zeroed
    // slot, so it counts as unchanged.
    if (std::strncmp(stored, replyText, kPortStatusBuffer) == 0) return false;
    // A reply that is longer or unterminated is cut at kReplyTextMax characters.
    const std::size_t length = ::strnlen(replyText, kReplyTextMax);
    std::memcpy(stored, replyText, length);
    std::memset(stored + length, 0, kPortStatusBuffer - length);
    return true;
}

void Session::ForgetPortStatus(int portNumber) {
    if (IsPortNumber(portNumber))
        std::memset(PortSlot(portStatus, portNumber), 0, kPortStatusBuffer);
}

}  // namespace device
