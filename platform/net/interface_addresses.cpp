/*
 * Puts IPv4 addresses on interfaces as /32 host addresses and keeps a shared link route for each
 * subnet, all through one libnl route socket. Add puts the address on, and UseRoute counts it
 * against its subnet, adding the route for the first address. Remove takes the address off, and
 * LeaveRoute lowers the count, deleting the route at zero only when Add made it. subnetOf_ maps
 * each address to its subnet; routes_ holds each subnet's count and ownership.
 */
#include "platform/net/interface_addresses.h"

#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/route.h>

#include <bit>

namespace platform::net {
namespace {

// The prefix of a single host, and also the bit width used to build masks.
constexpr int kHostPrefix = 32;

// An IPv4 address (network byte order) with a prefix length, as libnl takes it; null when
// it could not be made.
nl_addr* AddressWithPrefix(std::uint32_t address, int prefixLength) {
    nl_addr* made = nl_addr_build(AF_INET, &address, sizeof address);
    if (made != nullptr) nl_addr_set_prefixlen(made, prefixLength);
    return made;
}

// The request that names `address` on the interface; null when it could not be made.
rtnl_addr* HostAddress(int interfaceIndex, std::uint32_t address) {
    rtnl_addr* request = rtnl_addr_alloc();
    nl_addr* local = AddressWithPrefix(address, kHostPrefix);
    if (request == nullptr || local == nullptr) {
        if (local != nullptr) nl_addr_put(local);
        if (request != nullptr) rtnl_addr_put(request);
        return nullptr;
    }
    rtnl_addr_set_ifindex(request, interfaceIndex);
    const int set = rtnl_addr_set_local(request, local);
    // Dropped once set, since the request keeps the address; after this, only the request is left
    // to put on failure.
    nl_addr_put(local);
    if (set != 0) {
        rtnl_addr_put(request);
        return nullptr;
    }
    return request;
}

// The request that names the route to a subnet out of the interface, a static one of the
// main table; null when it could not be made.
rtnl_route* RouteRequest(int interfaceIndex, std::uint32_t network, int prefixLength) {
    rtnl_route* route = rtnl_route_alloc();
    // The network is held in host byte order, so it goes back to network order for libnl.
    nl_addr* destination = AddressWithPrefix(htonl(network), prefixLength);
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (route == nullptr || destination == nullptr || hop == nullptr) {
        if (hop != nullptr) rtnl_route_nh_free(hop);
        if (destination != nullptr) nl_addr_put(destination);
        if (route != nullptr) rtnl_route_put(route);
        return nullptr;
    }
    rtnl_route_set_family(route, AF_INET);
    // The result is checked only after the next hop is attached, so the one rtnl_route_put on
    // failure frees the hop with the route.
    const int set = rtnl_route_set_dst(route, destination);
    nl_addr_put(destination);
    rtnl_route_set_table(route, RT_TABLE_MAIN);
    rtnl_route_set_scope(route, RT_SCOPE_LINK);
    rtnl_route_set_protocol(route, RTPROT_STATIC);
    rtnl_route_set_type(route, RTN_UNICAST);
    rtnl_route_nh_set_ifindex(hop, interfaceIndex);
    rtnl_route_add_nexthop(route, hop);  // the route's from now on
    if (set != 0) {
        rtnl_route_put(route);
        return nullptr;
    }
    return route;
}

}  // namespace

int PrefixLengthOf(std::uint32_t mask) {
    const std::uint32_t bits = ntohl(mask);
    const std::uint32_t hostBits = ~bits;
    // hostBits & (hostBits + 1) is zero only when the host bits are a run of ones at the bottom,
    // or none, as with /32.
    if (bits == 0 || (hostBits & (hostBits + 1)) != 0) return -1;
    return std::popcount(bits);
}

InterfaceAddresses::InterfaceAddresses(std::string* error) {
    nl_sock* socket = nl_socket_alloc();
    if (socket == nullptr) {
        if (error != nullptr) *error = "out of memory";
        return;
    }
    const int connected = nl_connect(socket, NETLINK_ROUTE);
    if (connected != 0) {
        if (error != nullptr) *error = nl_geterror(connected);
        nl_socket_free(socket);
        return;
    }
    // Stored only once connected, so Valid() is true only for a connected socket.
    socket_ = socket;
}

InterfaceAddresses::~InterfaceAddresses() {
    if (socket_ != nullptr) nl_socket_free(socket_);
}

InterfaceAddresses::Added InterfaceAddresses::Add(int interfaceIndex, std::uint32_t address,
                                                  int prefixLength, std::string* error) {
    rtnl_addr* request = HostAddress(interfaceIndex, address);
    if (request == nullptr) {
        if (error != nullptr) *error = "out of memory";
        return Added::kFailed;
    }
    // With NLM_F_EXCL, an address already there comes back as NLE_EXIST. That address gets no
    // route and no subnetOf_ entry, so Remove later leaves any route alone.
    const int result = rtnl_addr_add(socket_, request, NLM_F_EXCL);
    rtnl_addr_put(request);
    if (result == -NLE_EXIST) return Added::kAlreadyThere;
    if (result != 0) {
        if (error != nullptr) *error = nl_geterror(result);
        return Added::kFailed;
    }
    // With prefix 32 or a value out of range, the address is on but has no route and no
    // bookkeeping.
    if (prefixLength < 1 || prefixLength >= kHostPrefix) return Added::kAdded;
    const std::uint32_t mask = ~std::uint32_t{0} << (kHostPrefix - prefixLength);
    const Subnet subnet{interfaceIndex, ntohl(address) & mask, prefixLength};
    // When the route cannot be had, the address just added is taken off again, so a failed Add
    // leaves the interface as it was.
    if (!UseRoute(subnet, error)) {
        rtnl_addr* back = HostAddress(interfaceIndex, address);
        if (back != nullptr) {
            rtnl_addr_delete(socket_, back, 0);
            rtnl_addr_put(back);
        }
        return Added::kFailed;
    }
    subnetOf_[{interfaceIndex, address}] = subnet;
    return Added::kAdded;
}

bool InterfaceAddresses::UseRoute(const Subnet& subnet, std::string* error) {
    SubnetRoute& use = routes_[subnet];
    // routes_[subnet] starts a new entry at 0, so only the first address of a subnet gets past
    // here and asks for the route.
    if (use.addresses++ > 0) return true;
    rtnl_route* route = RouteRequest(subnet.interfaceIndex, subnet.network, subnet.prefixLength);
    const int result = route == nullptr ? -NLE_NOMEM : rtnl_route_add(socket_, route, NLM_F_EXCL);
    if (route != nullptr) rtnl_route_put(route);
    // A route already there counts as in use but not ours, so LeaveRoute will not delete it.
    if (result == 0 || result == -NLE_EXIST) {
        use.ours = result == 0;
        return true;
    }
    // The entry made above is dropped, so the next Add for this subnet tries the route again.
    routes_.erase(subnet);
    if (error != nullptr) *error = std::string("no route to the subnet: ") + nl_geterror(result);
    return false;
}

void InterfaceAddresses::LeaveRoute(const Subnet& subnet) {
    const auto it = routes_.find(subnet);
    // Untracked subnets, and every address of a subnet but the last, only lower the count.
    if (it == routes_.end() || --it->second.addresses > 0) return;
    if (it->second.ours) {
        rtnl_route* route =
            RouteRequest(subnet.interfaceIndex, subnet.network, subnet.prefixLength);
        if (route != nullptr) {
            rtnl_route_delete(socket_, route, 0);
            rtnl_route_put(route);
        }
    }
    routes_.erase(it);
}

bool InterfaceAddresses::Remove(int interfaceIndex, std::uint32_t address, std::string* error) {
    rtnl_addr* request = HostAddress(interfaceIndex, address);
    if (request == nullptr) {
        if (error != nullptr) *error = "out of memory";
        return false;
    }
    const int result = rtnl_addr_delete(socket_, request, 0);
    rtnl_addr_put(request);
    // The route goes with the last address of its subnet, whether or not this one could
    // be taken off (then it is not ours to keep track of any more either).
    if (const auto held = subnetOf_.find({interfaceIndex, address}); held != subnetOf_.end()) {
        LeaveRoute(held->second);
        subnetOf_.erase(held);
    }
    if (result == 0) return true;
    if (error != nullptr) *error = nl_geterror(result);
    return false;
}

}  // namespace platform::net
