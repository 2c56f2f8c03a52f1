// IPv4 addresses put on an interface and taken off it again (rtnetlink, through libnl),
// each with the subnet it belongs to, as a host on a segment has them.
//
// Each address goes on as a host address of its own (prefix 32, as `ip address add
// ADDRESS/32 dev IF`), so that taking one off never takes others with it: the kernel
// takes the secondary addresses of a subnet off with its primary one, and an address
// put on here never becomes anybody's primary. Its subnet is reached through a route of
// its own (`ip route add NETWORK/PREFIX dev IF scope link`), which the addresses of that
// subnet put on here share: it is added with the first of them and taken off with the
// last. A route to that subnet that is there already (the interface's own address's,
// or one an administrator made) is used and left as it is. So a reply to a host of the
// segment goes out of the interface, as it would from a box that took the address with
// its subnet mask, and nothing else on the interface changes. Needs CAP_NET_ADMIN.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

struct nl_sock;

namespace platform::net {

class InterfaceAddresses {
  public:
    /// Opens the route socket; Valid() says whether it opened, `error` why not.
    explicit InterfaceAddresses(std::string* error);
    /// Leaves the addresses and routes as they are (the owner takes them off).
    ~InterfaceAddresses();
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

    [[nodiscard]] bool Valid() const { return socket_ != nullptr; }

    /// How putting an address on went.
    enum class Added { kAdded, kAlreadyThere, kFailed };
    /// Puts `address` (network byte order) on the interface as a host address, with a
    /// route to its subnet of `prefixLength` bits (1 to 32; 32: no route). An address
    /// already on the interface is left as it is (kAlreadyThere), with no route.
    Added Add(int interfaceIndex, std::uint32_t address, int prefixLength, std::string* error);
    /// Takes it off again, and its subnet's route with the last address that Add put on
    /// there; false, with the reason, when the address could not be taken off.
    bool Remove(int interfaceIndex, std::uint32_t address, std::string* error);

  private:
    struct Subnet {
        int interfaceIndex = 0;
        std::uint32_t network = 0;  ///< host byte order
        int prefixLength = 32;
        friend bool operator<(const Subnet& a, const Subnet& b) {
            return std::tie(a.interfaceIndex, a.network, a.prefixLength) <
                   std::tie(b.interfaceIndex, b.network, b.prefixLength);
        }
    };
    struct SubnetRoute {
        int addresses = 0;  ///< put on by Add and not yet taken off
        bool ours = false;  ///< Add made the route: the last address takes it off
    };

    bool UseRoute(const Subnet& subnet, std::string* error);
    void LeaveRoute(const Subnet& subnet);

    ::nl_sock* socket_ = nullptr;
    std::map<std::pair<int, std::uint32_t>, Subnet> subnetOf_;  ///< of each address Add put on
    std::map<Subnet, SubnetRoute> routes_;
};

/// The prefix length of a subnet mask (network byte order) whose one bits are contiguous
/// from the top; -1 for any other mask (0.0.0.0 included).
int PrefixLengthOf(std::uint32_t mask);

}  // namespace platform::net
