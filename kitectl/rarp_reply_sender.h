// Sending kitecast's RARP reply out of one interface: the 28 bytes of BuildRarpReply in a
// UDP datagram to 255.255.255.255 port 1111, as kitecast sends it, from a socket bound to
// the interface (SO_BINDTODEVICE, which needs CAP_NET_RAW), one socket an interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/io/unique_fd.h"

namespace kitectl {

class RarpReplySender {
  public:
    /// Sends the reply giving the serial (eight digits) `address` (network byte order),
    /// in the form `tokenRing` says, out of the interface. False, with errno, when it
    /// could not be sent.
    bool Send(int interfaceIndex, const std::string& interfaceName, const std::string& serial,
              bool tokenRing, std::uint32_t address);

  private:
    std::map<int, std::unique_ptr<platform::io::UniqueFd>> sockets_;
};

}  // namespace kitectl
