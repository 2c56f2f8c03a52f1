// IPv4 addresses put on an interface and taken off it again (rtnetlink, through libnl),
// as `ip address add ADDRESS/32 dev IF` and `ip address del` do. Each address is a host
// address of its own (prefix 32), so that taking one off never takes others with it;
// the interface's own address gives the route to the segment. Needs CAP_NET_ADMIN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct nl_sock;

namespace platform::net {

class InterfaceAddresses {
  public:
    /// Opens the route socket; Valid() says whether it opened, `error` why not.
    explicit InterfaceAddresses(std::string* error);
    ~InterfaceAddresses();
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

    [[nodiscard]] bool Valid() const { return socket_ != nullptr; }

    /// How putting an address on went.
    enum class Added { kAdded, kAlreadyThere, kFailed };
    /// Puts `address` (network byte order) on the interface as a host address.
    Added Add(int interfaceIndex, std::uint32_t address, std::string* error);
    /// Takes it off again; false, with the reason, when it could not.
    bool Remove(int interfaceIndex, std::uint32_t address, std::string* error);

  private:
    ::nl_sock* socket_ = nullptr;
};

}  // namespace platform::net
